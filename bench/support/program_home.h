// A home of its own for one run of the program on the tests' display: the first-run page seen, no
// last video reopened, the window at the given size; the folder goes with the object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/xvfb.h"

namespace cw::bench {

struct ProgramHome {
    std::filesystem::path dir;
    std::vector<std::pair<std::string, std::string>> env;  // what points the program at it

    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;
    ProgramHome(ProgramHome&& o) noexcept : dir(std::exchange(o.dir, {})), env(std::move(o.env)) {}
    explicit ProgramHome(std::filesystem::path d) : dir(std::move(d)) {}
    ~ProgramHome() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

inline std::optional<ProgramHome> program_home(const std::string& name, std::uint32_t w, std::uint32_t h) {
    namespace fs = std::filesystem;
    ProgramHome home(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid())));
    std::error_code ec;
    fs::remove_all(home.dir, ec);
    fs::create_directories(home.dir / ".config" / "Clipwright");
    fs::create_directories(home.dir / ".local" / "share");
    cw::settings::Settings s;
    s.onboarding_seen = true;
    s.reopen_last_video = false;
    s.window_size = std::pair<std::uint32_t, std::uint32_t>(w, h);
    if (!s.save(home.dir / ".config" / "Clipwright" / cw::settings::kFileName)) return std::nullopt;
    home.env = {{"HOME", home.dir.string()},
                {"XDG_CONFIG_HOME", (home.dir / ".config").string()},
                {"XDG_DATA_HOME", (home.dir / ".local" / "share").string()},
                {"XDG_CACHE_HOME", (home.dir / ".cache").string()},
                {"DISPLAY", cw::test::xvfb_display()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    return home;
}

}  // namespace cw::bench
