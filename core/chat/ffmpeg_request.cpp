/*
 * Turns segment edits and file joins into requests, and gives an ffmpeg request its policy
 * decision and its readable command line. A segment edit is planned against the probed media, and
 * the plan supplies the ffmpeg words, the seek point and the card's texts. A join is only checked
 * here: file count, names, types and the output path. Both builders stop at the first problem and
 * return a translatable text in place of a request.
 */
#include "core/chat/ffmpeg_request.h"

#include <fmt/format.h>

#include "core/chat/batch.h"
#include "core/ffmpeg/assemble.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/i18n.h"
#include "core/media/extensions.h"
#include "core/utf8.h"

namespace cw::chat::executor {

namespace {

using ffmpeg::assemble::AssembleError;
using Nanos = std::chrono::nanoseconds;

// The fallback serves paths without a last component, such as one ending in a slash.
std::string name_text(const fs::path& p, std::string_view fallback) {
    const fs::path n = p.filename();
    return n.empty() ? std::string(fallback) : utf8::lossy(n.native());
}

ffmpeg::probe::Duration probe_duration(Nanos d) {
    // Negative lengths become zero before the unsigned casts, which would turn them into huge
    // values. 1.5 s gives 1 second and 500000000 nanoseconds.
    const auto ns = std::max<std::int64_t>(d.count(), 0);
    return {static_cast<std::uint64_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)};
}

// ffmpeg can read '%' in a file name as a number pattern for a series, so a plain name may not
// hold one.
bool text_has_parent_or_percent(std::string_view text) {
    return text.find('%') != std::string_view::npos || has_parent_dir(fs::path(text));
}

i18n::Text numbered(std::string key, std::size_t n) { return i18n::Text::of(std::move(key), {std::to_string(n)}); }

i18n::Text refusal(std::string key) { return i18n::Text::of(std::move(key)); }

}  // namespace

// Cuts to whole milliseconds without rounding, shows negative times as zero and lets hours grow
// past 24. 3723004 ms gives "01:02:03.004", or "01:02:03" without millis.
std::string clock_text(Nanos d, bool millis) {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0) / 1000000);
    const auto s = ms / 1000;
    const std::string hms = fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return millis ? fmt::format("{}.{:03}", hms, ms % 1000) : hms;
}

policy::Decision FfmpegRequest::decide(const std::optional<fs::path>& video,
                                       const ffmpeg::catalog::Catalog& catalog) const {
    std::vector<ffmpeg::gate::Duration> starts;
    // The same condition adds -ss in command_line, so the policy is told of a seek exactly when
    // the shown line has one.
    if (kept && kept->start != Nanos::zero()) starts.push_back(probe_duration(kept->start));
    return policy::decide_with(action, output, video, starts, catalog, batch::resolve_shared);
}

std::string FfmpegRequest::command_line(const std::optional<fs::path>& video) const {
    std::string line = "ffmpeg";
    // Placed before -i, where ffmpeg takes -ss as a seek in the input and not as a cut of the
    // output.
    if (kept && kept->start != Nanos::zero()) line += " -ss " + clock_text(kept->start);
    if (video && !video->filename().empty()) line += " -i " + executor::quoted(utf8::lossy(video->filename().native()));
    if (const auto args = utf8::trim(action.arguments); !args.empty()) line += " " + std::string(args);
    // A name that starts with '-' is written "./-y.mp4", as ffmpeg is given it, so the line
    // never shows an output that reads as an option.
    // An output that names a folder is shown as the model wrote it, the folder with it: the
    // check refuses it for that folder, and its last name alone would hide why.
    std::string name = fs::path(action.output).has_parent_path() ? action.output : name_text(output, action.output);
    if (name.starts_with('-')) name = "./" + name;
    line += " " + executor::quoted(name);
    return line;
}

Result<FfmpegRequest, i18n::Text> edit_request(const actions::EditSegments& edit, const fs::path& output,
                                                const std::optional<ffmpeg::segments::Streams>& media) {
    // A zero duration counts as not probed, since spans cannot be planned against an unknown
    // length.
    if (!media || media->duration == Nanos::zero())
        return err(refusal("Action.MediaNotProbed"));
    std::vector<ffmpeg::segments::Span> spans;
    for (const auto& s : edit.spans) spans.emplace_back(s.start.as_nanoseconds(), s.end.as_nanoseconds());
    const auto mode = edit.mode == actions::SegmentMode::Keep ? ffmpeg::segments::SegmentMode::Keep
                                                               : ffmpeg::segments::SegmentMode::Remove;
    auto plan = ffmpeg::segments::plan_segments(mode, spans, media->duration, media->video, media->audio);
    if (!plan) return err(i18n::Text(plan.error().message()));
    // The first planned span's start becomes the seek point: a plan that begins at 12 s gives 12
    // s. An empty plan has no front to read and falls back to zero.
    const Nanos start = plan->empty() ? Nanos::zero() : plan->front().first;
    auto words = ffmpeg::segments::arguments(*plan, start, media->video, media->audio, name_text(output, edit.output));
    if (!words) return err(i18n::Text(words.error().message()));
    const Nanos total = ffmpeg::segments::total(*plan);

    // Says "keep" in either mode, because it lists the planned spans and not the ones the edit
    // named.
    std::string line = "edit_segments keep ";
    for (std::size_t i = 0; i < plan->size(); ++i)
        line += (i ? ", " : "") + clock_text((*plan)[i].first) + "-" + clock_text((*plan)[i].second);
    line += " -> " + edit.output;

    actions::FfmpegAction action;
    action.arguments = std::move(*words);
    action.output = edit.output;
    // Without a description of its own, the card's title gives the number of planned spans and
    // their total length in whole seconds.
    action.description = edit.description ? *edit.description
                                          : i18n::tf("Card.EditSegmentsTitle",
                                                     {std::to_string(plan->size()), clock_text(total, false)});
    // The plan is moved last, after the line, the total and the title have been read from it.
    return FfmpegRequest{std::move(action), output, KeptSpans{std::move(*plan), std::move(line), total, start}};
}

Result<AssembleRequest, i18n::Text> assemble_request(const actions::Assemble& action, const std::vector<fs::path>& paths,
                                                      const std::optional<fs::path>& video) {
    // The video only has to be there; its path plays no part in the checks below.
    if (!video) return err(refusal("Action.NoVideoNothingWritten"));
    // One resolved path for each input, in the same order, then the output: three inputs need four
    // paths. The indexing and paths.back() below rely on this.
    if (paths.size() != action.inputs.size() + 1)
        return err(refusal("Action.PathsNotResolved"));
    const std::size_t n = action.inputs.size();
    const auto refused = [](AssembleError e) { return err(i18n::Text(e.message())); };
    // Picture-in-picture takes exactly two files; a concat takes from two up to kMaxFiles.
    if (action.mode == actions::AssembleMode::Pip && n != 2) return refused({AssembleError::Kind::PipNeedsTwo});
    if (action.mode == actions::AssembleMode::Concat && n < 2)
        return refused({AssembleError::Kind::TooFewFiles});
    if (action.mode == actions::AssembleMode::Concat && n > ffmpeg::assemble::kMaxFiles)
        return refused({AssembleError::Kind::TooManyFiles, n});

    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& resolved = paths[i];
        // The name as written may hold neither '%' nor a parent step. The resolved path is tested
        // for parent steps alone, so a '%' in one of its folders does not refuse the file.
        if (text_has_parent_or_percent(action.inputs[i]) || has_parent_dir(resolved))
            return err(numbered("Action.InputPlainName", i + 1));
        std::error_code ec;
        // With the error_code form, a path that cannot be examined counts as missing and does not
        // throw.
        if (!fs::is_regular_file(resolved, ec)) return err(numbered("Action.InputMissing", i + 1));
        const auto ext = ffmpeg::allow::formats::extension(resolved.filename().native());
        const auto kind = media::extensions::kind_of(resolved);
        // Judged by extension alone, without opening the file. It must be on the input list and
        // also be video or audio, so a picture is refused even if the list has its extension.
        if (!ext || !ffmpeg::allow::formats::is_input_extension(*ext) || !kind ||
            (*kind != media::MediaKind::Video && *kind != media::MediaKind::Audio))
            return err(numbered("Action.InputNotMedia", i + 1));
    }
    const fs::path& output = paths.back();
    // '%' is looked for in the written output and in the last name of the resolved path, not in
    // its folders.
    if (text_has_parent_or_percent(action.output) || output.filename().native().find('%') != std::string::npos)
        return err(refusal("Action.OutputPlainName"));
    if (!ffmpeg::segments::encoding(action.output)) return refused({AssembleError::Kind::NotMedia});
    // ffmpeg cannot write over a file it is still reading. Inputs are compared with the output
    // only, so the same file may be joined twice.
    for (std::size_t i = 0; i < n; ++i)
        if (safety::same_path(paths[i], output))
            return err(refusal("Action.OutputDiffersFromInputs"));
    // Drops the last path, the output, from the inputs: three paths leave two.
    return AssembleRequest{action, std::vector<fs::path>(paths.begin(), paths.end() - 1), output};
}

// No offset means ten seconds; zero or a negative offset gives no jump.
std::optional<actions::Duration> jump(std::optional<double> offset_seconds) {
    if (!offset_seconds) return actions::Duration{10, 0};
    // Written as a negated "greater than" so that NaN is turned away too; "<= 0" would let it
    // through.
    if (!(*offset_seconds > 0)) return std::nullopt;
    return ffmpeg::probe::duration_from_seconds(*offset_seconds);
}

// Begins with a space so it can follow a sentence directly: "a" and "b" give " (a, b)", an empty
// list adds nothing.
std::string names(const std::vector<std::string>& list) {
    if (list.empty()) return {};
    std::string joined;
    for (const auto& n : list) joined += (joined.empty() ? "" : ", ") + n;
    return " (" + joined + ")";
}

std::string quoted(std::string_view name) {
    const std::string valid = utf8::lossy(name);
    // utf8::next moves pos on, so the loop has no step of its own. The first space of any kind is
    // enough: my clip.mp4 gets quotes, clip.mp4 stays bare.
    for (std::size_t pos = 0; pos < valid.size();) {
        if (utf8::is_space(utf8::next(valid, pos))) return "\"" + valid + "\"";
    }
    return valid;
}

i18n::Text out_of_range(std::string_view kind_key, std::int64_t track_index, std::size_t tracks) {
    // The two known keys are translated; any other kind is shown as it was passed.
    const i18n::Text kind = kind_key == "Action.KindAudio" || kind_key == "Action.KindSubtitle"
                                ? i18n::Text::of(std::string(kind_key))
                                : i18n::Text(std::string(kind_key));
    const std::string index = std::to_string(track_index);
    // Handled first, because tracks - 1 would wrap around to a huge number. With three tracks, the
    // highest index named below is 2.
    if (tracks == 0) return i18n::Text::of("Action.TrackIndexNoTracks", {index, kind});
    return i18n::Text::of("Action.TrackIndexOutOfRange", {index, kind, std::to_string(tracks - 1)});
}

// Compares whole components of the path as written, without resolving it: "a/../b" matches, "a..b"
// does not.
bool has_parent_dir(const fs::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

}  // namespace cw::chat::executor
