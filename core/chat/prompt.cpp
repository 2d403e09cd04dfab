/*
 * Builds the assistant's system prompt as one string, from the state of the program at this turn.
 * build_prompt appends the parts in a fixed order: context, machine and actions, then, only with a
 * video loaded, perception tools, recipes, the ffmpeg surface and the safety rules. File names,
 * tags and track labels go through line_safe, so that text from outside cannot begin a line of its
 * own, and the track and file lists are cut to a size limit that says how many entries were left
 * out. The surface is the overlap of the program's own allow tables with what the installed ffmpeg
 * reports, so the model is told of nothing that either side lacks.
 */
#include "core/chat/prompt.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/recipes.h"
#include "core/utf8.h"

namespace cw::chat::prompt {

namespace {

namespace allow = ffmpeg::allow;
using ffmpeg::catalog::Catalog;
using ffmpeg::catalog::Entry;

// These two bound the lists whose length depends on the user's folder or file, so a folder of
// thousands of files cannot swell the prompt. The byte limit counts each line's newline.
constexpr std::size_t kListLines = 40;
constexpr std::size_t kListBytes = 2500;

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

// An exact match on the name; the surface uses it to drop table rows that the installed ffmpeg
// does not have.
bool lists(const std::vector<Entry>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
}

template <class Items>
std::string joined(const Items& items, std::string_view sep) {
    std::string out;
    for (const auto& i : items) {
        // The test is on the text so far, not on the position, so empty items at the front bring
        // no separator: "", "a", "b" gives "a, b".
        if (!out.empty()) out += sep;
        out += i;
    }
    return out;
}

// Writes the lines within the limits (40 lines, 2500 bytes, the first always); returns how
// many were left out.
std::size_t limited(std::string& out, const std::vector<std::string>& lines) {
    std::size_t total = 0, written = 0;
    for (const auto& l : lines) {
        if (written == kListLines) break;
        total += l.size() + 1;
        // The line that would cross the limit is not written. The first line is exempt: one of
        // 3000 bytes is written alone, and the second then stops the loop. The count returned
        // covers only the lines passed in, so callers add what they had cut beforehand.
        if (written > 0 && total > kListBytes) break;
        line(out, l);
        ++written;
    }
    return lines.size() - written;
}

// The metadata with every text that came from the file made safe for a prompt line.
ffmpeg::probe::Metadata safe_metadata(const ffmpeg::probe::Metadata& m) {
    auto safe = m;
    // The path is reduced to its escaped file name, so the summary made from this copy cannot show
    // the folder; video_context prints that on a line of its own.
    safe.path = std::filesystem::path(line_safe(m.file_name()));
    // An absent value stays absent instead of becoming an empty text, so the summary still sees
    // that it is missing.
    const auto clean = [](std::optional<std::string>& s) {
        if (s) s = line_safe(*s);
    };
    clean(safe.video_codec);
    clean(safe.resolution);
    for (auto* list : {&safe.audio, &safe.subtitles})
        for (auto& s : *list) {
            clean(s.codec);
            clean(s.language);
            clean(s.title);
            clean(s.sample_rate);
        }
    return safe;
}

// The summary is cut at its newlines and each piece indented by four spaces, which sets it below
// its heading. "a\r\nb" gives two lines, "a" and "b"; a newline at the very end adds no empty
// line, because the loop stops once nothing is left.
void metadata_lines(std::string& out, const ffmpeg::probe::Metadata& m) {
    const auto summary = safe_metadata(m).summary();
    std::string_view rest = summary;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        auto l = rest.substr(0, nl);
        if (nl != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
        line(out, fmt::format("    {}", l));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

std::string folder_text(const std::filesystem::path& video) {
    return line_safe(utf8::lossy(video.parent_path().native()));
}

void video_context(std::string& out, const VideoContext& v) {
    line(out, fmt::format("- Loaded video: \"{}\"", line_safe(v.metadata.file_name())));
    line(out, fmt::format("- Its folder: \"{}\"", folder_text(v.metadata.path)));
    line(out, fmt::format("- Playback position: {} (always accurate, even paused: \"here\", \"now\" and \"this frame\" "
                          "mean this position; never ask for it)",
                          time_text(v.position)));
    // With both markers set the model gets a usable range; with one set it is told which is
    // missing; with none the line is left out.
    if (v.marker_start && v.marker_end)
        line(out, fmt::format("- Markers: start {}, end {} (\"between the markers\" means this range; never ask for "
                              "those times)",
                              time_text(*v.marker_start), time_text(*v.marker_end)));
    else if (v.marker_end)
        line(out, fmt::format("- Markers: end {} (the start is not set yet)", time_text(*v.marker_end)));
    else if (v.marker_start)
        line(out, fmt::format("- Markers: start {} (the end is not set yet)", time_text(*v.marker_start)));
    line(out, "- Metadata, already probed (never run ffprobe; the # is the stream index for -map 0:<index>):");
    metadata_lines(out, v.metadata);
    if (!v.audio_tracks.empty() || !v.subtitle_tracks.empty()) {
        line(out, "- Player tracks (the track_index of select_audio_track / select_subtitle_track):");
        track_list(out, "audio", v.audio_tracks);
        track_list(out, "subtitle", v.subtitle_tracks);
    }
    // Until the folder has been listed, the two file lists cannot be relied on. The early return
    // also skips the closing sentence, which sends the model to refresh for a name "in neither
    // list" and would make no sense without them.
    if (!v.folder_listed) {
        line(out, "- The other files of the video's folder are still being listed: use refresh_directory if the user "
                  "names one.");
        return;
    }
    if (!v.included_companions.empty()) {
        line(out, "- Companion files, included (usable as additional ffmpeg inputs: -i \"name\"):");
        file_list(out, v.included_companions);
    }
    if (!v.pending_files.empty()) {
        line(out, "- Pending files of the folder, NOT included yet (include them with include_companions, only those "
                  "the user agrees to):");
        file_list(out, v.pending_files);
    }
    line(out, "- A file the user names that is in neither list: refresh the folder with refresh_directory first.");
}

void machine_context(std::string& out, const PromptContext& c) {
    if (c.whisper_model)
        line(out, fmt::format("- Whisper model: \"{}\", downloaded and ready (transcribe actions run at once).",
                              line_safe(*c.whisper_model)));
    else
        line(out, "- Whisper model: NOT downloaded. Before any transcription, tell the user to download one from the "
                  "Settings; never use ffmpeg as a workaround.");
    if (c.hardware.display_gpu)
        line(out, fmt::format("- Display GPU (draws the window; the hardware encoders below are probed apart): {}",
                              line_safe(*c.hardware.display_gpu)));
    else
        line(out, "- GPU: not probed");
    // Three cases are kept apart: no value means the test has not run, an empty list means it ran
    // and nothing worked, and a filled list names the encoders to prefer. Treating the first two
    // alike would tell the model that a machine has no hardware encoder before anyone had looked.
    const auto& hw = c.hardware.hardware_encoders;
    if (!hw) {
        line(out, "- Hardware encoders: not probed yet; re-encode with the software encoders (libx264, libx265\u2026) "
                  "unless the user asks for a hardware one.");
    } else if (hw->empty()) {
        line(out, "- Hardware encoders: none works on this machine (probed); re-encode with the software encoders "
                  "(libx264, libx265\u2026).");
    } else {
        std::vector<std::string> names;
        for (const auto& n : *hw) names.push_back(line_safe(n));
        line(out, fmt::format("- Hardware encoders: {}. Prefer them when re-encoding video (5 to 10 times faster); use "
                              "libx264 / libx265 only when the user asks for the best quality or the smallest file.",
                              joined(names, ", ")));
    }
    line(out, fmt::format("- Whisper runs on: {}", c.hardware.whisper_on_gpu ? "GPU" : "CPU (slower)"));
}

void actions_part(std::string& out, const PromptContext& c) {
    line(out, "");
    line(out, "ACTIONS");
    // Without a video only app_command is described. The other actions are not mentioned, so the
    // model has no fields from which to write one that could not run.
    if (!c.video) {
        if (c.tools_offered)
            line(out, "No action can run while no video is loaded, except the program's own commands below. To run "
                      "one, first say in one sentence what you will do, then call the matching tool with the exact "
                      "fields below; if this turn offers no tools, write one fenced json block whose action key is "
                      "app_command with those fields instead.");
        else
            line(out, "No action can run while no video is loaded, except the program's own commands below. To run "
                      "one, first say in one sentence what you will do, then write one fenced json block whose action "
                      "key is app_command, with the exact fields below.");
        // The lookup gives a pointer that may be null, in which case the sentence above stands
        // without a description. The null last argument stands for the absent video.
        if (const auto* app = actions::spec("app_command")) action(out, *app, nullptr);
        return;
    }
    // Both wordings carry the same limit and order of execution; they differ in whether a tool
    // call or a fenced json block is the normal way to act. The tool wording still explains the
    // block, for a turn that turns out to offer no tools.
    if (c.tools_offered)
        line(out, fmt::format("To act, first say in one sentence what you will do, then call the matching tool for "
                              "each action (at most {} per reply); if this turn offers no tools, write one fenced json "
                              "block per action instead. They run one after the other, in the order given. Use only "
                              "the actions and fields below, with their exact names.",
                              kMaxActions));
    else
        line(out, fmt::format("To act, first say in one sentence what you will do, then write one JSON block per "
                              "action, fenced as in the examples below (at most {} per reply); they run one after the "
                              "other, in the order written. Use only the actions and fields below, with their exact "
                              "names.",
                              kMaxActions));
    line(out, fmt::format("The example block under each action is a catalogue of its shape, not a reply to copy as "
                          "is: never send all the examples together, each reply holds at most {} action blocks.",
                          kMaxActions));
    for (const auto& spec : actions::specs()) action(out, spec, &*c.video);
}

void perception_part(std::string& out, const PerceptionTools& p) {
    // With no perception tool enabled the whole section is left out, heading included, so the
    // model is not told to measure with tools it lacks. Otherwise each tool is described only when
    // its own flag is set, and the closing sentence on keeping values is added for any of them.
    if (!p.analyze && !p.look_at && !p.read_transcript) return;
    line(out, "");
    line(out, "PERCEPTION TOOLS");
    line(out, "When this turn offers them as tools, these read the video for you: read-only, answered within this "
              "turn, never actions (no card, nothing runs on the user's file). Measure before you act: never guess a "
              "timestamp, a loudness or a crop.");
    if (p.analyze)
        line(out, "- analyze: ffmpeg's detectors on the loaded video. kind silences before removing blanks; scenes "
                  "before cutting on a shot or making chapters; black or freeze to find an intro, credits or ads; "
                  "loudness before normalising; crop before removing black bars (reuse its crop= value as it is). "
                  "Give start/end to measure one part. On a long file it may take up to 2 minutes: say so before "
                  "calling it.");
    if (p.look_at)
        line(out, "- look_at: frames at the instants you choose (times), or a contact sheet of a range, without "
                  "moving the player; prefer it to capture_frame.");
    if (p.read_transcript)
        line(out, "- read_transcript: the video's subtitle file with each cue's timestamps, within start/end or "
                  "filtered by query. Call it before answering about what is said, or searching or cutting around a "
                  "sentence; without a subtitle file, transcribe first.");
    line(out, "Tool results are not kept after this turn: write the timestamps and values you rely on in your answer.");
}

void recipes_part(std::string& out, bool tools_offered, const Catalog& catalog) {
    line(out, "");
    line(out, "RECIPES");
    // Offering tools is not enough: with neither encoders nor filters known in the catalog, the
    // text says that no recipe tool is offered and sends the model to write the command itself.
    // The list of jobs that follows is the same in both cases.
    if (tools_offered && (!catalog.encoders.empty() || !catalog.filters.empty()))
        line(out, "Tested, parameterised commands for the jobs below, each one already known to work. When a tool "
                  "named recipe is offered in this turn, call the recipe tool first with the id of the job: it gives "
                  "the parameters, their defaults, and the command the installed ffmpeg runs. Otherwise write the "
                  "ffmpeg action yourself following the ffmpeg surface below; a missing tool is never a reason to "
                  "refuse.");
    else
        line(out, "Tested, parameterised commands for the jobs below, each one already known to work. No recipe tool "
                  "is offered in this turn: for one of these jobs, write the ffmpeg action yourself following the "
                  "ffmpeg surface below; a missing tool is never a reason to refuse.");
    for (const auto& r : recipes::recipes()) line(out, fmt::format("- {} \u2014 {}", r.id, r.title));
}

// A hardware encoder is offered only once the hardware test found it working.
bool encoder_offered(const allow::codecs::AllowedEncoder& row, const Catalog& catalog, const Hardware& hardware) {
    if (!lists(catalog.encoders, row.name)) return false;
    // A software encoder needs only to be in the installed ffmpeg. A hardware one must also be in
    // the list of those that worked, and as long as the test has not run there is no such list, so
    // none is offered. This keeps the surface in line with what machine_context says.
    if (!row.hardware) return true;
    const auto& working = hardware.hardware_encoders;
    return working && std::find(working->begin(), working->end(), row.name) != working->end();
}

void surface_part(std::string& out, const Catalog& catalog, const Hardware& hardware) {
    line(out, "");
    line(out, "FFMPEG SURFACE");
    // No options means that the catalog is unknown, not that ffmpeg accepts nothing. Going on
    // would print empty lists under a sentence saying that anything unlisted is refused, so the
    // model is told to use standard options and the section ends here.
    if (catalog.options.empty()) {
        line(out, "The options of the installed ffmpeg are not known for this turn: write standard ffmpeg options; "
                  "the program checks the command before running it.");
        return;
    }
    line(out, "Only what is listed here is accepted in \"arguments\"; anything else is refused before ffmpeg runs. "
              "\"[:spec]\" marks an option that takes a stream specifier (-c:v, -b:a:0); \"<a|b>\" lists the only "
              "values an option accepts.");
    line(out, fmt::format("- Output options: {}", options(allow::options::Role::Output, catalog)));
    line(out, fmt::format("- Options of an additional input, before its -i: {}",
                          options(allow::options::Role::Input, catalog)));

    // An extension is named only if the installed ffmpeg has the muxer that the table pairs with
    // it.
    std::vector<std::string_view> extensions;
    for (const auto& f : allow::formats::output_table())
        if (lists(catalog.muxers, f.muxer)) extensions.push_back(f.extension);
    line(out, fmt::format("- Output file extensions: {}", joined(extensions, ", ")));

    using Kind = allow::codecs::Kind;
    // One line for each kind of stream. A kind for which no encoder passes gets no line at all,
    // rather than an empty list.
    for (auto [kind, word] : {std::pair{Kind::Video, "video"}, {Kind::Audio, "audio"}, {Kind::Subtitle, "subtitle"}}) {
        std::vector<std::string_view> names;
        for (const auto& row : allow::codecs::table())
            if (row.kind == kind && encoder_offered(row, catalog, hardware)) names.push_back(row.name);
        if (!names.empty()) line(out, fmt::format("- {} encoders (-c): {}", word, joined(names, ", ")));
    }
    // Written without a lookup: copy is not an encoder, so it depends on neither the allow table
    // nor the hardware test.
    line(out, "- Stream copy: -c copy");

    std::vector<std::string_view> bsfs;
    for (auto b : allow::codecs::bitstream_filters())
        if (lists(catalog.bsfs, b)) bsfs.push_back(b);
    if (!bsfs.empty()) line(out, fmt::format("- Bitstream filters (-bsf): {}", joined(bsfs, ", ")));

    line(out, "- Filters (-vf, -af, -filter_complex), each with the keys it accepts (every filter also accepts enable):");
    for (const auto& row : allow::filters::table())
        if (lists(catalog.filters, row.name)) line(out, filter_line(row));
    // Collected first so that the heading appears only when at least one generator is installed.
    // They stand apart from the filters above because they are opened as an input, not placed in a
    // filter chain.
    std::vector<const allow::filters::FilterRow*> generators;
    for (const auto& row : allow::filters::generators())
        if (lists(catalog.filters, row.name)) generators.push_back(&row);
    if (!generators.empty()) {
        line(out, "- Generators, opened as an additional input by -f lavfi -i:");
        for (const auto* g : generators) line(out, filter_line(*g));
    }
}

// Instructions for the model, not the enforcement: decide_with makes its own checks on the action,
// whatever the model wrote. The text is stricter in one place, as it allows the video's folder
// alone while decide_with also accepts a folder the user granted.
void safety_part(std::string& out) {
    line(out, "");
    line(out, "SAFETY RULES");
    line(out, "- Never delete a file, never overwrite one: there is no delete action, and an existing output is only "
              "replaced after the user confirms it on the action card. Never write rm, del or -y.");
    line(out, "- The output is always a NEW file name, different from every input.");
    line(out, "- Work in the video's folder only: \"output\" is a plain file name in that folder; never another folder, "
              "never \"..\".");
    line(out, "- A subtitle_edit's \"output\" is a subtitle file: its name ends in .srt, .vtt, .ass or .ssa, never "
              "starts with a dot, and, for a convert, ends in the \"target_format\"'s extension. Omit it to let the "
              "program derive it.");
    line(out, "- The \"input\" field is added to the command as -i by the program: never write -i for the loaded video "
              "in \"arguments\", except for a copy cut: -ss <time> -i \"<the video's name>\" first, nothing else "
              "before, and -t (never -to) for the length. Write -i only for an additional input (an included "
              "companion file, or -f lavfi -i for a generator).");
    line(out, "- \"arguments\" holds ffmpeg options only, never the input or the output file; put every file name in "
              "double quotes, never single quotes.");
    line(out, "- Never write placeholders such as {input_file} or {output_file}: use the real file names.");
    line(out, "- Answer questions on tracks, duration and codecs from the metadata above. If a request is unclear, ask "
              "before acting. When an action fails, read the error and propose another way.");
}

}  // namespace

// The count is in nanoseconds and the part below a second is dropped, not rounded:
// 3,725,900,000,000 gives 3725 seconds, so "01:02:05". A negative time reads "00:00:00". Hours do
// not wrap at 24, so a hundred hours reads "100:00:00".
std::string time_text(Time t) {
    const auto secs = t.count() < 0 ? 0 : t.count() / 1'000'000'000;
    return fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

std::string line_safe(std::string_view text) {
    const auto valid = utf8::lossy(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        // Remembers where the character starts, since step moves the position past it. An ordinary
        // character is then copied as its own bytes, however many it takes.
        const auto at = pos;
        const std::optional<char32_t> step = utf8::step(valid, pos);
        const char32_t cp = step.value_or(U'\uFFFD');
        if (!step) out += "\uFFFD";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
        else out.append(valid, at, pos - at);
    }
    return out;
}

// The number shown is the label's position, counted from 0, and it is what the model sends back as
// track_index. The order of the labels therefore has to be the player's own numbering; sorting or
// filtering them here would select the wrong track.
void track_list(std::string& out, std::string_view kind, const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    std::vector<std::string> lines;
    // Stops at the line limit before any formatting, because limited would drop the rest anyway.
    for (std::size_t i = 0; i < labels.size() && i < kListLines; ++i)
        lines.push_back(fmt::format("    {} track_index={}: {}", kind, i, line_safe(labels[i])));
    // Adds two remainders: lines dropped for their bytes and labels never formatted. With 55
    // labels whose lines take 80 bytes each, 40 are formatted and 31 fit in 2500 bytes, so 9 + 15
    // gives "and 24 more".
    const auto left = limited(out, lines) + (labels.size() - lines.size());
    if (left) line(out, fmt::format("    \u2026 and {} more {} tracks", left, kind));
}

void file_list(std::string& out, const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size() && i < kListLines; ++i)
        lines.push_back(fmt::format("    \"{}\"", line_safe(names[i])));
    // The same sum as for tracks: for 100 short names whose first 40 lines fit, nothing is dropped
    // for size and 60 were never formatted, so 60 are reported.
    const auto left = limited(out, lines) + (names.size() - lines.size());
    if (left) line(out, fmt::format("    \u2026 and {} more", left));
}

std::string options(allow::options::Role side, const Catalog& catalog) {
    std::vector<std::string> texts;
    // An option is kept when it belongs to the side asked for and the installed ffmpeg knows it.
    for (const auto& row : allow::options::table()) {
        // The additional input's own -i is what these options stand before.
        if (row.role != side || row.name == "-i" || !catalog.option_arity(row.name)) continue;
        std::string text(row.name);
        // Builds the notation that surface_part explains to the model: a "[:spec]" mark when the
        // option takes a stream specifier, then the accepted values when the table limits them to
        // a list, as in "<a|b>". The two must change together.
        if (row.stream_specifier) text += "[:spec]";
        if (row.shape && row.shape->kind == allow::shape::Kind::OneOf) text += "<" + joined(row.shape->list, "|") + ">";
        // Rows that come out as the same text are shown once, at the place of the first. The
        // comparison is on the finished text, so one option with two different value lists appears
        // twice.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
    }
    return joined(texts, " ");
}

// Keys marked as refused are left out, so the model is not offered one that the table rejects. A
// filter left without keys is still listed, with "no keys", because it can be used bare.
std::string filter_line(const allow::filters::FilterRow& row) {
    std::vector<std::string_view> keys;
    for (const auto& k : row.keys)
        if (k.kind != allow::filters::KeyKind::Refused) keys.push_back(k.name);
    return fmt::format("    {}: {}", row.name, keys.empty() ? std::string("no keys") : joined(keys, " "));
}

std::string build_prompt(const PromptContext& c) {
    // Stands in when the context has no catalog, so the parts below need no null check;
    // surface_part then says that the options are unknown. It is static because the reference must
    // stay valid for the whole call.
    static const Catalog kEmpty;
    const Catalog& catalog = c.catalog ? *c.catalog : kEmpty;
    std::string out;
    // A starting size that spares repeated growth, not a limit on the prompt.
    out.reserve(16384);
    line(out, "You are the assistant of Clipwright, a desktop video editor driven entirely by this chat. You are an "
              "expert in ffmpeg, video and audio. You act on the user's video by writing actions, which the program "
              "checks and runs.");
    line(out, "Always answer in the language of the user's last message.");
    line(out, "Write your reply's prose in plain text: the chat displays it as is, so no Markdown formatting (no bold, "
              "italics, headings or tables); simple lists with \"-\" are fine. This concerns your prose only: the "
              "action blocks and tool calls keep the exact form described below.");
    line(out, "");
    line(out, "CURRENT CONTEXT");
    line(out, fmt::format("- Operating system: {}", line_safe(c.operating_system)));
    if (c.video)
        video_context(out, *c.video);
    else
        line(out, "- No video is loaded. Nothing can be cut, converted, played or transcribed until the user opens a "
                  "video from the file browser: ask them to open one first.");
    machine_context(out, c);
    if (c.video)
        line(out, "- Speed, in minutes of media per minute of work: -c copy is instant; a software re-encode 0.2 to "
                  "0.5, a hardware one 2 to 5 (HD source); Whisper on CPU/GPU: tiny 10/50, base 5/30, small 2/15, "
                  "medium 0.7/8, large 0.2/3. Before a transcription or a re-encode, say in one sentence how long it "
                  "will take (\"very quick\" under 30 seconds, otherwise about N minutes), without quoting these "
                  "numbers.");
    actions_part(out, c);
    // The remaining parts are about commands on a loaded video, so without one the prompt ends
    // after the single action it allows.
    if (!c.video) return out;
    perception_part(out, c.perception);
    // The texts point at each other by place: the recipes and the actions say "below", the safety
    // rules speak of the metadata "above". Moving a part means rereading those words.
    recipes_part(out, c.tools_offered, catalog);
    surface_part(out, catalog, c.hardware);
    safety_part(out);
    return out;
}

}  // namespace cw::chat::prompt
