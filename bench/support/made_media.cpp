/*
 * Builds media files with ffmpeg inside a temporary folder that lives as long as its owner.
 * Failure is reported as false rather than thrown, so a benchmark should look at `ok` before it
 * uses the file.
 */
#include "bench/support/made_media.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <system_error>

#include "core/process.h"

namespace cw::bench {

namespace fs = std::filesystem;

MadeMedia::MadeMedia(std::string_view prefix, std::string_view name,
                     const std::function<bool(const fs::path& file)>& make) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // Leaves `dir` empty and `ok` false, and the destructor then removes nothing.
    if (!::mkdtemp(tmpl.data())) return;
    dir = tmpl;
    file = dir / name;
    // A throwing `make` counts as a failure. Since the constructor still completes, the destructor
    // runs and removes the folder.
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
    // False when the run gave no result as well as when ffmpeg ended badly.
    return r && r->success;
}

bool joined_by_copy(const std::vector<fs::path>& parts, const fs::path& out) {
    // For joined.mp4 the list is joined.mp4.list.txt, in the same folder.
    const fs::path list = out.parent_path() / (out.filename().string() + ".list.txt");
    {
        // The inner block closes the list before ffmpeg opens it.
        std::ofstream l(list);
        // Names in the list are read from the list's own folder.
        for (const fs::path& part : parts) l << "file '" << part.filename().string() << "'\n";
        if (!l) return false;
    }
    return ffmpeg_makes({"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", out.string()});
}

bool joined_by_copy(const fs::path& part, int times, const fs::path& out) {
    // With 3 the list names the same file three times; a negative count is taken as 0.
    return joined_by_copy(std::vector<fs::path>(static_cast<std::size_t>(std::max(times, 0)), part), out);
}

}  // namespace cw::bench
