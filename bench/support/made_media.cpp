#include "bench/support/made_media.h"

#include <stdlib.h>

#include <chrono>
#include <exception>
#include <system_error>

#include "core/process.h"

namespace cw::bench {

namespace fs = std::filesystem;

MadeMedia::MadeMedia(std::string_view prefix, std::string_view name,
                     const std::function<bool(const fs::path& file)>& make) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return;
    dir = tmpl;
    file = dir / name;
    try {
        ok = make(file);
    } catch (const std::exception&) {
        ok = false;
    }
}

MadeMedia::~MadeMedia() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

bool ffmpeg_makes(const std::vector<std::string>& args) {
    auto cmd = process::command("ffmpeg");
    cmd.arg("-nostdin", "-v", "error", "-y");
    cmd.arg_list(args);
    auto r = process::run_command_watching(std::move(cmd), std::chrono::seconds(120));
    return r && r->success;
}

}  // namespace cw::bench
