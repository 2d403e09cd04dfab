/*
 * Carries out one subtitle edit on a detached thread and hands back a single outcome through a
 * channel. The request fixes the input, the optional second file and the wished output; the worker
 * turns these into a target path, performs the operation and words the result for the user. The
 * SubtitleRun handle keeps the receiving end and a cancel token shared with the worker, and stores
 * the outcome once it arrives. Errors travel as values and become text just before they are sent.
 */
#include "core/chat/subtitle_edit.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/chat/parser.h"
#include "core/debug_fmt.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/numeric.h"
#include "core/paths.h"
#include "core/subtitles/io.h"
#include "core/subtitles/ops.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::chat::subtitle_edit {

namespace {

using actions::SubtitleOperation;
using subtitles::Format;
using subtitles::SubtitleError;
using Op = SubtitleOperation::Kind;

Outcome failed(std::string text) {
    return {executor::ActionResult::failed(std::move(text)), kKind, std::nullopt, std::nullopt};
}

// lstat does not follow links, so a dangling symlink still counts as a taken name.
bool lexists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// One file by its components, or, when both resolve, by where they lead.
bool same_file(const fs::path& a, const fs::path& b) {
    if (paths::same_components(a, b)) return true;
    std::error_code ec;
    // canonical fails on a path that does not exist, so an output still to be created can match by
    // components only. For existing files it catches a symlink that leads back to the input.
    const fs::path ra = fs::canonical(a, ec);
    if (ec) return false;
    const fs::path rb = fs::canonical(b, ec);
    return !ec && ra == rb;
}

std::string_view extension(Format f) {
    switch (f.kind) {
        case Format::Srt: return "srt";
        case Format::Vtt: return "vtt";
        case Format::Ass: return "ass";
    }
    return "srt";
}

std::string_view label(Op op) {
    switch (op) {
        case Op::Shift: return "shift";
        case Op::ChangeFps: return "fps";
        case Op::Merge: return "merged";
        case Op::Reencode: return "utf8";
        // A conversion needs no label, since the new extension already tells the files apart:
        // movie.srt becomes movie.vtt.
        case Op::Convert: return {};
    }
    return {};
}

std::string stem_of(const fs::path& input) {
    auto name = files::file_name(input);
    if (!name || *name == ".") return "subtitles";
    return utf8::lossy(name->stem().native());
}

// Builds a free name beside the input: shifting movie.srt gives movie.shift.srt, then
// movie.shift-1.srt if that is taken. An unknown target format falls back to the input's
// extension.
fs::path derived_name(const SubtitleRequest& r) {
    const Format in = Format::from_path(r.input).value_or(Format::Srt);
    Format out = in;
    if (r.edit.operation.kind == Op::Convert) out = Format::from_name(r.edit.operation.target_format).value_or(in);
    const std::string_view ext = extension(out);
    const std::string_view lab = label(r.edit.operation.kind);
    const std::string stem = stem_of(r.input);
    const fs::path folder = r.input.parent_path();

    const fs::path first =
        folder / (lab.empty() ? fmt::format("{}.{}", stem, ext) : fmt::format("{}.{}.{}", stem, lab, ext));
    if (!lexists(first)) return first;
    auto numbered = [&](int n) {
        return folder /
               (lab.empty() ? fmt::format("{}-{}.{}", stem, n, ext) : fmt::format("{}.{}-{}.{}", stem, lab, n, ext));
    };
    for (int n = 1; n <= 999; ++n)
        if (fs::path p = numbered(n); !lexists(p)) return p;
    return numbered(1000);  // the write refuses it when it exists
}

std::uint64_t shifted(std::uint64_t t, std::int64_t offset) {
    if (offset >= 0) return saturating_add(t, static_cast<std::uint64_t>(offset));
    // The magnitude of a negative offset, INT64_MIN included.
    const std::uint64_t back = ~static_cast<std::uint64_t>(offset) + 1;
    // Times stop at zero instead of wrapping: an offset of -2000 turns a cue of 500 to 2500 into 0
    // to 500.
    return t > back ? t - back : 0;
}

std::uint64_t rescaled(std::uint64_t t, double factor) {
    return saturating_cast<std::uint64_t>(std::round(static_cast<double>(t) * factor));
}

// The shortest decimal that reads back as the same value, never in exponent form.
std::string rate_text(double v) {
    if (std::isnan(v)) return "NaN";
    // Fixed notation can be long: the largest double has 309 digits and the tiniest need a little
    // over 320 characters.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf, end);
}

Result<std::string, SubtitleError> retime(const SubtitleRequest& r, const fs::path& target) {
    auto parsed = subtitles::read_file_with(r.input, std::nullopt);
    if (!parsed) return err(parsed.error());
    subtitles::Subtitles doc = std::move(parsed->subtitles);
    const SubtitleOperation& op = r.edit.operation;
    if (op.kind == Op::Shift) {
        for (auto& cue : doc.cues) {
            cue.start_ms = shifted(cue.start_ms, op.offset_ms);
            cue.end_ms = shifted(cue.end_ms, op.offset_ms);
        }
    } else {
        const auto good = [](double f) { return std::isfinite(f) && f > 0; };
        // Checked before the division, so a zero, negative, infinite or NaN rate never reaches a
        // cue.
        if (!good(op.source_fps) || !good(op.target_fps))
            return err(SubtitleError::bad_frame_rates(op.source_fps, op.target_fps));
        // The frame number stays and its time changes: going from 25 to 23.976 fps gives a factor
        // of about 1.0427, so 10000 ms becomes 10427 ms.
        const double factor = op.source_fps / op.target_fps;
        for (auto& cue : doc.cues) {
            cue.start_ms = rescaled(cue.start_ms, factor);
            cue.end_ms = rescaled(cue.end_ms, factor);
        }
    }
    if (auto w = subtitles::write_bytes(subtitles::render(doc), {r.input}, target); !w) return err(w.error());
    return std::string();
}

// The note that follows the created name, or why nothing was written.
Result<std::string, SubtitleError> carry_out(const SubtitleRequest& r, const fs::path& target) {
    const SubtitleOperation& op = r.edit.operation;
    switch (op.kind) {
        case Op::Shift:
        case Op::ChangeFps: return retime(r, target);
        case Op::Convert: {
            auto c = subtitles::convert_file(r.input, op.target_format, target);
            if (!c) return err(c.error());
            return std::string();
        }
        case Op::Merge: {
            // run_edit has already refused a merge without a second file, which makes this
            // dereference valid.
            auto m = subtitles::merge_files(r.input, *r.second, target);
            if (!m) return err(m.error());
            return std::string();
        }
        case Op::Reencode: {
            auto e = subtitles::reencode_file(r.input, target, op.source_encoding);
            if (!e) return err(e.error());
            return reencode_note(*e, op.target_encoding);
        }
    }
    return std::string();
}

Outcome run_edit(const SubtitleRequest& r, const CancelToken& cancel) {
    // The token is read only here, before any file is touched; a cancel that comes later does not
    // interrupt the edit.
    if (cancel.is_cancelled()) return failed(i18n::tf("Action.SubtitleEditCancelled", {}));
    const fs::path target = subtitle_target(r);
    if (r.edit.operation.kind == Op::Merge && !r.second) return failed(i18n::tf("Action.MergeNeedsSecond", {}));
    auto note = carry_out(r, target);
    if (!note) return failed(subtitle_error(note.error()));
    const fs::path name = target.filename();
    const std::string shown = (name.empty() ? std::string() : utf8::lossy(name.native())) + *note;
    return {executor::ActionResult::done(i18n::tf("Action.Created", {shown})), kKind, target, std::nullopt};
}

Result<void, IoError> launch_named(std::function<void()> body) {
    return thread::start_detached("cwr-subtitle", std::move(body));
}

}  // namespace

SubtitleRequest SubtitleRequest::make(actions::SubtitleEdit edit, fs::path input, const std::vector<fs::path>& paths) {
    SubtitleRequest r;
    // paths[0] is the input's place. For a merge naming a second file, three paths mean input,
    // second and output; for other edits paths[1] is the output.
    std::size_t next = 1;
    // Only a merge that names a second file has one: the path after the input is otherwise
    // the output, and a merge must never read what it is about to write.
    if (edit.operation.kind == Op::Merge && !utf8::trim(edit.operation.second_input).empty() && paths.size() > next)
        r.second = paths[next++];
    if (paths.size() > next) r.output = paths[next];
    r.edit = std::move(edit);
    r.input = std::move(input);
    return r;
}

// The wished output is used only if its kind suits the edit, it is neither source file and nothing
// has that name yet. Otherwise a derived name replaces it without an error, and the outcome shows
// the name used.
fs::path subtitle_target(const SubtitleRequest& r) {
    if (r.output && parser::is_subtitle_output(*r.output, r.edit) && !same_file(*r.output, r.input) &&
        !(r.second && same_file(*r.output, *r.second)) && !lexists(*r.output))
        return *r.output;
    return derived_name(r);
}

std::string subtitle_error(const SubtitleError& e) {
    using K = SubtitleError::Kind;
    switch (e.kind) {
        case K::NotSubtitleFile: return i18n::tf("Action.FileNotSubtitle", {});
        case K::UnknownFormat: return i18n::tf("Action.UnknownSubtitleFormat", {debug_fmt::quoted(e.text)});
        case K::BadFrameRates:
            return i18n::tf("Action.NonPositiveFrameRate", {rate_text(e.from_rate), rate_text(e.to_rate)});
        case K::OutputIsInput:
        case K::OutputExists: return i18n::tf("Action.OutputReplacesInput", {});
        default: return e.message();
    }
}

std::string reencode_note(std::string_view encoding, const std::optional<std::string>& target_encoding) {
    std::string note = i18n::tf("Action.ReencodeNote", {encoding});
    // The requested target encoding only adds this remark; carry_out does not pass it to the
    // conversion.
    if (target_encoding) note += i18n::tf("Action.TargetEncodingIgnored", {std::string_view(*target_encoding)});
    return note;
}

SubtitleRun start_subtitle(SubtitleRequest request) { return start_subtitle_on(launch_named, std::move(request)); }

SubtitleRun start_subtitle_on(const executor::Launcher& launch, SubtitleRequest request) {
    const CancelToken cancel;
    auto ch = make_channel<Outcome>();
    auto started = launch([tx = ch.sender, request = std::move(request), cancel]() {
        tx.send(run_edit(request, cancel));  // a dropped handle lets this fail silently
    });
    // Leaves the worker's copy as the last sender, so a worker that ends without sending shows up
    // as Disconnected and not as an endless wait.
    ch.sender.reset();
    // The run is born finished here: poll and wait return the failure at once.
    if (!started)
        return SubtitleRun(std::move(ch.receiver), cancel,
                           failed(i18n::tf("Action.SubtitleEditNotStarted", {started.error().message()})));
    return SubtitleRun(std::move(ch.receiver), cancel);
}

void SubtitleRun::lost() {
    if (!outcome) outcome = executor::thread_lost(kKind);
}

// Does not block; null means the edit is still running. The pointer refers to the run's own
// member, so it must not outlive the run.
const Outcome* SubtitleRun::poll() {
    if (!outcome) {
        auto r = events_.try_recv();
        if (r.ok()) outcome = std::move(*r.value);
        else if (r.status == RecvStatus::Disconnected) lost();
    }
    return outcome ? &*outcome : nullptr;
}

// Returns as soon as the outcome arrives; null after the limit leaves the edit running, and the
// caller may wait again.
const Outcome* SubtitleRun::wait(std::chrono::nanoseconds limit) {
    if (outcome) return &*outcome;
    auto r = events_.recv_until(std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    if (r.ok()) outcome = std::move(*r.value);
    else if (r.status == RecvStatus::Disconnected) lost();
    return outcome ? &*outcome : nullptr;
}

SubtitleRun::~SubtitleRun() {
    if (!events_ || outcome) return;  // moved from, or finished
    // The last poll picks up an outcome already delivered, so only an edit still pending is
    // cancelled. One past its check in run_edit still writes its file.
    if (!poll()) cancel.cancel();
}

}  // namespace cw::chat::subtitle_edit
