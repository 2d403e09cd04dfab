/*
 * Runs a yes/no test of a path on a detached thread, so that a slow disk does not hold up the
 * window; the window's thread polls the returned receiver until it has an answer or is closed.
 */
#include "app/application/open_check.h"

#include <system_error>

#include "core/log.h"
#include "core/thread.h"

namespace cw::app {

std::optional<OpenCheck> OpenCheck::start(std::filesystem::path path,
                                          std::function<bool(const std::filesystem::path&)> test,
                                          ui::shell::Waker waker) {
    auto [tx, rx] = make_channel<bool>();
    auto started =
        thread::start_detached("cwr-open-check", [tx = std::move(tx), path, test = std::move(test), waker]() mutable {
            (void)tx.send(test(path));
            // The sender is released before the wake, so the pass it causes finds either the
            // answer or a closed channel.
            tx.reset();
            waker.repaint();
        });
    if (!started) {
        log::warn("Clipwright::app",
                  "the file to open could not be checked on a thread ({}), checked on the window's thread",
                  started.error().message());
        return std::nullopt;
    }
    return OpenCheck{std::move(path), {}, std::move(rx), std::nullopt};
}

std::optional<bool> OpenCheck::answered() {
    auto got = answer.try_recv();
    if (got.status == RecvStatus::Empty) return std::nullopt;
    return got.ok() && *got.value;
}

}  // namespace cw::app
