// Handing files to the desktop: opening one with the user's application, showing the
// folder that holds it, and starting any small outside command without waiting for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/process.h"
#include "core/result.h"

namespace cw::app::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "Clipwright::platform";
inline constexpr const char* kOpener = "xdg-open";
inline constexpr std::string_view kNotifyTarget = "Clipwright::platform::notify";
inline constexpr const char* kReaperThread = "cwr-reaper";

enum class Action { Reveal, Open };
enum class System { Windows, MacOs, Linux };

inline constexpr System kSystem = System::Linux;

std::string_view debug_name(Action a);   // "Reveal", "Open"
std::string_view debug_name(System s);   // "Windows", "MacOs", "Linux"

// One outside command: a bare program name is looked up on the search path.
struct Invocation {
    fs::path program;
    std::vector<std::string> arguments;
};

// What the opener is given: the path for Open; for Reveal the folder that holds it (the
// current folder "." for a bare name, the path itself for the root).
fs::path target(Action action, const fs::path& path);

// A path that cannot be taken for an option: "./" put before a leading "-".
fs::path guarded(const fs::path& path);

// Opens or reveals the file with "xdg-open"; a failure to start is logged.
void run(Action action, const fs::path& path);
void open(const fs::path& path);

// Starts the command as a plain child (our environment and folder, standard streams on the
// null device, no parent-death signal: it may outlive us) and returns at once; a reaper
// thread collects it.
Result<void, IoError> launch(const Invocation& invocation);

// A desktop notice through the notifier found at start ("notify-send"), started without
// waiting; without one, or when it cannot start, a debug line only.
void notify(const std::string& title, const std::string& body, const std::optional<fs::path>& notifier);

// The reaper thread's body: waits for the child and lets it go.
void reap(const fs::path& program, process::Child child);

}  // namespace cw::app::platform
