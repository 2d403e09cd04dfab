// Asking for a comparison of an edit's result with the open video: the refusals, the probe on
// "cwr-compare-probe", and its answer taken on the window's thread, which opens the comparison
// and pauses the panel.
#include <sys/stat.h>

#include <sstream>

#include "app/ui/player_view/player_view.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";

std::string cannot_open(std::string_view reason) {
    const auto lang = i18n::CURRENT.load();
    return i18n::tf("Compare.CannotOpen", {i18n::text_at(lang, reason)});
}

bool regular_file(const fs::path& p) {
    // stat follows symbolic links, so a link to a regular file passes; a missing file or a folder
    // does not.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(std::move(w));
    return out;
}

}  // namespace

// Returns the refusal's text, or nothing once the probe is under way. Nothing opens here:
// take_comparison picks up the answer on a later frame.
std::optional<std::string> PlayerView::compare(const fs::path& result, const std::string& command_line) {
    if (!media) {
        log::info(kTarget, "a comparison opened with no video to compare from");
        return cannot_open("Compare.NoVideo");
    }
    if (!media->ffmpeg) {
        log::warn(kTarget, "no ffmpeg to decode the comparison of {}: it does not open", log::outside(result.string()));
        return cannot_open("Compare.NoFfmpeg");
    }
    if (!tools) {
        log::warn(kTarget, "no ffprobe to read the length of {}: the comparison does not open", log::outside(result.string()));
        return cannot_open("Compare.NoProbe");
    }
    auto [tx, rx] = make_channel<std::optional<compare_view::Probed>>();
    auto body = [tx = std::move(tx), ffprobe = tools->ffprobe, result]() mutable {
        (void)tx.send(compare_view::probe(ffprobe, result));  // a replaced request's answer goes nowhere
    };
    // The request is stored only after the thread has started, so a failed launch leaves an
    // earlier pending request as it was.
    if (auto started = launch("cwr-compare-probe", std::move(body)); !started) {
        log::warn(kTarget, "the probe of {} cannot run ({}): the comparison does not open", log::outside(result.string()),
                  started.error().message());
        return cannot_open("Compare.ProbeFailed");
    }
    // The source's path, size and aspect are recorded now, because other media may be open by the
    // time the probe answers. Assigning over an earlier request drops its receiver.
    comparing = Comparing{std::move(rx), *media->ffmpeg, media->path, result, command_line,
                          media->picture_size.value_or(Size{0, 0}), media->metadata.sample_aspect};
    return std::nullopt;
}

void PlayerView::take_comparison() {
    if (!comparing) return;
    auto got = comparing->answer.try_recv();
    // No answer yet: another frame is asked for, since the answer is only looked for when this
    // runs.
    if (got.status == RecvStatus::Empty) {
        waker.repaint_after(compare_view::kProbeRepaint);
        return;
    }
    // The request is taken out before the answer is judged, so each way out below leaves nothing
    // pending.
    Comparing c = std::move(*comparing);
    comparing.reset();
    // Empty was handled above, so this is a probe whose sender went away without sending.
    if (!got.ok()) {
        log::warn(kTarget, "the comparison's probe ended without an answer");
        outbox.compare_notice = cannot_open("Compare.ProbeFailed");
        return;
    }
    const std::optional<compare_view::Probed>& probed = *got.value;
    // The inner optional is empty when the probe failed. The file is looked at again because it
    // may have gone since it was probed.
    if (!probed || !probed->usable || !regular_file(c.result)) {
        log::warn(kTarget, "the comparison of {} could not open", log::outside(c.result.string()));
        outbox.compare_notice = cannot_open("Compare.ProbeFailed");
        return;
    }
    const auto offset = player::compare::Offset::of(words_of(c.command_line));
    // Destroyed before the new one is built, so the two never hold pipes and textures at the same
    // time.
    comparison.reset();  // the one open before, its textures and pipes
    auto feeds = std::make_unique<compare_view::FfmpegFeeds>(c.ffmpeg, c.source, c.result);
    comparison.emplace(compare_view::CompareView{.compare = player::compare::Compare::open(std::move(feeds), offset, probed->duration)});
    compare_view::CompareView& v = *comparison;
    v.sizes = {c.source_size, Size{probed->width, probed->height}};
    v.aspects = {c.source_aspect, probed->sample_aspect};
    // Without an offset the comparison still opens, and show_in tells the user that it is unknown.
    v.offset_known = offset.has_value();
    v.opened = std::chrono::steady_clock::now();
    // The media may have been closed during the probe. The position is kept even when the pause is
    // refused, and paused_notice shows it.
    if (media) {
        if (auto refused = media->controller.pause())
            log::info(kTarget, "the player refused to pause for the comparison: {}", refused->text());
        v.kept = media->controller.player.position();
    }
}

}  // namespace cw::app::ui::player_view
