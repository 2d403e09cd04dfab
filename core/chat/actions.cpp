/*
 * Publishes the table of actions a model may request and turns one JSON object from the model into
 * a typed Action or an ActionError. The table kSpecs drives both directions: tool_definitions
 * renders its rows as tool schemas, and parse_action checks an object's fields against the same
 * rows. Once that check has passed, a small parser for the action reads the values through Fields,
 * applies defaults and enforces rules that a row cannot express, such as a field needed by one
 * operation alone. A row's position is also the index in Action's variant, so table, variant and
 * dispatch must keep one order.
 */
#include "core/chat/actions.h"

#include <array>
#include <limits>

#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/subtitles/translate.h"
#include "core/utf8.h"

namespace cw::chat::actions {

namespace {

using nlohmann::json;
using K = FieldKind;

// Shared by the rows whose description field is worded the same way; it is text for the model and
// plays no part in parsing.
constexpr std::string_view kDescribe = "A short description of the operation, shown to the user.";

// The row order is the order in which parse_action checks fields, so an object lacking both
// `arguments` and `output` is reported for `arguments`.
constexpr std::array<FieldSpec, 5> kFfmpeg{{
    {K::String, "arguments",
     "ffmpeg options, without `-i` for the loaded video (it is added from `input`); `-i` only for an additional "
     "companion input.",
     true},
    {K::String, "input", "The input file; the loaded video when absent.", false},
    {K::String, "output",
     "The output file name, in the video's folder; never the input. In a batch, hold `{name}`, the entry's name "
     "without its extension.",
     true},
    {K::StringList, "batch",
     "Run the same command on each file of the video's folder listed here, or on the files a simple pattern names "
     "(`*.mp4`); `input` is then left out.",
     false},
    {K::String, "description", kDescribe, false},
}};

// The words here are what the schema offers; parse_segment_mode holds its own copy, so a mode
// added in one place has to be added in the other.
constexpr std::array<std::string_view, 2> kSegmentModes{"keep", "remove"};
// Nested rows for one element of `segments`. They describe the bounds as strings, while
// segment_time also reads plain JSON numbers.
constexpr std::array<FieldSpec, 2> kSpan{{
    {K::String, "start", "Where the span starts: HH:MM:SS(.mmm), MM:SS or seconds.", true},
    {K::String, "end", "Where the span ends, after its start, in the same forms.", true},
}};
// The limit of 1 to 50 spans is told to the model in words here and enforced by edit_segments;
// change both together.
constexpr std::array<FieldSpec, 4> kEditSegments{{
    {K::OneOf, "mode", "keep: the output is the spans, in time order; remove: the output is the video without them.",
     true, {}, kSegmentModes},
    {K::ObjectList, "segments",
     "The spans, 1 to 50, start and end as HH:MM:SS.mmm, MM:SS or seconds, measured beforehand (analyze, "
     "read_transcript), never guessed; overlapping ones are joined.",
     true, kSpan},
    {K::String, "output",
     "The output file name, in the video's folder; never the input. Its extension chooses the container.", true},
    {K::String, "description", kDescribe, false},
}};

// These three word lists are matched again, by hand, in the assemble parser. A word added here
// alone would be offered to the model and then refused there.
constexpr std::array<std::string_view, 2> kAssembleModes{"concat", "pip"};
constexpr std::array<std::string_view, 5> kPositions{"top-left", "top-right", "bottom-left", "bottom-right", "center"};
constexpr std::array<std::string_view, 3> kAudios{"main", "inset", "mix"};
// The `For pip` and `For concat` fields are optional because a row cannot depend on `mode`. The
// defaults the texts announce (bottom-right, 25, main, 0) are the member initialisers of Assemble,
// so the two must agree.
constexpr std::array<FieldSpec, 8> kAssemble{{
    {K::OneOf, "mode",
     "concat: the files one after another, in the list's order; pip: the second file overlaid inside the first "
     "(background first, inset second).",
     true, {}, kAssembleModes},
    {K::StringList, "inputs",
     "The file names, in the video's folder: 2 to 10 for concat; exactly 2 for pip, the background then the inset.",
     true},
    {K::String, "output",
     "The output file name, in the video's folder; never an input. Its extension chooses the container.", true},
    {K::OneOf, "position", "For pip: where the inset sits on the background, bottom-right by default.", false, {},
     kPositions},
    {K::Integer, "size_percent",
     "For pip: the inset's width as a percentage of the background's width, 10 to 50 (25 by default).", false},
    {K::OneOf, "audio",
     "For pip: main (the background's audio, by default), inset (the inset's, cut at the background's length) or mix "
     "(both).",
     false, {}, kAudios},
    {K::Integer, "transition_ms",
     "For concat: a cross-fade of that length between consecutive files, in milliseconds, 1 to 10000 (0 or absent: a "
     "plain cut); the output is shorter by (files - 1) times the transition.",
     false},
    {K::String, "description", kDescribe, false},
}};

// Each word but `play` has its own branch in navigate; `play` is what remains when no branch
// matches.
constexpr std::array<std::string_view, 9> kPlayerCommands{
    "play", "pause", "stop", "seek", "forward", "rewind", "volume", "select_audio_track", "select_subtitle_track"};
// Only `command` is required at table level. Which of the other fields is needed depends on the
// command, so navigate does that part of the check.
constexpr std::array<FieldSpec, 5> kNavigate{{
    {K::OneOf, "command", "The player command.", true, {}, kPlayerCommands},
    {K::String, "position", "For `seek`: the time code, HH:MM:SS or MM:SS.", false},
    {K::Number, "offset_seconds", "For `forward` and `rewind`: the jump in seconds.", false},
    {K::Integer, "volume_percent", "For `volume`: the volume, 0 to 100.", false},
    {K::Integer, "track_index",
     "For `select_audio_track` and `select_subtitle_track`: the track's rank in the player's list, from 0 (not a "
     "stream id); -1 hides the subtitles.",
     false},
}};

// The default named here is applied in parse_action, which fills in `auto` when the field is
// absent.
constexpr std::array<FieldSpec, 1> kTranscribe{{
    {K::String, "language", "The spoken language's code (fr, en, es\u2026), or `auto` (the default).", false},
}};

// The first four have a branch in subtitle_edit, and `reencode` is its final else.
constexpr std::array<std::string_view, 5> kOperations{"shift", "change_fps", "convert", "merge", "reencode"};
// `input` and `operation` are the fields every edit needs. The rest are marked optional and
// subtitle_edit demands them per operation, for example both frame rates for `change_fps`.
constexpr std::array<FieldSpec, 10> kSubtitleEdit{{
    {K::OneOf, "operation", "The edit to make.", true, {}, kOperations},
    {K::String, "input", "The subtitle file, in the video's folder.", true},
    {K::String, "output", "The output file; derived from the input when absent.", false},
    {K::String, "second_input", "For `merge`: the second subtitle file.", false},
    {K::Integer, "offset_ms", "For `shift`: milliseconds, positive delays, negative advances.", false},
    {K::Number, "source_fps", "For `change_fps`: the subtitles' current frame rate.", false},
    {K::Number, "target_fps", "For `change_fps`: the frame rate to retime them to.", false},
    {K::String, "target_format", "For `convert`: srt, ass or vtt.", false},
    {K::String, "source_encoding",
     "For `reencode`: the encoding of the file read (windows-1252, iso-8859-1\u2026), detected when absent; the "
     "output is always UTF-8.",
     false},
    {K::String, "description", kDescribe, false},
}};

// Both language fields are plain strings to the schema; their form is checked in
// translate_subtitles with is_language_tag.
constexpr std::array<FieldSpec, 5> kTranslate{{
    {K::String, "input", "The subtitle file of the folder.", true},
    {K::String, "target_language", "The target language code (fr, en, pt-BR).", true},
    {K::String, "source_language", "The subtitles' language code, optional.", false},
    {K::String, "output", "The output file; derived from the input when absent.", false},
    {K::String, "description", "A short description, shown to the user.", false},
}};

// Blank names pass the row's type and are dropped later by string_array.
constexpr std::array<FieldSpec, 1> kCompanions{{
    {K::StringList, "files", "The names of the pending companion files to add to the context.", true},
}};

// The same fifteen names as the command rows in app_actions.cpp, in a different order. Lookups
// there go by name, so the order is free, but a command added to one list has to be added to the
// other to be both offered and understood.
constexpr std::array<std::string_view, 15> kAppCommands{
    "open_settings", "close_settings", "set_theme",    "set_language",  "set_provider",
    "set_model",     "open_folder",    "open_video",   "refresh_files", "play_pause",
    "seek_forward",  "seek_back",      "stop_playback", "clear_conversation", "undo_last"};
// `value` is optional since many commands take none. Whether a given command needs one is decided
// in app_actions::parse and AppAction::build.
constexpr std::array<FieldSpec, 2> kAppCommand{{
    {K::OneOf, "command", "The program's command (listed with the action).", true, {}, kAppCommands},
    {K::String, "value",
     "set_theme: auto, light or dark. set_language: en, fr or es. set_provider: a provider id. set_model: a model id. "
     "open_folder, open_video: an existing folder or video, absolute or relative to the video's folder. "
     "open_settings: general, provider (an AI key or model), transcription (Whisper and the transcription settings) "
     "or about; general when absent. None for the other commands. Never an API key: the user types keys in the "
     "settings.",
     false},
}};

// The position of a row is the action's tag. It must match the order of the alternatives in
// Action's variant, which Action::spec uses to index this table, and the case numbers in
// parse_action. Swapping two rows alone would make `assemble` objects run the wrong parser and
// parsed actions report the wrong name.
constexpr std::array<ActionSpec, 11> kSpecs{{
    {"ffmpeg",
     "Run ffmpeg on the loaded video to produce a new file in its folder (cut, convert, extract audio, "
     "screenshot\u2026).",
     kFfmpeg, ActionKind::Card},
    {"edit_segments",
     "Keep or remove a list of time spans of the loaded video in one new file, re-encoded, frame accurate; the "
     "program writes the ffmpeg command.",
     kEditSegments, ActionKind::Card},
    {"assemble",
     "Join several files one after another (concat, optionally cross-faded) or overlay one video inside another "
     "(pip), re-encoded into one new file; the program writes the ffmpeg command.",
     kAssemble, ActionKind::Card},
    {"vlc_navigate",
     "Control the player: play, pause, stop, seek, jump forward or back, set the volume, choose the audio or "
     "subtitle track.",
     kNavigate, ActionKind::Immediate},
    {"transcribe", "Transcribe the loaded media's audio into an .srt subtitle file with Whisper, offline.",
     kTranscribe, ActionKind::Card},
    {"subtitle_edit",
     "Edit a subtitle file: shift its timing, change its frame rate, convert its format, merge two files, re-encode "
     "it.",
     kSubtitleEdit, ActionKind::Card},
    {"translate_subtitles",
     "Translate a subtitle file into another language with the chat's AI provider; one new subtitle file is "
     "written.",
     kTranslate, ActionKind::Card},
    {"include_companions",
     "Add pending companion files of the loaded video (subtitles, audio\u2026) to the context.", kCompanions,
     ActionKind::Immediate},
    {"refresh_directory", "Refresh the file browser's listing of the video's folder.", {}, ActionKind::Immediate},
    {"capture_frame", "Capture the current frame and look at it (vision).", {}, ActionKind::Immediate},
    {"app_command",
     "Drive the program itself: theme, language, AI provider and model, the folder or video shown, the settings "
     "page, a new conversation, the player's shortcuts. Never reads nor sets an API key.",
     kAppCommand, ActionKind::AppCommand},
}};

// The i18n keys that app_actions.cpp returns as refusal reasons. An error's detail is translated
// only if it is listed here; a new key returned there but left out of this list would reach the
// reader as the bare key.
constexpr std::array<std::string_view, 18> kRefusalKeys{
    "Action.ApiKeyFieldRefused", "Action.ChoiceWithoutCommand", "Action.ChoiceWithoutValue",
    "Action.CommandWithoutParser", "Action.LooksLikeApiKey",    "Action.ModelIdRequired",
    "Action.NoSuchFile",          "Action.NotAFolder",          "Action.NotAModelId",
    "Action.NotAProviderId",      "Action.NotASettingsTab",     "Action.NotAVideoFile",
    "Action.PathNotResolved",     "Action.PathRequired",        "Action.ProviderIdRequired",
    "Action.RelativeNeedsVideo",  "Action.ValueNotListed",      "Action.ValueRequired"};

// Completes the error for both language fields of translate_subtitles. It is plain English text
// and not an i18n key, so it is shown as it stands.
constexpr std::string_view kLanguageMessage =
    "a language code of two or three letters, optionally a region (fr, en, pt-BR)";

// Looks a field up so that an explicit JSON null counts as absent: {"input": null} behaves like an
// object without `input`, and a required field set to null is reported as missing. The pointer
// leads into the object and is valid only while that object lives unchanged.
const json* member(const json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

// Exact, case-sensitive comparison. It tells the two sorts of InvalidValue detail apart: an i18n
// key to translate, or text that is already readable.
bool is_refusal_key(std::string_view text) {
    for (std::string_view k : kRefusalKeys)
        if (k == text) return true;
    return false;
}

// Builds the full sentence at once, as a plain string. A translated detail is therefore fixed in
// the language current at the time of the call, while the words around it stay English.
std::string ActionError::message() const {
    switch (kind) {
        case Kind::NotAnAction:
            return "not an action: no \"action\" key";
        case Kind::UnknownAction:
            return "unknown action \"" + action + "\"";
        case Kind::MissingField:
            return "action \"" + action + "\": missing field \"" + field + "\"";
        case Kind::WrongType:
            // The detail is the phrase from expected_text, giving for instance: action "assemble":
            // field "inputs" must be an array of strings.
            return "action \"" + action + "\": field \"" + field + "\" must be " + detail;
        case Kind::InvalidValue: {
            // CURRENT is read once, here, so the translation follows a language change made before
            // this call but not one made after it.
            std::string shown =
                is_refusal_key(detail) ? std::string(i18n::text_at(i18n::CURRENT.load(), detail)) : detail;
            return "action \"" + action + "\": field \"" + field + "\": " + shown;
        }
    }
    // Reached only if kind holds a value outside the enumerators handled above.
    return {};
}

// Same sentence as message(), but a refusal key is handed to i18n::Text::of as a key instead of
// being translated here. Details that are not keys, and the other error kinds, use the plain
// string. The prefix has to stay identical to the one in message().
i18n::Text ActionError::text() const {
    if (kind != Kind::InvalidValue || !is_refusal_key(detail)) return i18n::Text(message());
    return i18n::Text::join({"action \"" + action + "\": field \"" + field + "\": ", i18n::Text::of(detail)}, "");
}

std::span<const ActionSpec> specs() { return kSpecs; }

// The result points into kSpecs, which has static lifetime, so it can be kept. parse_action also
// relies on this to turn the pointer back into a row number.
const ActionSpec* spec(std::string_view name) {
    for (const auto& s : kSpecs)
        if (s.name == name) return &s;
    return nullptr;
}

// Rendering from kSpecs means the model is offered the very rows that parse_action later checks
// against.
std::vector<json> tool_definitions() {
    std::vector<json> out;
    out.reserve(kSpecs.size());
    for (const auto& s : kSpecs) out.push_back(tools::schema::tool_definition(s.name, s.description, s.fields));
    return out;
}

// The phrase is stored as the detail of a WrongType error and completes `must be` in
// ActionError::message, so each one needs its article.
std::string_view expected_text(FieldKind kind) {
    switch (kind) {
        case K::String: return "a string";
        case K::Integer: return "an integer";
        case K::Number: return "a number";
        case K::StringList: return "an array of strings";
        case K::ObjectList: return "an array of objects";
        case K::OneOf: return "one of the listed strings";
    }
    return "a string";
}

// Takes no surrounding blanks: `KEEP` is read, ` keep` is not.
std::optional<SegmentMode> parse_segment_mode(std::string_view text) {
    if (utf8::iequals_ascii(text, "keep")) return SegmentMode::Keep;
    if (utf8::iequals_ascii(text, "remove")) return SegmentMode::Remove;
    return std::nullopt;
}

// ---- Fields ------------------------------------------------------------------------------

std::optional<std::string> Fields::string(std::string_view field) const {
    const json* v = member(object_, field);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A value of another type gives the same missing error as an absent one, because string() answers
// nothing for both. An empty string is a value and passes.
Result<std::string, ActionError> Fields::required_string(std::string_view field) const {
    if (auto s = string(field)) return std::move(*s);
    return err(ActionError::missing(spec_.name, field));
}

// Null or absent gives a missing error; anything else that does not fit a signed 64-bit integer
// gives an invalid one. A number stored as floating point, even 25.0, matches neither branch and
// ends in the second error.
Result<std::int64_t, ActionError> Fields::required_integer(std::string_view field) const {
    const json* v = member(object_, field);
    if (!v) return err(ActionError::missing(spec_.name, field));
    // This test must come first, since is_number_integer is true for unsigned values as well. A
    // literal such as 9223372036854775808 is stored unsigned and is one above the largest int64;
    // converted in the other branch it would turn negative, whereas here it falls through to the
    // error. A literal such as -1 is stored signed and takes the other branch.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    return err(invalid(field, "integer out of range"));
}

// Takes integers as well as fractions, so 25 and 23.976 both work as frame rates.
Result<double, ActionError> Fields::required_number(std::string_view field) const {
    const json* v = member(object_, field);
    if (!v || !v->is_number()) return err(ActionError::missing(spec_.name, field));
    return v->get<double>();
}

// Skips entries that are not strings and empty strings, and gives an empty list for an absent
// field. Counts taken from the result are thus of usable names: ["a.mp4", "", "b.mp4"] yields two.
std::vector<std::string> Fields::string_array(std::string_view field) const {
    std::vector<std::string> out;
    const json* v = member(object_, field);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
    return out;
}

// For callers that must tell an absent field from a present one, or read a type the other
// accessors do not cover. It shares their rule that null is absent.
const json* Fields::raw(std::string_view field) const { return member(object_, field); }

// Stamps the error with the name from the row, so parsers using it need not repeat their action's
// name.
ActionError Fields::invalid(std::string_view field, std::string_view message) const {
    return ActionError::invalid(spec_.name, field, message);
}

// Text goes through the timecode parser, a number is taken as seconds, so "00:01:30" and 90 mean
// the same bound. Other types, null included, give nothing and leave the error to the caller.
std::optional<Duration> segment_time(const json& value) {
    if (value.is_string()) return media::timecode::parse(value.get_ref<const std::string&>());
    if (value.is_number()) return ffmpeg::probe::duration_from_seconds(value.get<double>());
    return std::nullopt;
}

// ---- Kind parsers ------------------------------------------------------------------------

namespace {

using R = Result<Action, ActionError>;

// The required fields are tested again although parse_action has checked them, because the
// accessors return a Result that must be opened before its value is moved out.
R ffmpeg_action(const Fields& f) {
    FfmpegAction a;
    auto arguments = f.required_string("arguments");
    if (!arguments) return err(arguments.error());
    a.arguments = std::move(*arguments);
    a.input = f.string("input");
    auto output = f.required_string("output");
    if (!output) return err(output.error());
    a.output = std::move(*output);
    // The optional is set only for a list with at least one usable name, which keeps the promise
    // on FfmpegAction::batch. A batch of [""] is treated as no batch.
    if (auto batch = f.string_array("batch"); !batch.empty()) a.batch = std::move(batch);
    a.description = f.string("description");
    return Action{std::move(a)};
}

// Checks the mode, then the list, then each span, then the output; the first failure is the one
// reported. Nothing is returned half filled.
R edit_segments(const Fields& f) {
    EditSegments a;
    auto mode_text = f.string("mode");
    // An absent mode and a word that is neither of the two both become an empty optional here and
    // share the missing error below.
    auto mode = mode_text ? parse_segment_mode(*mode_text) : std::nullopt;
    if (!mode) return err(ActionError::missing("edit_segments", "mode"));
    a.mode = *mode;
    const json* segments = f.raw("segments");
    if (!segments || !segments->is_array()) return err(ActionError::missing("edit_segments", "segments"));
    // Both size limits are applied before any span is read, so an overlong list is refused as a
    // whole: 50 entries pass, 51 do not.
    if (segments->empty()) return err(f.invalid("segments", "at least one segment is needed"));
    if (segments->size() > 50) return err(f.invalid("segments", "at most 50 segments"));
    for (const json& e : *segments) {
        std::optional<Duration> start, end;
        // Members may be looked up only in an object. An entry of another type leaves both bounds
        // unset and gets the same error as one without `start`.
        if (e.is_object()) {
            if (auto s = e.find("start"); s != e.end()) start = segment_time(*s);
            if (auto s = e.find("end"); s != e.end()) end = segment_time(*s);
        }
        if (!start || !end)
            return err(f.invalid("segments",
                                 "each segment needs a start and an end, as HH:MM:SS(.mmm), MM:SS or seconds"));
        // Spans are kept in the order given; they are neither sorted nor joined here.
        a.spans.push_back({*start, *end});
    }
    auto output = f.required_string("output");
    if (!output) return err(output.error());
    a.output = std::move(*output);
    a.description = f.string("description");
    return Action{std::move(a)};
}

// Fields for the other mode are still checked when present: a concat carrying a size_percent of 5
// is refused even though the size concerns pip.
R assemble(const Fields& f) {
    Assemble a;
    // An absent mode becomes an empty string, which matches neither word and ends in the missing
    // error.
    const std::string mode = utf8::ascii_lower(f.string("mode").value_or(""));
    if (mode == "concat") a.mode = AssembleMode::Concat;
    else if (mode == "pip") a.mode = AssembleMode::Pip;
    else return err(ActionError::missing("assemble", "mode"));

    // The limits below apply to the list after empty names are dropped, so ["a.mp4", ""] counts as
    // one file and is refused in either mode.
    a.inputs = f.string_array("inputs");
    if (a.mode == AssembleMode::Pip) {
        if (a.inputs.size() != 2)
            return err(f.invalid("inputs", "picture-in-picture needs exactly two files: a background and an inset"));
    } else if (a.inputs.size() < 2) {
        return err(f.invalid("inputs", "at least two files are needed"));
    } else if (a.inputs.size() > 10) {
        return err(f.invalid("inputs", "at most 10 files"));
    }

    const std::string position = utf8::ascii_lower(f.string("position").value_or(""));
    // Pairs each word of kPositions with its enumerator; the error text below lists the words once
    // more.
    static constexpr std::pair<std::string_view, InsetPosition> kPos[]{
        {"top-left", InsetPosition::TopLeft},         {"top-right", InsetPosition::TopRight},
        {"bottom-left", InsetPosition::BottomLeft},   {"bottom-right", InsetPosition::BottomRight},
        {"center", InsetPosition::Center}};
    // Absent or empty leaves the default corner from Assemble in place. Any other text must match
    // a word, so a misspelling is an error and not a silent default.
    if (!position.empty()) {
        bool found = false;
        for (const auto& [word, p] : kPos)
            if (word == position) {
                a.position = p;
                found = true;
            }
        if (!found) return err(f.invalid("position", "one of top-left, top-right, bottom-left, bottom-right, center"));
    }

    // Asking for the raw field first keeps the default of 25 when it is absent; required_integer
    // alone would report it as missing.
    if (f.raw("size_percent")) {
        auto n = f.required_integer("size_percent");
        if (!n) return err(n.error());
        // The range check precedes the cast because uint8_t holds only 0 to 255: 266 would
        // otherwise wrap to 10 and look valid.
        if (*n < 10 || *n > 50) return err(f.invalid("size_percent", "between 10 and 50"));
        a.size_percent = static_cast<std::uint8_t>(*n);
    }

    const std::string audio = utf8::ascii_lower(f.string("audio").value_or(""));
    // `main` and an absent field need no assignment, since Main is the member's default.
    if (audio == "inset") a.audio = InsetAudio::Inset;
    else if (audio == "mix") a.audio = InsetAudio::Mix;
    else if (!audio.empty() && audio != "main") return err(f.invalid("audio", "one of main, inset, mix"));

    // 0 is accepted and equals leaving the field out, both giving a plain cut. Negative values are
    // refused before the cast to an unsigned type could turn them into huge ones.
    if (f.raw("transition_ms")) {
        auto n = f.required_integer("transition_ms");
        if (!n) return err(n.error());
        if (*n < 0 || *n > 10000) return err(f.invalid("transition_ms", "between 0 and 10000"));
        a.transition_ms = static_cast<std::uint32_t>(*n);
    }

    auto output = f.required_string("output");
    if (!output) return err(output.error());
    a.output = std::move(*output);
    a.description = f.string("description");
    return Action{std::move(a)};
}

// Each branch reads only the fields its command uses, so a stray `position` sent with `pause` is
// ignored.
R navigate(const Fields& f) {
    using PK = PlayerCommand::Kind;
    PlayerCommand c;
    const std::string command = utf8::ascii_lower(f.string("command").value_or(""));
    if (command == "pause") {
        c.kind = PK::Pause;
    } else if (command == "stop") {
        c.kind = PK::Stop;
    } else if (command == "seek") {
        auto text = f.required_string("position");
        // The kind is set once the position has been read, and any failure returns before an
        // action is built.
        if (!text) return err(text.error());
        auto at = media::timecode::parse(*text);
        if (!at) return err(f.invalid("position", "not a time code (HH:MM:SS or MM:SS)"));
        c.kind = PK::Seek;
        c.position = *at;
    } else if (command == "forward" || command == "rewind") {
        c.kind = command == "forward" ? PK::Forward : PK::Rewind;
        // The jump is optional: without it `seconds` stays unset, which the receiver can tell from
        // a jump of 0.
        if (const json* v = f.raw("offset_seconds"); v && v->is_number()) c.seconds = v->get<double>();
    } else if (command == "volume") {
        auto n = f.required_integer("volume_percent");
        if (!n) return err(n.error());
        c.kind = PK::Volume;
        // `number` serves both as a percentage and as a track index; the kind tells which, so read
        // it first.
        c.number = *n;
    } else if (command == "select_audio_track" || command == "select_subtitle_track") {
        // -1, the value that hides the subtitles, comes through required_integer as a signed value
        // and is stored unchanged.
        auto n = f.required_integer("track_index");
        if (!n) return err(n.error());
        c.kind = command == "select_audio_track" ? PK::SelectAudioTrack : PK::SelectSubtitleTrack;
        c.number = *n;
    } else {
        // Whatever no branch above has matched becomes Play. A command added to kPlayerCommands
        // needs its own branch, or it would start playback.
        c.kind = PK::Play;
    }
    return Action{c};
}

// The operation is read before the common fields, so a `merge` lacking its second file is reported
// for that even if the object has other faults. Members of SubtitleOperation that the operation
// does not use keep their defaults.
R subtitle_edit(const Fields& f) {
    using OK = SubtitleOperation::Kind;
    SubtitleEdit a;
    auto& op = a.operation;
    const std::string operation = utf8::ascii_lower(f.string("operation").value_or(""));
    if (operation == "shift") {
        auto n = f.required_integer("offset_ms");
        if (!n) return err(n.error());
        op.kind = OK::Shift;
        // The sign is kept: -1500 advances the subtitles by a second and a half.
        op.offset_ms = *n;
    } else if (operation == "change_fps") {
        // Both rates are needed before anything is stored; with one missing, the error names that
        // one.
        auto source = f.required_number("source_fps");
        if (!source) return err(source.error());
        auto target = f.required_number("target_fps");
        if (!target) return err(target.error());
        op.kind = OK::ChangeFps;
        op.source_fps = *source;
        op.target_fps = *target;
    } else if (operation == "convert") {
        auto format = f.required_string("target_format");
        if (!format) return err(format.error());
        op.kind = OK::Convert;
        // The format is carried as the text received; it is not compared with srt, ass or vtt at
        // this stage.
        op.target_format = std::move(*format);
    } else if (operation == "merge") {
        auto second = f.required_string("second_input");
        if (!second) return err(second.error());
        op.kind = OK::Merge;
        op.second_input = std::move(*second);
    } else {
        // The remaining operation, and also the default kind of SubtitleOperation. An operation
        // added to kOperations needs a branch above, or it would be taken for a re-encoding.
        op.kind = OK::Reencode;
        op.source_encoding = f.string("source_encoding");
        // target_encoding has no row in kSubtitleEdit, so parse_action has not checked its type.
        // It is read only when it is a string, and another type is passed over without an error.
        if (const json* v = f.raw("target_encoding"); v && v->is_string()) op.target_encoding = v->get<std::string>();
    }
    auto input = f.required_string("input");
    if (!input) return err(input.error());
    a.input = std::move(*input);
    a.output = f.string("output");
    a.description = f.string("description");
    return Action{std::move(a)};
}

// Both language tags are checked before the file name is read, so a bad language is reported ahead
// of other problems.
R translate_subtitles(const Fields& f) {
    TranslateSubtitles a;
    auto target = f.required_string("target_language");
    if (!target) return err(target.error());
    // Must run before the move on the next line, which leaves the local string without a
    // dependable value.
    if (!subtitles::translate::is_language_tag(*target)) return err(f.invalid("target_language", kLanguageMessage));
    a.target_language = std::move(*target);
    a.source_language = f.string("source_language");
    // An absent source language is allowed; one that is given must have the same form as the
    // target.
    if (a.source_language && !subtitles::translate::is_language_tag(*a.source_language))
        return err(f.invalid("source_language", kLanguageMessage));
    auto input = f.required_string("input");
    if (!input) return err(input.error());
    a.input = std::move(*input);
    a.output = f.string("output");
    a.description = f.string("description");
    return Action{std::move(a)};
}

}  // namespace

// Works in stages: find the action's row, check each field the row lists, then let the action's
// own parser read the values. The order matters, since the parsers count on present fields having
// the type their row declares.
Result<Action, ActionError> parse_action(const json& value) {
    if (!value.is_object()) return err(ActionError::not_an_action());
    auto it = value.find("action");
    // An `action` that is not a string counts as no action at all, which keeps it apart from a
    // well-formed but unknown name.
    if (it == value.end() || !it->is_string()) return err(ActionError::not_an_action());
    const auto& name = it->get_ref<const std::string&>();
    const ActionSpec* s = spec(name);
    if (!s) return err(ActionError::unknown(name));

    // Walks the table's rows and not the object's members, so members that have no row are not
    // refused here. Null fields go to the required test, never to the type check.
    for (const FieldSpec& row : s->fields) {
        const json* m = member(value, row.name);
        if (m) {
            if (!tools::schema::accepts(row, *m)) return err(ActionError::wrong_type(s->name, row.name, expected_text(row.kind)));
        } else if (row.required) {
            return err(ActionError::missing(s->name, row.name));
        }
    }

    // Fields stores references to the object and the row, so it must not outlive either; here it
    // ends with the call.
    const Fields f(value, *s);
    // spec() returned a pointer into kSpecs, so the subtraction gives the row number: 0 for
    // `ffmpeg`, 4 for `transcribe`, 10 for `app_command`. The numbers below are bound to the
    // table's order.
    switch (static_cast<std::size_t>(s - kSpecs.data())) {
        case 0: return ffmpeg_action(f);
        case 1: return edit_segments(f);
        case 2: return assemble(f);
        case 3: return navigate(f);
        case 4: return Action{Transcribe{f.string("language").value_or("auto")}};
        case 5: return subtitle_edit(f);
        case 6: return translate_subtitles(f);
        case 7: return Action{IncludeCompanions{f.string_array("files")}};
        case 8: return Action{RefreshDirectory{}};
        case 9: return Action{CaptureFrame{}};
        // Row 10, and the place where a newly appended row would land until it gets its own case.
        default: {
            // Receives the whole object and not the Fields view, because that parser inspects the
            // names of all its members, including those without a row.
            auto command = app_actions::parse(value);
            if (!command) return err(command.error());
            return Action{std::move(*command)};
        }
    }
}

}  // namespace cw::chat::actions
