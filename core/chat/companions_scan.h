// The companion files of the followed video kept up to date as the loaded video changes:
// the folder is read on a thread of its own ("cwr-companions-scan"); the window's thread
// takes the result without blocking, except for one wait of at most two seconds per scan
// when a dropped file needs the companions at once. Files dropped during the scan wait.
// All of it belongs to the window's thread; the dispatcher holds one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/chat/companions.h"

namespace cw::chat::companions {

inline constexpr std::chrono::seconds kScanWait{2};

using ScanResult = Result<Companions, files::ListError>;
using Scanner = std::function<ScanResult(const std::filesystem::path&)>;
// Starts a named thread running the body; false when the system refuses one (the error set).
using ThreadStarter = std::function<bool(std::function<void()> body, IoError& error)>;

struct FolderScan {
    Companions companions;
    std::optional<std::filesystem::path> video;
    bool companions_known = true;

    struct Running {
        Receiver<std::pair<std::filesystem::path, ScanResult>> rx;
        std::filesystem::path video;
        bool waited = false;
    };
    std::optional<Running> scan;
    Scanner scanner = Companions::scan;
    ThreadStarter start_thread = start_scan_thread;
    std::vector<std::filesystem::path> deferred;

    void follow(const std::optional<std::filesystem::path>& loaded);
    void scan_inline(const std::filesystem::path& path);
    void receive_scan(const std::filesystem::path& path, ScanResult result);
    void companions_now(const std::optional<std::filesystem::path>& loaded);
    // A file of a companion kind dropped on the window while `loaded` is open: the outcome
    // of including it, or none when it waits for the scan (or no video is loaded).
    std::optional<Result<std::string, IncludeError>> dropped(const std::optional<std::filesystem::path>& loaded, const std::filesystem::path& file);

    static bool start_scan_thread(std::function<void()> body, IoError& error);
};

}  // namespace cw::chat::companions
