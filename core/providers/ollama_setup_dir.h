// Private folders of Ollama installations: "clpw-ollama-" and 16 hexadecimal digits under a
// base folder, mode 0700, with a lock file held while the installation lives. Dropping the
// record removes the folder; a later purge removes folders that interrupted installations
// left behind (same owner only, never through a link).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/channel.h"
#include "core/fd.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::providers::ollama_setup {

namespace fs = std::filesystem;

// The sending end of an installation's watcher channel: nothing is sent on it; its
// receiver learns that the installation is over once every sender is gone.
using Watcher = Sender<std::monostate>;

inline constexpr std::string_view kPrivatePrefix = "clpw-ollama-";
inline constexpr const char* kLogTarget = "clipwright_core::providers::ollama_setup";

class PrivateDir {
public:
    static Result<PrivateDir, IoError> create(const fs::path& base, std::optional<Watcher> watcher);

    PrivateDir(PrivateDir&& o) noexcept
        : held(std::move(o.held)), watcher_(std::move(o.watcher_)), path_(std::exchange(o.path_, {})),
          lock_(std::move(o.lock_)) {}
    PrivateDir& operator=(PrivateDir&& o) noexcept;
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    ~PrivateDir() { remove(); }

    const fs::path& path() const { return path_; }
    bool locked() const { return static_cast<bool>(lock_); }
    // The downloaded setup program, kept open while it is checked.
    fd::Fd held;

private:
    PrivateDir() = default;
    void remove();

    std::optional<Watcher> watcher_;
    fs::path path_;
    fd::Fd lock_;
};

// Valid UTF-8, 28 bytes: "clpw-ollama-" and 16 hexadecimal digits of either case.
bool is_private_name(std::string_view name);

// Removes the private folders of interrupted installations under `base`: those whose lock
// nobody holds, and those without a usable lock older than one day. Blocks.
void purge_orphans(const fs::path& base);

}  // namespace cw::providers::ollama_setup
