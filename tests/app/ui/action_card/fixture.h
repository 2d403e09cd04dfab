// Cards for the tests of running, advancing and finishing: real cards in the phase a test
// needs, run handles whose channel the test holds (it sends the run's progress and end), and
// batches of generated rows.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/action_card/action_card.h"
#include "core/chat/batch.h"
#include "core/i18n.h"
#include "support/wait.h"

namespace cw::test::cards {

namespace fs = std::filesystem;
namespace card = app::ui::action_card;
namespace ph = app::ui::action_card::phase;
using app::ui::ActionCard;
using chat::executor::FfmpegRequest;
using chat::executor::Finished;

inline FfmpegRequest request(std::string arguments, const fs::path& output, std::optional<std::string> title = {}) {
    return FfmpegRequest{{std::move(arguments), output.filename().string(), std::nullopt, std::nullopt, std::move(title)},
                         output, std::nullopt};
}

// The gate's accepted form of a command on `video` writing `output`.
inline ffmpeg::gate::Validated accepted(const fs::path& video, const fs::path& output,
                                        std::vector<std::string> output_words = {"-c", "copy"}) {
    ffmpeg::gate::Validated v;
    v.video = video;
    v.output = output;
    v.output_words = std::move(output_words);
    return v;
}

// An ffmpeg card on `video`, Ready with its accepted command, waiting for the queue.
inline ActionCard ready_card(const fs::path& video, const fs::path& output, const fs::path& ffmpeg = "/usr/bin/ffmpeg") {
    ActionCard c = ActionCard::shown(request("-c copy", output, "Cut"), video);
    c.work = card::work::Ffmpeg{};
    c.ffmpeg = ffmpeg;
    c.validated = accepted(video, output);
    c.phase = ph::Ready{};
    c.start_at_once = false;
    return c;
}

// A run handle fed by the test: the sending end of its events stays with the test.
struct HeldRun {
    Sender<chat::executor::Event> events;
    std::unique_ptr<card::Job> job;
    ffmpeg::run::CancelToken cancel;
};
inline HeldRun held_run() {
    auto ch = make_channel<chat::executor::Event>();
    HeldRun h;
    h.events = std::move(ch.sender);
    h.job = std::make_unique<card::Job>(card::Job{chat::executor::FfmpegRun(std::move(ch.receiver), h.cancel)});
    return h;
}

inline Finished created(const fs::path& output, std::string_view kind = chat::executor::kKindFfmpeg) {
    return Finished{chat::executor::ActionResult::done(output.filename().string()), kind, output, std::nullopt};
}
inline Finished failed(std::string text, std::vector<std::string> lines = {}) {
    chat::retry::Failure f;
    f.kind = chat::retry::Failure::Kind::Run;
    f.message = text;
    f.lines = std::move(lines);
    return Finished{chat::executor::ActionResult::failed(std::move(text)), chat::executor::kKindFfmpeg, std::nullopt,
                    std::move(f)};
}

// A batch of `n` files of the video's folder, every row of one decision kind.
inline std::shared_ptr<const chat::batch::Batch> batch_of(std::size_t n, const fs::path& folder,
                                                          chat::policy::Decision::Kind kind) {
    auto b = std::make_shared<chat::batch::Batch>();
    for (std::size_t i = 0; i < n; ++i) {
        chat::batch::Row r;
        r.name = "in" + std::to_string(i) + ".mp4";
        r.input = folder / r.name;
        r.output = folder / ("out" + std::to_string(i) + ".mp4");
        r.decision.kind = kind;
        if (kind != chat::policy::Decision::Kind::Refused) r.decision.validated = accepted(*r.input, *r.output);
        else r.decision.refusal = "refused " + std::to_string(i);
        b->rows.push_back(std::move(r));
    }
    return b;
}

// A batch card with one row state per row, as its check shows it.
inline ActionCard batch_card(const fs::path& video, std::shared_ptr<const chat::batch::Batch> batch) {
    ActionCard c = ActionCard::shown(request("-c copy", video.parent_path() / "out.mp4", "Batch"), video);
    c.work = card::work::Ffmpeg{};
    c.ffmpeg = "/usr/bin/ffmpeg";
    for (const auto& r : batch->rows) {
        using K = chat::policy::Decision::Kind;
        using RK = card::RowState::Kind;
        c.rows.push_back(r.decision.kind == K::Run      ? card::RowState{RK::Ready, {}}
                         : r.decision.kind == K::Exists ? card::RowState{RK::WouldReplace, {}}
                                                        : card::RowState{RK::NotRun, r.decision.refusal});
    }
    c.phase = ph::Batch{std::move(batch)};
    return c;
}

// A card's check may start the hardware encoders' test on a thread of its own; a test that
// made real cards lets it end before the process does.
inline bool hardware_tests_ended() {
    return wait_until([] {
        std::lock_guard lk(chat::card_cost::HW_PROBES_IN_FLIGHT.mu);
        return chat::card_cost::HW_PROBES_IN_FLIGHT.paths.empty();
    });
}

struct English : ::testing::Test {
    void SetUp() override { i18n::CURRENT = i18n::ENGLISH; }
    void TearDown() override { i18n::CURRENT = i18n::ENGLISH; }
};

}  // namespace cw::test::cards
