/*
 * Follows the loaded video and keeps the companion lists of its folder. follow drops the state of
 * the previous video and starts a thread that sends its path and result through a channel; later
 * calls poll that channel. companions_known tells whether the lists can be used: while it is
 * false, dropped files queue in deferred, and receive_scan includes them when the result arrives.
 * If no thread starts or the sender vanishes, scan_inline reads the folder on the calling thread.
 */
#include "core/chat/companions_scan.h"

#include <system_error>

#include "core/log.h"
#include "core/safety.h"
#include "core/thread.h"

namespace cw::chat::companions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Clipwright::actions";

bool same(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    return safety::same_path(*a, *b);
}

// A folder that cannot be read becomes empty lists, which the callers then mark as known, so the
// failure is logged once and not retried by follow.
Companions or_empty(ScanResult r) {
    if (r) return std::move(r.value());
    log::warn(kTarget, "chat: the video's folder could not be read: {}", r.error().message());
    return {};
}

}  // namespace

bool FolderScan::start_scan_thread(std::function<void()> body, IoError& error) {
    auto started = thread::start_detached("cwr-companions-scan", std::move(body));
    if (!started) error = std::move(started).error();
    return started.has_value();
}

void FolderScan::follow(const std::optional<fs::path>& loaded) {
    if (scan) {
        // Polled before the videos are compared, so a call with an unchanged video still picks up
        // a finished scan.
        auto got = scan->rx.try_recv();
        if (got.ok()) {
            receive_scan(got.value->first, std::move(got.value->second));
        } else if (got.status == RecvStatus::Disconnected) {
            log::warn(kTarget, "chat: the scan of the video's folder is gone");
            // companions_known stays false here; the next companions_now finds no scan and reads
            // the folder itself.
            scan.reset();
        }
    }
    if (same(loaded, video)) return;
    video = loaded;
    companions = {};
    // Without a video the empty lists are already the final answer.
    companions_known = !video;
    scan.reset();
    deferred.clear();
    if (!video) return;

    auto ch = make_channel<std::pair<fs::path, ScanResult>>();
    // Set before the thread starts, so that scan_inline can clear it if the start fails.
    scan = Running{std::move(ch.receiver), *video, false};
    IoError error;
    // The body owns its path, scanner and sender, because the thread may still run after another
    // video is followed.
    auto body = [path = *video, tx = std::move(ch.sender), scanner = scanner]() mutable {
        tx.send({path, scanner(path)});
    };
    if (!start_thread(std::move(body), error)) {
        log::warn(kTarget, "no thread to scan the video's folder ({}): reading it on the window's thread",
                  error.message());
        scan_inline(*video);
    }
}

void FolderScan::scan_inline(const fs::path& path) {
    companions = or_empty(scanner(path));
    companions_known = true;
    if (scan && safety::same_path(scan->video, path)) scan.reset();
}

void FolderScan::receive_scan(const fs::path& path, ScanResult result) {
    if (scan && safety::same_path(scan->video, path)) scan.reset();
    // A result for an older video, or one that comes after the lists are known, is dropped; it
    // would overwrite names included since.
    if (companions_known || !video || !safety::same_path(path, *video)) return;
    companions = or_empty(std::move(result));
    companions_known = true;
    auto waiting = std::exchange(deferred, {});
    for (const auto& file : waiting) {
        auto r = companions.include(*video, file);
        if (r) {
            log::info(kTarget, "chat: deferred companion {} included once the scan arrived", *r);
        } else if (r.error().kind == IncludeError::Kind::AlreadyIncluded) {
            log::info(kTarget, "chat: deferred companion {} was already included", r.error().name);
        } else {
            log::warn(kTarget, "chat: the deferred dropped file {} joins no companion: {}",
                      log::outside(file.string()), r.error().message());
        }
    }
}

void FolderScan::companions_now(const std::optional<fs::path>& loaded) {
    follow(loaded);
    if (!video || companions_known) return;
    if (!scan || !safety::same_path(scan->video, *video)) {
        scan_inline(*video);
        return;
    }
    // Only the first call for a scan blocks, up to kScanWait. waited makes the later ones poll, so
    // three drops during a slow scan cost one wait, not three.
    auto got = scan->waited ? scan->rx.try_recv() : scan->rx.recv_timeout(kScanWait);
    if (got.ok()) {
        receive_scan(got.value->first, std::move(got.value->second));
        return;
    }
    if (got.status == RecvStatus::Disconnected) {
        log::warn(kTarget, "chat: the scan of the video's folder is gone: reading it on the window's thread");
        scan_inline(*video);
        return;
    }
    if (scan && !scan->waited) {
        scan->waited = true;
        log::warn(kTarget, "chat: the scan of the video's folder is still running: the companions wait for it");
    }
}

std::optional<Result<std::string, IncludeError>> FolderScan::dropped(const std::optional<fs::path>& loaded,
                                                                    const fs::path& file) {
    companions_now(loaded);
    if (!video) return std::nullopt;
    if (companions_known) {
        auto r = companions.include(*video, file);
        if (r)
            log::info(kTarget, "chat: companion {} included from a drop", *r);
        else if (r.error().kind == IncludeError::Kind::AlreadyIncluded)
            log::info(kTarget, "chat: companion {} was already included", r.error().name);
        else
            log::warn(kTarget, "chat: the dropped file joins no companion: {}", r.error().message());
        return r;
    }
    // The caller gets none; the later outcome is only logged by receive_scan.
    deferred.push_back(file);
    log::info(kTarget, "chat: companion {} deferred until the folder's scan arrives", log::outside(file.string()));
    return std::nullopt;
}

}  // namespace cw::chat::companions
