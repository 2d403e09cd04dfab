#include "app/application/update_check.h"

#include <time.h>

#include "core/log.h"
#include "core/utf8.h"

namespace cw::app {

namespace {

constexpr const char* kTarget = "Clipwright::app";
constexpr std::chrono::seconds kUpdateDelay{10};

// The stored date of the last check, trimmed, when it is a "%Y-%m-%d" date; else none.
std::optional<std::string> checked_date(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    const std::string_view t = utf8::trim(*stored);
    std::tm tm{};
    const std::string text(t);
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
    if (!end || *end != '\0' || text.size() != 10) return std::nullopt;
    return text;
}

}  // namespace

std::string local_date_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

std::optional<UpdateCheck> UpdateCheck::start(const std::optional<std::string>& stored, ui::shell::Waker waker) {
    auto last = std::make_shared<UpdateCheck::LastChecked>();
    last->date = checked_date(stored);
    auto [tx, rx] = make_channel<update::CheckResult>();
    auto enabled = [last] {
        std::lock_guard lk(last->mu);
        const bool wanted = last->date != local_date_today();
        if (!wanted) log::debug(kTarget, "update check: already done today, next look in 15 min");
        return wanted;
    };
    // An answer, or the service's word that there is no release, completes the day's check
    // here as well as in the settings: the loop's next look must not ask again the same day.
    auto report = [tx = std::move(tx), w = std::move(waker), last](update::CheckResult r) {
        if (r || r.error().kind == update::Failure::Kind::NoRelease) {
            std::lock_guard lk(last->mu);
            last->date = local_date_today();
        }
        if (!tx.send(std::move(r))) return;
        w.repaint();
    };
    update::Config config;
    std::chrono::nanoseconds first_delay = kUpdateDelay;
    if (auto local = update::local_service(kUpdateDelay)) {
        config.base = std::move(local->base);
        if (local->first_delay) first_delay = *local->first_delay;
    }
    auto task = update::spawn(first_delay, enabled, report, std::move(config));
    if (!task) {
        log::warn(kTarget, "update check not started ({})", task.error().message());
        return std::nullopt;
    }
    return UpdateCheck{std::move(task.value()), std::move(rx), std::move(last)};
}

void UpdateCheck::checked_today() {
    std::lock_guard lk(last_checked->mu);
    last_checked->date = local_date_today();
}

}  // namespace cw::app
