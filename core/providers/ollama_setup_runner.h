// Runs a downloaded Ollama installer as a child: the install script through `sh` inside a
// guard, in its own process group, its output read for percentages and, after a failure,
// for the sentence that explains it; the setup program directly with its silent switches.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ffmpeg/run_error.h"
#include "core/result.h"

namespace cw::providers::ollama_setup {

namespace fs = std::filesystem;

using PercentFn = std::function<void(std::uint8_t)>;
// Success, or the short English text of the failure.
using RunResult = Result<void, std::string>;

inline constexpr std::uint8_t kSetupProgram = 0;
inline constexpr std::uint8_t kInstallScript = 1;

inline constexpr std::chrono::seconds kScriptDeadline{14'400};
inline constexpr std::chrono::seconds kSetupDeadline{1'800};

// Runs `sh -c <guard> sh <script> <private folder or "">`. The guard keeps the script's
// input pipe: a program that dies closes it, and the guard then stops the whole group and
// removes the private folder. 182 bytes.
inline constexpr std::string_view kGuard =
    "exec 3<&0 </dev/null\n"
    "{ trap '' HUP INT TERM; read -r _ <&3 && exit; kill -s TERM 0; sleep 1; [ -n \"$2\" ] && rm -rf -- \"$2\"; "
    "kill -s KILL 0; } >/dev/null 2>&1 &\n"
    "exec sh \"$1\" 2>&1 3<&-";

// The launcher of an installer; shared between threads.
struct Launch {
    virtual ~Launch() = default;
    RunResult run(std::uint8_t kind, const fs::path& installer) const;
    // Blocks until the installer has ended or was stopped. `on_percent` is called on this
    // thread, never after the call has returned.
    virtual RunResult run_watched(std::uint8_t kind, const fs::path& installer, const ffmpeg::run::CancelToken& token,
                                  const PercentFn& on_percent) const = 0;
};

struct Child final : Launch {
    RunResult run_watched(std::uint8_t kind, const fs::path& installer, const ffmpeg::run::CancelToken& token,
                          const PercentFn& on_percent) const override;
};

// The install script with a deadline counted from the call.
RunResult run_script(const fs::path& script, const ffmpeg::run::CancelToken& token, const PercentFn& on_percent,
                     std::chrono::nanoseconds deadline = kScriptDeadline);

// The percentage that the end of the output shows (its last 512 bytes), if any.
std::optional<std::uint8_t> last_percent(std::string_view output);

// The failure text of a script that did not succeed, from its whole output; logs its last lines.
std::string failure_text(std::string_view output);

}  // namespace cw::providers::ollama_setup
