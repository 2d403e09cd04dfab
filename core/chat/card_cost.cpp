/*
 * Estimates the size, time and free space of a single checked command, and starts the hardware
 * encoder test when its answer is still pending. `cost` first settles the input and output
 * lengths, then reads the cached encoders, and builds the estimate at once with what is known. If
 * a test is awaited, it also packs the same inputs into an `HwRecheck`, from which `recheck` later
 * repeats the calculation. The list of running tests is shared by all threads under its mutex:
 * `enter` adds an executable, and `release_hw_probe` removes it.
 */
#include "core/chat/card_cost.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/log.h"
#include "core/safety.h"

namespace cw::chat::card_cost {

namespace {

constexpr std::string_view kLog = "Clipwright::ui::action_card";

// Whether `ffmpeg` was not listed and now is: the caller then starts its test.
bool enter(const fs::path& ffmpeg) {
    // The lookup and the insertion stay under one lock; otherwise two cards could both find the
    // executable absent and start two tests.
    std::lock_guard lk(HW_PROBES_IN_FLIGHT.mu);
    auto& paths = HW_PROBES_IN_FLIGHT.paths;
    if (std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return safety::same_path(p, ffmpeg); }))
        return false;
    paths.push_back(ffmpeg);
    return true;
}

estimate::Estimate of(const std::vector<std::string>& words, std::optional<std::uint64_t> input_size,
                      Duration input_length, std::optional<Duration> output_length,
                      const std::vector<std::string>& encoders) {
    const auto speed = estimate::speed_of(words, encoders);
    // A fixed output length wins; without one the length is worked out from the words and the
    // input length.
    const Duration length = output_length ? *output_length : estimate::output_duration(words, input_length);
    return estimate::of_length(words, {input_size, std::nullopt, input_length}, speed, length);
}

std::optional<std::uint64_t> size_of(const fs::path& p) {
    // The error code form keeps a missing or unreadable file from throwing; the estimate then goes
    // on without an input size.
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return n;
}

}  // namespace

// Constant initialization makes the mutex and the list ready before any dynamic initializer or
// thread can use them.
constinit ProbesInFlight HW_PROBES_IN_FLIGHT;

void release_hw_probe(const fs::path& ffmpeg) {
    std::lock_guard lk(HW_PROBES_IN_FLIGHT.mu);
    std::erase_if(HW_PROBES_IN_FLIGHT.paths, [&](const fs::path& p) { return safety::same_path(p, ffmpeg); });
}

// Leaves `free_space` as it was, so a newer estimate can be stored over an older one without
// losing it.
void store(CostEstimate& into, const estimate::Estimate& e) {
    into.size_kind = e.size_unknown ? SizeKind::Unknown : SizeKind::Known;
    into.size = e.bytes;
    into.time = e.time;
}

Cost cost(const policy::Decision& decision, const std::optional<fs::path>& video, std::optional<Duration> player_length,
          std::optional<Duration> cut_length, const fs::path& ffmpeg, const catalogs::Shared& catalog,
          const thread::Launch& launch) {
    using K = policy::Decision::Kind;
    if (!video || (decision.kind != K::Run && decision.kind != K::Exists) || !decision.validated) return {};
    const auto& checked = *decision.validated;
    const std::vector<std::string>& words = checked.output_words;

    Duration input_length{};
    std::optional<Duration> output_length;
    if (!cut_length) {
        if (!player_length || *player_length <= Duration::zero()) return {};
        input_length = *player_length;
        // With a 60 s video and a seek to 20 s, 40 s of input remain and the output length is
        // derived from those. A seek to 60 s or beyond leaves nothing to estimate.
        if (checked.seek) {
            const Duration offset = checked.seek->as_nanoseconds();
            if (offset >= *player_length) return {};
            input_length = *player_length - offset;
            output_length = estimate::output_duration(words, input_length);
        }
    } else {
        const Duration player = player_length && *player_length > Duration::zero() ? *player_length : Duration::zero();
        // The input is at least as long as what is kept from it: a 60 s video with 25 s kept gives
        // 60 s in and 25 s out. With the player's length unknown, both are 25 s.
        input_length = std::max(player, *cut_length);
        if (input_length <= Duration::zero()) return {};
        output_length = *cut_length;
    }

    std::vector<std::string> encoders;
    bool awaited = false;  // the hardware test runs: its answer changes the time
    if (estimate::last_video_encoder(words) != "copy" && catalog) {
        const auto cached = ffmpeg::hw::cached_hw_encoders(ffmpeg, *catalog);
        encoders = cached.value_or(std::vector<std::string>{});
        if (ffmpeg::hw::hw_probe_pending(ffmpeg, *catalog)) {
            // Set even when another card's test is already running, so this card gets its recheck
            // too.
            awaited = true;
            if (enter(ffmpeg)) {
                auto started = launch("cwr-hw-probe", [ffmpeg, catalog] {
                    // Built first in the thread, so that the entry is released on every way out of
                    // the test.
                    ProbeGuard guard(ffmpeg);
                    (void)ffmpeg::hw::probe_hw_encoders(ffmpeg, *catalog);
                });
                if (!started) {
                    // The guard exists only inside the body, so a failed launch must release the
                    // entry here, or later cards would never start this test.
                    release_hw_probe(ffmpeg);
                    log::warn(kLog, "chat: the hardware encoders' probe could not be started: {}",
                              started.error().message());
                    encoders.clear();
                    awaited = false;
                }
            }
        }
    }

    Cost out;
    const auto input_size = size_of(*video);
    store(out.estimate, of(words, input_size, input_length, output_length, encoders));
    if (awaited) {
        if (auto key = ffmpeg::hw::key_of(ffmpeg))
            out.hw_recheck = HwRecheck{std::move(*key), input_size, input_length, words, output_length, catalog};
    }
    if (checked.output.has_parent_path()) out.estimate.free_space = estimate::free_space(checked.output.parent_path());
    return out;
}

std::optional<estimate::Estimate> recheck(const HwRecheck& r) {
    if (!r.catalog) return std::nullopt;
    const auto encoders = ffmpeg::hw::cached_hw_encoders_of(r.key, *r.catalog);
    // An empty list is still an answer and gives an estimate; only a missing cache entry gives
    // none.
    if (!encoders) return std::nullopt;
    return of(r.words, r.input_size, r.input_length, r.output_length, *encoders);
}

std::string decimal_text(double x) {
    std::string s = fmt::format("{:.1f}", x);
    if (s == "-0.0") s = "0.0";
    const auto dot = s.find('.');
    // Text without a point, such as "inf", is returned unchanged. Otherwise 12.34 becomes "12.3",
    // and its parts "12" and "3" go into the language's pattern.
    if (dot == std::string::npos) return s;
    return i18n::tf("Card.Decimal", {std::string_view(s).substr(0, dot), std::string_view(s).substr(dot + 1)});
}

}  // namespace cw::chat::card_cost
