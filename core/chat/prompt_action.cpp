// The sections of the prompt's ACTIONS part: each action's fields, guidance and worked
// example built from the loaded video.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/chat/app_actions.h"
#include "core/chat/prompt.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/json_strict.h"
#include "core/media/extensions.h"
#include "core/utf8.h"

namespace cw::chat::prompt {

namespace {

using actions::ActionKind;
using actions::FieldKind;
using actions::FieldSpec;
using nlohmann::json;

// Each row pairs an action name with extra advice, which action() prints only under the section
// whose spec.name is equal to it. A misspelt name raises no error: its text just never reaches the
// prompt. Names without a row, such as subtitle_edit, get no guidance line. Every text must stay
// free of line feeds, since it is printed as one indented line.
constexpr std::pair<std::string_view, std::string_view> kGuidance[] = {
    {"ffmpeg",
     "Name outputs after the source with a descriptive suffix (_cut, _compressed, _audio…). For a screenshot use -ss "
     "at the playback position, -frames:v 1 and a .jpg or .png output. For the same job on several files of the folder "
     "(\"compresse toutes les vidéos du dossier\"), write ONE action with \"batch\" holding the file names or a simple "
     "pattern (*.mp4) and an \"output\" holding {name}, the entry's name without its extension, instead of one action "
     "per file."},
    {"edit_segments",
     "Use it to remove or keep SEVERAL passages in one output (\"coupe les blancs\", \"enlève le passage où il parle de "
     "X\", \"garde 0:10-0:30 et 1:00-1:20\"). Measure first (analyze silences, read_transcript): never guess the "
     "instants. To cut a sentence out of the speech, or to remove hesitations (\"euh\", \"um\"), read_transcript "
     "first, then edit_segments with the spans to keep; keep a short margin (about 0.2 s) before and after a removed "
     "sentence so no word is clipped. The output is re-encoded, frame accurate; only the first video and audio tracks "
     "are kept, subtitles and other tracks are dropped: tell the user."},
    {"assemble",
     "Use it for several files (one after another, an intro/outro, a picture inside the picture): the assemble action, "
     "never a hand-written -filter_complex graph."},
    {"vlc_navigate", "\"Forward/rewind a bit\" means 10 to 30 seconds."},
    {"transcribe",
     "Use it for any request for subtitles from the audio (\"generate subtitles\", \"sous-titre cette vidéo\", \"what "
     "is being said\"): Whisper turns the audio INTO subtitles; never answer that ffmpeg cannot. Give the language code "
     "when it is obvious, otherwise \"auto\"."},
    {"translate_subtitles",
     "Use it to translate a subtitle file: the translate_subtitles action; never translate a file in your reply."},
    {"capture_frame",
     "Use it whenever the user wants you to LOOK at the picture (\"regarde la vidéo\", \"what is on screen\", \"is the "
     "image blurry\"): write one short sentence then this block, nothing more; the frame comes back to you in a second "
     "turn. An ffmpeg screenshot only writes a file, you would not see it."},
    {"app_command",
     "Use it when the user asks to change the program itself (\"passe en thème sombre\", \"switch to Claude\", \"open "
     "my Videos folder\"). API keys are never set by a command: the user types them in the settings."},
};

// The text states what the user is promised for each kind, so it has to change together with the
// way that kind is run. A kind without a case falls through to the empty text and leaves a bare
// "Safety:" line in the prompt.
std::string_view safety_text(ActionKind kind) {
    switch (kind) {
    case ActionKind::Immediate: return "reads or shows only; runs at once.";
    case ActionKind::Card:
        return "writes a NEW file in the video's folder; the user sees it on an action card, and no file is ever "
               "overwritten or deleted without their confirmation.";
    case ActionKind::AppCommand: return "changes a setting or the view of the program, never a file nor an API key; runs at once.";
    }
    return "";
}

// Nested objects show their field names but not their kinds: nested fields start and end give:
// array of objects {"start", "end"}. Choices are written without quotes, as in: one of concat,
// other.
std::string kind_text(const FieldSpec& f) {
    switch (f.kind) {
    case FieldKind::String: return "string";
    case FieldKind::Integer: return "integer";
    case FieldKind::Number: return "number";
    case FieldKind::StringList: return "array of strings";
    case FieldKind::ObjectList: {
        std::string out = "array of objects {";
        for (std::size_t i = 0; i < f.nested.size(); ++i)
            out += fmt::format("{}\"{}\"", i ? ", " : "", f.nested[i].name);
        return out + "}";
    }
    case FieldKind::OneOf: {
        std::string out = "one of ";
        for (std::size_t i = 0; i < f.choices.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", f.choices[i]);
        return out;
    }
    }
    return "";
}

// The line feed is added here and nowhere else in this part. The text itself is not escaped, so a
// line feed inside it would split the prompt line.
void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

// Folds ASCII letters only, which is enough to compare file endings; accented letters keep their
// case.
std::string lower(std::string_view s) { return utf8::ascii_lower(s); }

// The names derived once from the loaded video.
struct Names {
    // ext has no leading dot, and position and later are already formatted as time text, so the
    // examples can paste all of them in directly.
    std::string name, stem, ext, position, later;
};

// Cuts at the last dot: "talk.part1.mkv" gives "talk.part1". A name with no dot, or whose only dot
// is the first character (".mkv"), is returned whole, so the stem is empty only for an empty name.
std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

Names names_of(const VideoContext& v) {
    Names n;
    n.name = v.metadata.file_name();
    n.stem = stem_of(n.name);
    // The source's own extension is reused, in its original letter case, only when ffmpeg may
    // write that format; otherwise the example outputs end in mp4. This keeps the examples from
    // showing an output name whose format is not allowed.
    n.ext = ffmpeg::allow::formats::output_format(n.name) ? n.name.substr(n.name.rfind('.') + 1) : "mp4";
    n.position = time_text(v.position);
    // The comparison is made before the addition because adding 60 seconds near the largest value
    // would overflow a signed count. A position of 90 s gives "00:01:30" and later "00:02:30";
    // beyond the limit, later stays at the largest time.
    const auto limit = Time::max() - std::chrono::seconds(60);
    n.later = time_text(v.position > limit ? Time::max() : v.position + std::chrono::seconds(60));
    return n;
}

// Takes the first included companion that is both an allowed input and known as video or audio, so
// a subtitle or a picture is passed over. Without one, the example uses an invented name:
// "talk.mkv" gives "talk_part2.mkv", which need not exist in the folder.
std::string second_input(const VideoContext& v, const Names& n) {
    for (const auto& c : v.included_companions) {
        const auto ext = ffmpeg::allow::formats::extension(c);
        const auto* row = media::extensions::lookup(c);
        if (ext && ffmpeg::allow::formats::is_input_extension(*ext) && row &&
            (row->kind == media::MediaKind::Video || row->kind == media::MediaKind::Audio))
            return c;
    }
    return n.stem + "_part2." + n.ext;
}

// The order of the companions decides, not the order of the endings. Endings must be given in
// lower case, since they are compared with the lowered name, while the file name is returned in
// its own case.
std::string subtitle_file(const VideoContext& v, const Names& n, std::initializer_list<std::string_view> endings) {
    for (const auto& c : v.included_companions) {
        const auto l = lower(c);
        for (auto e : endings)
            if (l.ends_with(e)) return c;
    }
    return n.stem + ".srt";
}

// The characters JSON leaves as they are but a reader may take for a line break.
std::string without_line_breaks(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto at = pos;
        // step moves pos past what it read, and the loop relies on this to finish, for ill-formed
        // bytes too. Those come out as U+FFFD; ordinary characters are copied as their original
        // bytes between at and pos.
        const std::optional<char32_t> step = utf8::step(text, pos);
        const char32_t cp = step.value_or(U'\uFFFD');
        if (!step) out += "\uFFFD";
        else if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
        else out.append(text, at, pos - at);
    }
    return out;
}

}  // namespace

// The pairs come as a vector because a json object sorts its keys: this way "action" stays first,
// as the caller wrote it. Inside nested objects the sorting still applies, so a segment is written
// with "end" before "start".
std::string block(const std::vector<std::pair<std::string, json>>& pairs) {
    std::string out = "{";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ',';
        out += json_strict::dump(json(pairs[i].first));
        out += ':';
        out += json_strict::dump(pairs[i].second);
    }
    return without_line_breaks(out + "}");
}

std::vector<std::string> examples(std::string_view action, const VideoContext& v) {
    const auto n = names_of(v);
    using Pairs = std::vector<std::pair<std::string, json>>;
    const auto one = [](Pairs pairs) { return std::vector<std::string>{block(pairs)}; };
    // For "talk.mkv" at 90 s the arguments are -ss 00:01:30 -i "talk.mkv" -t 60 -c copy. The
    // output name is left out of them and goes in its own field, which shows the model where it
    // belongs.
    if (action == "ffmpeg")
        return one({{"action", "ffmpeg"},
                    {"arguments", fmt::format("-ss {} -i \"{}\" -t 60 -c copy", n.position, n.name)},
                    {"input", n.name},
                    {"output", n.stem + "_cut." + n.ext},
                    {"description", "Cut one minute from the current position"}});
    // The two instants are fixed sample values, not measurements of the loaded video.
    if (action == "edit_segments")
        return one({{"action", "edit_segments"},
                    {"mode", "remove"},
                    {"segments", json::array({json{{"start", "00:00:05.200"}, {"end", "00:00:07.900"}}})},
                    {"output", n.stem + "_edited." + n.ext},
                    {"description", "Remove the silence measured at 5.2 s"}});
    if (action == "assemble")
        return one({{"action", "assemble"},
                    {"mode", "concat"},
                    {"inputs", json::array({n.name, second_input(v, n)})},
                    {"output", n.stem + "_joined." + n.ext},
                    {"description", "Join two videos one after another"}});
    if (action == "vlc_navigate")
        return one({{"action", "vlc_navigate"}, {"command", "seek"}, {"position", n.later}});
    if (action == "transcribe") return one({{"action", "transcribe"}, {"language", "auto"}});
    // A negative offset moves the subtitles earlier, so -2000 ms matches the two seconds of the
    // description.
    if (action == "subtitle_edit")
        return one({{"action", "subtitle_edit"},
                    {"operation", "shift"},
                    {"input", subtitle_file(v, n, {".srt", ".ass", ".vtt"})},
                    {"offset_ms", -2000},
                    {"description", "Show the subtitles 2 seconds earlier"}});
    if (action == "translate_subtitles")
        return one({{"action", "translate_subtitles"},
                    {"input", subtitle_file(v, n, {".srt", ".ass", ".vtt", ".ssa"})},
                    {"target_language", "fr"},
                    {"description", "Translate the subtitles"}});
    // Real pending names are needed here, so without any there is no example at all rather than
    // one with an empty list. At most two names are shown, however many are pending.
    if (action == "include_companions") {
        if (v.pending_files.empty()) return {};
        json files = json::array();
        for (std::size_t i = 0; i < v.pending_files.size() && i < 2; ++i) files.push_back(v.pending_files[i]);
        return one({{"action", "include_companions"}, {"files", files}});
    }
    if (action == "refresh_directory") return one({{"action", "refresh_directory"}});
    if (action == "capture_frame") return one({{"action", "capture_frame"}});
    if (action == "app_command")
        return one({{"action", "app_command"}, {"command", "set_theme"}, {"value", "dark"}});
    // A name with no example above gives an empty list, and action() then prints no json fence.
    return {};
}

// Appends to out and starts with an empty line, which separates this section from the one before.
void action(std::string& out, const actions::ActionSpec& spec, const VideoContext* video) {
    line(out, "");
    line(out, fmt::format("\"{}\": {}", spec.name, spec.description));
    line(out, fmt::format("  Safety: {}", safety_text(spec.kind)));
    if (spec.fields.empty()) {
        line(out, "  Fields: none.");
    } else {
        line(out, "  Fields:");
        for (const auto& f : spec.fields)
            line(out, fmt::format("    \"{}\" ({}, {}): {}", f.name, kind_text(f), f.required ? "required" : "optional",
                                  f.description));
    }
    // The value of this action's command field is explained by the program's own command table, so
    // a command added there shows up in the prompt without a change here.
    if (spec.name == "app_command") {
        line(out, "  Commands:");
        for (const auto& c : app_actions::commands()) line(out, fmt::format("    {}: {}.", c.name, c.description));
    }
    for (const auto& [name, guidance] : kGuidance)
        if (name == spec.name) line(out, fmt::format("  {}", guidance));
    if (!video) return;
    // Each example sits alone between its fences; block() keeps it on one line, so the two-space
    // indent before it covers the whole example.
    for (const auto& b : examples(spec.name, *video)) {
        line(out, "  ```json");
        line(out, "  " + b);
        line(out, "  ```");
    }
}

}  // namespace cw::chat::prompt
