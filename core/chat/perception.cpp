/*
 * Answers the tool calls with which a model looks into the loaded video: detector measurements,
 * captured frames or contact sheets, and subtitle text. offers() decides from the streams, the
 * ffmpeg path and the image permission which tools are defined, and answer() applies the same test
 * before it dispatches a call. The arguments are checked before the caller's PerceptionBudget is
 * charged, and it is charged before the slow work starts. Failures come back as text for the model
 * starting with "error:", not as exceptions, and a stop token reaches the analysis and capture
 * work through a polled callback.
 */
#include "core/chat/perception.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "core/chat/perception_transcript.h"
#include "core/log.h"
#include "core/media/timecode.h"
#include "core/numeric.h"
#include "core/subtitles/transcript.h"
#include "core/utf8.h"
#include "core/vision/capture.h"

namespace cw::chat::perception {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::perception";
constexpr std::string_view kBudgetUsed = "error: the analysis budget of this turn is used up; answer with what you have";

using FK = tools::schema::FieldKind;

// These names go into the tool schema and into the error for a bad kind, while
// detect::parse_kind() does the actual reading. The two sets must agree, or the model is offered a
// kind that is then refused.
constexpr std::array<std::string_view, 6> kKinds = {"silences", "scenes", "black", "freeze", "loudness", "crop"};

// The ranges and defaults in these texts only inform the model. analyze() passes the numbers on in
// a detect::Request and leaves judging them to its check().
constexpr tools::schema::FieldSpec kAnalyze[] = {
    {FK::OneOf, "kind",
     "What to measure: silences, scenes (cuts), black (black spans), freeze (frozen picture), loudness (LUFS, range, "
     "true peak), crop (black bars).", true, {}, kKinds},
    {FK::String, "start", "Where to start, HH:MM:SS(.mmm); the beginning by default.", false, {}, {}},
    {FK::String, "end", "Where to stop, HH:MM:SS(.mmm); the end by default.", false, {}, {}},
    {FK::Number, "threshold",
     "silences: noise floor in dB (-35, -90..-10); scenes: score 1..100 (10); black: pixel threshold 0.01..1 (0.10); "
     "freeze: noise in dB (-60, -90..-20).", false, {}, {}},
    {FK::Number, "min_duration",
     "Shortest span kept, in seconds: silences 0.5, black 0.5, freeze 2.", false, {}, {}},
};
// The numbers are written out in the texts, so they must follow the code: 6 is what kMaxTimes
// limits, 4..16 is the clamp in tile_count(), and 9 is the fallback in sheet_count().
constexpr tools::schema::FieldSpec kLookAt[] = {
    {FK::StringList, "times",
     "Up to 6 instants, HH:MM:SS(.mmm), one image each. Without times, a contact sheet of start..end is made instead.", false, {}, {}},
    {FK::String, "start", "Contact sheet: where the range starts; the beginning by default.", false, {}, {}},
    {FK::String, "end", "Contact sheet: where the range ends; the end by default.", false, {}, {}},
    {FK::Integer, "count", "Contact sheet: how many tiles, 4..16 (9).", false, {}, {}},
};
constexpr tools::schema::FieldSpec kReadTranscript[] = {
    {FK::String, "file",
     "A .srt, .vtt, .ass or .ssa file of the video's folder; by default the subtitle file named after the video.", false, {}, {}},
    {FK::String, "start", "Only the cues from this time, HH:MM:SS(.mmm).", false, {}, {}},
    {FK::String, "end", "Only the cues until this time, HH:MM:SS(.mmm).", false, {}, {}},
    {FK::String, "query",
     "Only the cues containing these words (case ignored, at most 64 characters).", false, {}, {}},
};

// A new tool also needs a line in offers(), without which it is neither defined nor answered, and
// a branch in answer(), whose last line treats whatever is left as read_transcript.
const std::array<ToolSpec, 3> kTools = {{
    {"analyze",
     "Measure the loaded video with ffmpeg's detectors and get timestamps or values back. Read-only, answered during "
     "this turn.",
     kAnalyze},
    {"look_at",
     "Look at frames of the loaded video at chosen instants, or at a contact sheet of a range, without moving the "
     "player.",
     kLookAt},
    {"read_transcript", "Read what is said in the video from its subtitle file, with each cue's timestamps.",
     kReadTranscript},
}};

// Builds an answer of text alone, without images or measures. The text is used as given, so the
// caller writes the "error: " prefix; read_transcript() also returns its normal result this way.
Answer error_answer(std::string text) { return Answer{std::move(text), {}, std::nullopt}; }

media::timecode::Duration as_timecode(Duration d) {
    // A negative value becomes zero, because the conversion to unsigned below would turn it into a
    // huge number of seconds. Otherwise 90.5 s splits into 90 and 500,000,000 ns.
    if (d.count() < 0) return {};
    return {std::uint64_t(d.count() / 1'000'000'000), std::uint32_t(d.count() % 1'000'000'000)};
}
std::string clock(Duration d) { return media::timecode::format(as_timecode(d)); }
std::string clock_short(Duration d) { return media::timecode::format_short(as_timecode(d)); }

const json* member(const json& args, std::string_view name) {
    auto it = args.find(name);
    // An explicit null counts as absent, so a model may send null for an optional field and get
    // its default. The pointer leads into `args`, which must outlive it.
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// The kind's name when "kind" is one the detections know.
std::optional<detect::Kind> kind_of(const json& args) {
    const json* k = member(args, "kind");
    if (!k || !k->is_string()) return std::nullopt;
    return detect::parse_kind(k->get_ref<const std::string&>());
}

// A finite number rounded half away from zero and clamped to 4..16.
std::optional<std::uint32_t> tile_count(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Infinity and NaN must be out before the cast, since converting NaN to an integer is
    // undefined.
    if (!std::isfinite(d)) return std::nullopt;
    return std::uint32_t(std::clamp(std::round(d), 4.0, 16.0));
}

// Runs blocking work; an exception is what a panic of the blocking pool is here.
template <class F>
auto guarded(std::string_view what, F&& work) -> std::optional<decltype(work())> {
    // The work runs on the calling thread, which waits for it. An empty result means that it
    // threw; a failure that the work itself reports arrives inside the value, so callers test
    // twice, first `!x` and then `!*x`.
    try {
        return work();
    } catch (const std::exception& e) {
        log::warn(kTarget, "chat: the {} thread failed: {}", what, log::outside(e.what()));
    } catch (...) {
        log::warn(kTarget, "chat: the {} thread failed: {}", what, "unknown exception");
    }
    return std::nullopt;
}

std::string strip_error_prefix(std::string text) {
    while (text.starts_with("error: ")) text.erase(0, 7);
    // Prefixes are removed in a loop, so "error: error: no frame" becomes "no frame" and can be
    // put inside a larger message that has its own prefix.
    return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

const std::array<ToolSpec, 3>& tool_table() { return kTools; }

// Takes a timecode string or a plain number of seconds; other types, booleans included, give none.
std::optional<Duration> time_value(const json& v) {
    if (v.is_string()) {
        auto t = media::timecode::parse(v.get_ref<const std::string&>());
        if (!t) return std::nullopt;
        return t->as_nanoseconds();
    }
    if (v.is_number()) {
        const double s = v.get<double>();
        // The upper bound keeps the product below in range: 10,000,000 s is 10^16 ns, far under
        // the 64-bit limit of about 9.2 × 10^18. NaN is caught by isfinite, as comparisons with it
        // would all be false.
        if (!std::isfinite(s) || s < 0 || s >= 10'000'000) return std::nullopt;
        // Rounds to whole nanoseconds: 90.5 becomes 90,500,000,000.
        return Duration(saturating_cast<std::int64_t>(std::round(s * 1e9)));
    }
    return std::nullopt;
}

// Has three outcomes: an absent field is a success holding an empty optional, a good one holds the
// time, and a bad one is an error ready for the model. Callers must therefore test the Result
// before the optional inside it.
Result<std::optional<Duration>, std::string> time_field(const json& args, std::string_view name) {
    const json* v = member(args, name);
    if (!v) return std::optional<Duration>();
    auto t = time_value(*v);
    if (!t) return err(fmt::format("error: {} must be a time like 00:01:30", name));
    return std::optional<Duration>(*t);
}

// Same three outcomes as time_field(). A number sent as text, such as " -35 ", is accepted after
// trimming.
Result<std::optional<double>, std::string> number_field(const json& args, std::string_view name) {
    const json* v = member(args, name);
    if (!v) return std::optional<double>();
    if (v->is_number()) return std::optional<double>(v->get<double>());
    if (v->is_string()) {
        const std::string text(utf8::trim(v->get_ref<const std::string&>()));
        if (auto d = ffmpeg::probe::parse_float(text)) return std::optional<double>(*d);
    }
    return err(fmt::format("error: {} must be a number", name));
}

std::uint32_t sheet_count(const json& args) {
    const json* v = member(args, "count");
    if (!v) return 9;
    // A count that is no number falls back to 9 instead of failing the call, as does an absent
    // one.
    return tile_count(*v).value_or(9);
}

std::vector<std::string> labels(const std::vector<Duration>& times) {
    // Looks for any two times less than a second apart, in whatever order they were given. One
    // such pair gives all labels the long form: 10.2 s and 10.7 s differ by 0.5 s, and labels of
    // whole seconds could not tell them apart.
    bool close = false;
    for (std::size_t i = 0; i < times.size() && !close; ++i)
        for (std::size_t j = i + 1; j < times.size(); ++j) {
            auto gap = times[i] > times[j] ? times[i] - times[j] : times[j] - times[i];
            if (gap < std::chrono::seconds(1)) { close = true; break; }
        }
    std::vector<std::string> out;
    for (auto t : times) out.push_back(close ? clock(t) : clock_short(t));
    return out;
}

Perception Perception::make(const ffmpeg::probe::Metadata& meta, std::optional<fs::path> ffmpeg,
                            std::shared_ptr<const ffmpeg::catalog::Catalog> catalog, bool images_allowed) {
    Perception p;
    p.video = meta.path;
    p.ffmpeg = std::move(ffmpeg);
    p.duration = meta.duration;
    // `catalog` is never null after this, so analyze() can dereference it without a test. An empty
    // catalog means that nothing is known about the filters, and analyze() then skips its filter
    // check.
    p.catalog = catalog ? std::move(catalog) : std::make_shared<const ffmpeg::catalog::Catalog>();
    p.has_video = meta.video_codec.has_value();
    p.has_audio = !meta.audio.empty();
    p.images_allowed = images_allowed;
    return p;
}

// Used both to list the tools and to admit a call, so a model that calls a tool it was not given
// gets an error. Transcripts need neither ffmpeg nor a video stream.
bool Perception::offers(std::string_view name) const {
    if (name == "read_transcript") return true;
    if (name == "analyze") return ffmpeg.has_value();
    if (name == "look_at") return ffmpeg && has_video && images_allowed;
    return false;
}

std::vector<json> Perception::tool_definitions() const {
    std::vector<json> out;
    for (const auto& t : kTools)
        if (offers(t.name)) out.push_back(tools::schema::tool_definition(t.name, t.description, t.params));
    return out;
}

Activity Perception::activity(const tools::ToolCall& call) const {
    // This only describes the call and must work for bad ones too: arguments that are no object
    // are read as an empty one, and the checks are left to answer().
    json args = call.arguments_object().value_or(json::object());
    if (call.name == "analyze") {
        auto k = kind_of(args);
        return {Activity::Kind::Analyzing, k ? std::string(detect::kind_name(*k)) : "unknown", 0};
    }
    if (call.name == "look_at") {
        std::uint32_t n = 9;
        const json* times = member(args, "times");
        // Follows the choice in look_at(): a non-empty list of times wins over `count`. The number
        // is capped at kMaxTimes, although look_at() refuses a longer list.
        if (times && times->is_array() && !times->empty())
            n = std::uint32_t(std::min(times->size(), kMaxTimes));
        else if (const json* c = member(args, "count"))
            n = tile_count(*c).value_or(9);
        return {Activity::Kind::Looking, {}, n};
    }
    return {Activity::Kind::ReadingTranscript, {}, 0};
}

Answer Perception::answer(const tools::ToolCall& call, PerceptionBudget& budget, std::stop_token stop) const {
    if (!offers(call.name)) return error_answer(fmt::format("error: the tool {} is not offered in this turn", call.name));
    auto args = call.arguments_object();
    if (!args) return error_answer("error: the arguments are not a JSON object");

    // The call's own token: cancelled with the turn, and when the call ends.
    std::stop_source own;
    // If the turn is already stopped, the callback runs at once inside this constructor, so `own`
    // is stopped before any work begins.
    std::stop_callback follow(stop, [&own] { own.request_stop(); });
    // Stops `own` on every way out, so a copy of `cancelled` still held after the call reports
    // true. It is declared after `own` and so destroyed before it, which keeps the reference
    // valid.
    struct Guard {
        std::stop_source& s;
        ~Guard() { s.request_stop(); }
    } guard{own};
    // The lambda holds its own token, which shares the stop state, so copies of it do not depend
    // on the local `own`.
    const Cancelled cancelled = [token = own.get_token()] { return token.stop_requested(); };

    if (call.name == "analyze") return analyze(*args, budget, cancelled);
    if (call.name == "look_at") return look_at(*args, budget, cancelled);
    return read_transcript(*args);
}

std::optional<std::string> Perception::within(Duration time, std::string_view name) const {
    // A zero duration means unknown, and then no time is refused. The end itself is already past:
    // in a 60 s video, 59.9 s passes and 60 s does not.
    if (duration.is_zero() || time < known_duration()) return std::nullopt;
    return fmt::format("error: {} {} is past the end of the video ({})", name, clock(time), clock(known_duration()));
}

Result<std::pair<std::optional<Duration>, std::optional<Duration>>, std::string> Perception::range(
    const json& args) const {
    auto start = time_field(args, "start");
    if (!start) return err(start.error());
    auto end = time_field(args, "end");
    if (!end) return err(end.error());
    // Only the start is held against the duration. An end past the video is allowed here, and
    // sheet() cuts it down itself.
    if (*start)
        if (auto e = within(**start, "start")) return err(*e);
    // The order is checked only when both ends are given, so an end of zero without a start gets
    // through and is left to the caller.
    if (*start && *end && **end <= **start) return err(std::string("error: end must come after start"));
    return std::pair{*start, *end};
}

Answer Perception::analyze(const json& args, PerceptionBudget& budget, const Cancelled& cancelled) const {
    auto kind = kind_of(args);
    if (!kind) {
        std::vector<std::string> names(kKinds.begin(), kKinds.end());
        return error_answer(fmt::format("error: kind must be one of {}", join(names, ", ")));
    }
    const auto name = detect::kind_name(*kind);
    // Silences and loudness read the sound, the other kinds the picture. A missing stream is
    // reported here, before ffmpeg is started.
    const bool needs_audio = *kind == detect::Kind::Silences || *kind == detect::Kind::Loudness;
    if (needs_audio && !has_audio)
        return error_answer(fmt::format("error: {} needs an audio stream, and the video has none", name));
    if (!needs_audio && !has_video)
        return error_answer(fmt::format("error: {} needs a video stream, and the file has none", name));

    // Scenes are left out because a missing scdet filter does not refuse them: its presence is
    // passed on as `scene_filter` below.
    if (*kind != detect::Kind::Scenes && !catalog->filters.empty()) {
        std::vector<std::string_view> needed;
        switch (*kind) {
            case detect::Kind::Silences: needed = {"silencedetect"}; break;
            case detect::Kind::Black: needed = {"blackdetect"}; break;
            case detect::Kind::Freeze: needed = {"freezedetect"}; break;
            // Loudness needs two filters, and the first one missing is named in the error.
            case detect::Kind::Loudness: needed = {"ebur128", "volumedetect"}; break;
            case detect::Kind::Crop: needed = {"cropdetect"}; break;
            case detect::Kind::Scenes: break;
        }
        for (auto f : needed)
            if (!catalog->has_filter(f))
                return error_answer(fmt::format("error: the installed ffmpeg has no {} filter", f));
    }

    auto span = range(args);
    if (!span) return error_answer(span.error());
    auto threshold = number_field(args, "threshold");
    if (!threshold) return error_answer(threshold.error());
    auto min_duration = number_field(args, "min_duration");
    if (!min_duration) return error_answer(min_duration.error());

    detect::Request request{*kind, span->first, span->second, *threshold, *min_duration};
    // The last check before the charge, so a call with refused arguments costs nothing.
    if (auto refused = request.check()) return error_answer("error: " + std::string(*refused));

    if (budget.analyses >= kMaxAnalyses) return error_answer(std::string(kBudgetUsed));
    // Charged before the run and not given back, so an analysis that fails or is cancelled still
    // counts against the turn.
    ++budget.analyses;

    const bool scene_filter = catalog->has_filter("scdet");
    auto report = guarded("analysis", [&] {
        return analysis_report(*ffmpeg, video, request, scene_filter, cancelled, detect_run);
    });
    // Empty only when the work threw; an error reported by the analysis itself is handled next,
    // with cancellation worded apart.
    if (!report) return error_answer("error: the analysis could not run");
    if (!*report) {
        if (report->error().kind == detect::DetectError::Kind::Cancelled)
            return error_answer("error: the analysis was cancelled");
        return error_answer("error: " + report->error().message());
    }
    const auto& rep = report->value();
    // The text and the measures come from the same report, so the model's answer and the stored
    // values cannot differ by a second run.
    return Answer{detect::render(request, rep, rep.stopped_after), {},
                  Measures::read(video, known_duration(), request, rep)};
}

Answer Perception::look_at(const json& args, PerceptionBudget& budget, const Cancelled& cancelled) const {
    const json* times = member(args, "times");
    // Missing, null and empty `times` all mean a contact sheet. Once times are given, start, end
    // and count are not read.
    if (!times || (times->is_array() && times->empty())) return sheet(args, budget, cancelled);
    if (!times->is_array()) return error_answer("error: times must be an array of times like [\"00:01:30\"]");
    if (times->size() > kMaxTimes) return error_answer(fmt::format("error: at most {} times per call", kMaxTimes));
    std::vector<Duration> at;
    for (const auto& v : *times) {
        auto t = time_value(v);
        if (!t) return error_answer("error: each time must be a time like 00:01:30");
        // Every time is checked before frames() charges the budget, so one bad time refuses the
        // whole call at no cost.
        if (auto e = within(*t, "time")) return error_answer(*e);
        at.push_back(*t);
    }
    return frames(at, budget, cancelled);
}

Answer Perception::frames(const std::vector<Duration>& times, PerceptionBudget& budget,
                          const Cancelled& cancelled) const {
    const auto n = std::uint32_t(times.size());
    // All or nothing: with 2 images left, a call for 3 frames is refused whole and the 2 stay
    // available.
    if (budget.images + n > kMaxImages) return error_answer(std::string(kBudgetUsed));
    budget.images += n;
    const auto names = labels(times);

    using Captured = Result<providers::ImageData, vision::capture::CaptureError>;
    // Gives one result per time, in the order asked, so index i matches names[i] below. A failed
    // capture takes its place in the list and does not stop the others.
    auto results = guarded("frame capture", [&] {
        std::vector<Captured> out;
        for (auto t : times)
            out.push_back(vision::capture::capture_with(*ffmpeg, video, t, kFrameWidth, true, cancelled));
        return out;
    });
    if (!results) return error_answer("error: the frames could not be captured");

    Answer answer;
    std::vector<std::string> got, failed;
    for (std::size_t i = 0; i < results->size(); ++i) {
        auto& r = (*results)[i];
        if (r) {
            answer.images.push_back(tools::ToolImage{names[i], std::move(r.value())});
            // `names[i]` is used again here, so it is copied into the image above and not moved.
            got.push_back(names[i]);
        } else if (r.error().kind == vision::capture::CaptureError::Kind::Cancelled) {
            return error_answer("error: the capture was cancelled");
        } else {
            failed.push_back(fmt::format("{}: {}", names[i], strip_error_prefix(r.error().message())));
        }
    }
    // Only captured frames stay charged: if 1 of 4 fails, the call costs 3, and if all fail it
    // costs nothing.
    budget.images -= std::uint32_t(failed.size());
    if (got.empty()) return error_answer(fmt::format("error: no frame captured ({})", join(failed, "; ")));
    answer.text = fmt::format("{} {} of the video, in order: {}", got.size(), got.size() == 1 ? "frame" : "frames",
                              join(got, ", "));
    // A partial success is still an answer; the missing frames are listed so that the model does
    // not match images to the wrong times.
    if (!failed.empty()) answer.text += "\nnot captured: " + join(failed, "; ");
    return answer;
}

Answer Perception::sheet(const json& args, PerceptionBudget& budget, const Cancelled& cancelled) const {
    auto span = range(args);
    if (!span) return error_answer(span.error());
    const Duration start = span->first.value_or(Duration{});
    Duration end{};
    if (span->second) {
        end = *span->second;
        // An end past a known duration is cut to it, so asking for 0 to 120 s of a 60 s video
        // gives tiles over 60 s.
        if (!duration.is_zero() && known_duration() < end) end = known_duration();
    } else if (!duration.is_zero()) {
        end = known_duration();
    } else {
        // Without a duration or an end there is no range over which to spread the tiles.
        return error_answer("error: the video's duration is unknown; give end");
    }
    // Needed although range() compares the two: it does so only when both are given, and an end of
    // zero with no start arrives here as 0 >= 0.
    if (start >= end) return error_answer("error: end must come after start");
    if (budget.images >= kMaxImages) return error_answer(std::string(kBudgetUsed));
    // The sheet is a single image, so it costs one whatever its number of tiles.
    ++budget.images;

    const std::uint32_t count = sheet_count(args);
    // Finds the smallest square grid that holds the tiles, then drops the rows it does not need: 9
    // tiles give 3 by 3, and 10 give 4 columns and (10 + 3) / 4 = 3 rows.
    std::uint32_t columns = 1;
    while (columns * columns < count) ++columns;
    const std::uint32_t rows = (count + columns - 1) / columns;
    const auto times = vision::capture::sheet_times(start, end, count);
    // The legend takes the same times and columns as the image, so that its entries match the
    // tiles.
    const auto legend = vision::capture::sheet_legend(times, columns);

    auto made = guarded("contact sheet", [&] {
        return vision::capture::capture_sheet(*ffmpeg, video, times, columns, cancelled);
    });
    if (!made) {
        // The image is given back on both failures, a throw here and a reported error below, as
        // the model received nothing.
        --budget.images;
        return error_answer("error: the contact sheet could not be made");
    }
    if (!*made) {
        --budget.images;
        return error_answer("error: " + made->error().message());
    }
    Answer answer;
    answer.images.push_back(
        tools::ToolImage{fmt::format("contact sheet {} → {}", clock_short(start), clock_short(end)),
                         std::move(made->value())});
    answer.text = fmt::format(
        "a contact sheet of {} frames from {} to {}, {} columns by {} rows, read left to right then top to bottom; "
        "1 image:\n{}",
        count, clock_short(start), clock_short(end), columns, rows, legend);
    return answer;
}

// Needs no budget and takes no cancel callback. The times are passed on as read, without holding
// them against the video's duration.
Answer Perception::read_transcript(const json& args) const {
    std::optional<std::string> file;
    if (const json* f = member(args, "file")) {
        if (!f->is_string()) return error_answer("error: file must be the name of a subtitle file of the video's folder");
        file = f->get<std::string>();
    }
    auto start = time_field(args, "start");
    if (!start) return error_answer(start.error());
    auto end = time_field(args, "end");
    if (!end) return error_answer(end.error());
    std::optional<std::string> query;
    if (const json* q = member(args, "query")) {
        if (!q->is_string()) return error_answer("error: query must be a string");
        query = q->get<std::string>();
    }
    auto read = guarded("transcript", [&] { return read_transcript_file(video, file); });
    if (!read) return error_answer("error: the subtitle file could not be read");
    // This error goes to the model as it is, with no prefix added, unlike the analysis and sheet
    // errors.
    if (!*read) return error_answer(read->error());
    // The rendered cues are a normal answer; error_answer() serves here only to wrap text.
    // kTranscriptLimit is handed to the renderer as its limit.
    return error_answer(subtitles::transcript::render(read->value().parsed, read->value().name, *start, *end, query,
                                                      kTranscriptLimit));
}

}  // namespace cw::chat::perception
