/*
 * Checks an assembly of several media files by probing the inputs, lowering the request to ffmpeg
 * words, then having the resulting command decided and costed. It also counts the cues and batches
 * a subtitle translation would take. assembled and translation_counts do the work and return their
 * answer; check_assemble and read_translation send it through a channel, and checks bundles these
 * two with the repaint callback. A failure is sent as a refusal or an error text, while a
 * cancelled assembly check sends nothing.
 */
#include "core/chat/card_assemble.h"

#include <utility>
#include <vector>

#include "core/chat/card_cost.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/media/timecode.h"
#include "core/safety.h"
#include "core/subtitles/io.h"
#include "core/subtitles/translate.h"
#include "core/utf8.h"

namespace cw::chat::card_assemble {

namespace {

namespace fs = std::filesystem;
namespace assemble = ffmpeg::assemble;

std::string numbered(std::string_view key, std::size_t n) { return i18n::tf(key, {std::to_string(n)}); }

// Translates the action's enums into those of the ffmpeg layer. The switches have no default, so
// an enumerator without a case here would silently keep the initial value of Pip.
assemble::Pip pip_settings(const actions::Assemble& a) {
    assemble::Pip p;
    switch (a.position) {
        case actions::InsetPosition::TopLeft: p.position = assemble::Position::TopLeft; break;
        case actions::InsetPosition::TopRight: p.position = assemble::Position::TopRight; break;
        case actions::InsetPosition::BottomLeft: p.position = assemble::Position::BottomLeft; break;
        case actions::InsetPosition::BottomRight: p.position = assemble::Position::BottomRight; break;
        case actions::InsetPosition::Center: p.position = assemble::Position::Center; break;
    }
    p.size_percent = a.size_percent;
    switch (a.audio) {
        case actions::InsetAudio::Main: p.audio = assemble::PipAudio::Main; break;
        case actions::InsetAudio::Inset: p.audio = assemble::PipAudio::Inset; break;
        case actions::InsetAudio::Mix: p.audio = assemble::PipAudio::Mix; break;
    }
    return p;
}

// How the command names an input: none for the loaded video itself, else its path relative
// to the video's folder (lexically, else by both canonical forms), else its own path.
std::optional<std::string> clip_name(const fs::path& input, const fs::path& video) {
    if (safety::same_file(input, video)) return std::nullopt;
    const fs::path folder = video.parent_path();
    // For a video "/v/x.mp4", the input "/v/a/b.mp4" becomes "a/b.mp4". The canonical forms are
    // tried next, for a folder and an input spelled through different links.
    if (safety::contains(folder, input)) return input.lexically_relative(folder).native();
    const auto real_input = safety::real_path(input);
    const auto real_folder = safety::real_path(folder);
    if (real_input && real_folder && safety::contains(*real_folder, *real_input))
        return real_input->lexically_relative(*real_folder).native();
    return input.native();
}

// Clamps a negative length to zero before the unsigned casts, which would otherwise wrap to a huge
// value. 2'500'000'000 ns gives 2 s and 500'000'000 ns.
ffmpeg::probe::Duration whole(Duration d) {
    const auto ns = std::max<std::int64_t>(d.count(), 0);
    return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// The action's own description wins unless it is blank. The generated title gives the length, and
// for a concatenation also the number of inputs, where a file used twice counts twice.
std::string title_of(const actions::Assemble& a, std::size_t inputs, Duration total) {
    if (a.description) {
        const auto t = utf8::trim(*a.description);
        if (!t.empty()) return std::string(t);
    }
    const std::string length = media::timecode::format_short(whole(total));
    if (a.mode == actions::AssembleMode::Pip) return i18n::tf("Card.AssemblePipTitle", {length});
    return i18n::tf("Card.AssembleConcatTitle", {std::to_string(inputs), length});
}

}  // namespace

std::string assemble_error_text(const assemble::AssembleError& e) {
    using K = assemble::AssembleError::Kind;
    switch (e.kind) {
        case K::TooFewFiles: return i18n::t("Assemble.TooFew");
        case K::TooManyFiles: return numbered("Assemble.TooMany", e.number);
        case K::NoVideoStream: return numbered("Assemble.NoVideo", e.number);
        case K::NoAudioStream: return numbered("Assemble.NoAudio", e.number);
        case K::NoDuration: return numbered("Assemble.UnknownDuration", e.number);
        case K::UnsafeName: return numbered("Assemble.UnusableName", e.number);
        case K::NotMedia: return i18n::t("Assemble.NotMediaOutput");
        case K::PipNeedsTwo: return i18n::t("Assemble.PipNeedsTwo");
        case K::TransitionTooLong: return i18n::t("Assemble.TransitionTooLong");
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return i18n::t("Assemble.TooFew");
}

// Has three outcomes: nothing when cancelled, a refused Checked with its reason, or a full one
// with decision, estimate and the command to run.
std::optional<Checked> assembled(const cards::AssembleCheck& job, const CancelFlag& cancel, Duration probe_deadline) {
    // Without a catalog store an empty catalog stands in, so decide and cost below still have one
    // to work with.
    const auto catalog = job.catalogs ? job.catalogs->get(job.ffmpeg) : std::make_shared<const ffmpeg::catalog::Catalog>();
    const actions::Assemble& action = job.request.action;
    const bool pip = action.mode == actions::AssembleMode::Pip;
    const std::optional<Duration> transition =
        Duration(std::chrono::milliseconds(action.transition_ms));
    // A cross-fade is timed on the pictures: their own length is measured too.
    const bool measure_pictures = assemble::cross_fade(pip, action.output, transition).has_value();

    const auto& inputs = job.request.inputs;
    std::vector<assemble::Source> sources;
    // Keeps sources parallel to inputs, one element for each index, because the clips below pair
    // them by position.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Looks for the same file among the inputs already handled, so that a repeated one is
        // probed once. For A, B, A the third input stops at 0 and copies the first source; when
        // nothing is found, earlier ends equal to i.
        std::size_t earlier = 0;
        while (earlier < i && !safety::same_file(inputs[earlier], inputs[i])) ++earlier;
        if (earlier < i) {
            sources.push_back(sources[earlier]);
            continue;
        }
        // The result has two levels: an error means that the probe failed, and a success holding
        // no value means that it was cancelled. Both must be ruled out before the double
        // dereference below.
        auto probed = ffmpeg::probe::probe_with_cancel(job.ffprobe, inputs[i], [&] { return is_set(cancel); },
                                                        probe_deadline);
        if (probed && !probed->has_value()) return std::nullopt;  // cancelled
        // Messages count files from 1, hence i + 1.
        if (!probed) return Checked::refused(numbered("Card.AssembleProbeFailed", i + 1));
        auto source = assemble::Source::of(**probed);
        // A failed measurement is not a refusal; the source keeps the value that Source::of gave
        // it.
        if (measure_pictures)
            if (auto d = ffmpeg::probe::first_video_duration(job.ffprobe, inputs[i])) source.video_duration = d->as_nanoseconds();
        sources.push_back(source);
    }

    std::vector<assemble::Clip> clips;
    for (std::size_t i = 0; i < inputs.size(); ++i) clips.push_back({clip_name(inputs[i], job.media), sources[i]});
    // The limits of the assembly itself, such as too few files or a transition that is too long,
    // come back from here as errors and become the refusal's text.
    auto lowered = assemble::lower_with_transition(pip, pip_settings(action), clips, action.output, transition);
    if (!lowered) return Checked::refused(assemble_error_text(lowered.error()));

    actions::FfmpegAction command;
    command.arguments = lowered->words;
    command.output = action.output;
    // The title uses the length expected after lowering, not a plain sum of the inputs' lengths
    // worked out here.
    command.description = title_of(action, inputs.size(), lowered->expected);
    executor::FfmpegRequest request{std::move(command), job.request.output, std::nullopt};

    Checked out;
    // The verdict is on the lowered command itself, and the same request is handed back in
    // rebuilt_request, so what was decided is what the receiver gets. The move into out must stay
    // after this call.
    out.decision = request.decide(job.media, *catalog);
    // An unknown length is passed on as no value rather than as zero.
    const std::optional<Duration> length =
        job.known_duration ? std::optional<Duration>(job.known_duration->as_nanoseconds()) : std::nullopt;
    auto c = card_cost::cost(out.decision, job.media, length, std::nullopt, job.ffmpeg, catalog);
    out.estimate = c.estimate;
    out.hw_recheck = std::move(c.hw_recheck);
    // One length for each input in the request's order, repeated files included.
    for (const auto& s : sources) out.input_durations.push_back(s.duration);
    out.rebuilt_request = std::move(request);
    return out;
}

// Takes the job by value, so it does not depend on the caller's copy while probing. The result of
// send is ignored, as nothing is left to do if no one receives the answer.
void check_assemble(cards::AssembleCheck job, Sender<Checked> tx, CancelFlag cancel) {
    if (auto answer = assembled(job, cancel)) (void)tx.send(std::move(*answer));
}

// On success the pair holds the number of spoken cues first, then the number of batches they are
// split into.
cards::Counts translation_counts(const fs::path& input) {
    auto read = subtitles::read_file_with(input, std::nullopt);
    if (!read) return err(i18n::t("Translate.ReadFailed"));
    const auto& cues = read->subtitles.cues;
    const auto spoken = subtitles::translate::spoken(cues);
    // Tells a file with no cues at all from one whose cues were all left out by spoken, so the
    // user learns which it is.
    if (spoken.empty()) return err(i18n::t(cues.empty() ? "Translate.NoCues" : "Translate.OnlyComments"));
    return std::pair<std::size_t, std::size_t>{spoken.size(), subtitles::translate::batches(spoken).size()};
}

void read_translation(fs::path input, Sender<cards::Counts> tx) { (void)tx.send(translation_counts(input)); }

// The two checks are plain functions without shared state; only repaint comes from the caller.
cards::Checks checks(std::function<void()> repaint) {
    cards::Checks c;
    c.assemble = check_assemble;
    c.read_translation = read_translation;
    c.repaint = std::move(repaint);
    return c;
}

}  // namespace cw::chat::card_assemble
