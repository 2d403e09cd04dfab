/*
 * Checks how parse_action turns JSON into a typed action or into an ActionError whose message
 * names the action and the field. The first test compares complete refusal texts over one table of
 * inputs, and the second opens the accepted variants and looks at the converted values and the
 * defaults. The last two tie app_command to its neighbours: its refusal keys are translated when
 * the message is asked for, and its choices must match app_actions::commands() entry by entry. The
 * expected texts are English, so the language, which the whole process shares, has to be put back
 * after a test changes it.
 */
#include "core/chat/actions.h"

#include <string>

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace cw::chat::actions {
namespace {

using nlohmann::json;

// Folds both outcomes into one string, so accepted and refused inputs can share a table. The text
// must be well-formed JSON: json::parse throws on a syntax error, and the test would end there
// instead of comparing a message.
std::string refusal(const char* text) {
    auto r = parse_action(json::parse(text));
    return r ? std::string("accepted") : r.error().message();
}

// Fifty-one spans, or n of them.
std::string spans(int n) {
    // Starting from json::array() makes spans(0) dump as [] and not null. Span i runs from i to i
    // + 0.5, so spans(2) gives 0 to 0.5 and 1 to 1.5: an integer start beside a fractional end,
    // both of which must be taken as seconds.
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back({{"start", i}, {"end", i + 0.5}});
    return a.dump();
}

TEST(ParseAction, RefusalTexts) {
    // These three prefixes are left open on purpose. A row adds its extra field and the closing
    // brace to pip or concat, while segments stops after the colon, so its rows supply the array
    // as well as the brace.
    const std::string pip = R"({"action":"assemble","mode":"pip","inputs":["a.mp4","b.mp4"],"output":"o.mp4")";
    const std::string concat = R"({"action":"assemble","mode":"concat","inputs":["a.mp4","b.mp4"],"output":"o.mp4")";
    const std::string segments = R"({"action":"edit_segments","mode":"KEEP","output":"o.mp4","segments":)";
    struct Case {
        // A std::string and not a pointer, because many rows are built by joining a prefix and a
        // tail, and the joined text must live as long as the table.
        std::string input;
        const char* text;
    };
    // Several rows fix the order of the checks. Empty file names are dropped before counting, so
    // ["a.mp4",""] is one file and too few. 25.0 is refused by type although it is whole;
    // 9223372036854775807 still fits a signed 64-bit integer and fails on the range 10 to 50,
    // while one more fails as an integer. Null counts as absent, unknown fields are ignored, and
    // the inset position is checked for a concat too. Action names must match in case, but listed
    // strings such as KEEP or Seek need not.
    const Case cases[] = {
        {R"([{"action":"ffmpeg"}])", "not an action: no \"action\" key"},
        {"3", "not an action: no \"action\" key"},
        {R"({"comment":"x"})", "not an action: no \"action\" key"},
        {R"({"action":3})", "not an action: no \"action\" key"},
        {R"({"action":"FFMPEG","arguments":"-an","output":"o.mp4"})", "unknown action \"FFMPEG\""},
        {R"({"action":"ffmpeg","arguments":5,"output":"o.mp4"})", "action \"ffmpeg\": field \"arguments\" must be a string"},
        {R"({"action":"ffmpeg","arguments":"-an","output":null})", "action \"ffmpeg\": missing field \"output\""},
        {R"({"action":"ffmpeg","arguments":"-an","output":"o.mp4","input":null,"comment":1})", "accepted"},
        {pip + R"(,"size_percent":25.0})", "action \"assemble\": field \"size_percent\" must be an integer"},
        {pip + R"(,"size_percent":9223372036854775807})", "action \"assemble\": field \"size_percent\": between 10 and 50"},
        {pip + R"(,"size_percent":9223372036854775808})", "action \"assemble\": field \"size_percent\": integer out of range"},
        {pip + R"(,"size_percent":9})", "action \"assemble\": field \"size_percent\": between 10 and 50"},
        {pip + R"(,"size_percent":51})", "action \"assemble\": field \"size_percent\": between 10 and 50"},
        {pip + R"(,"size_percent":10})", "accepted"},
        {pip + R"(,"size_percent":50})", "accepted"},
        {pip + R"(,"audio":"surround"})", "action \"assemble\": field \"audio\" must be one of the listed strings"},
        {R"({"action":"assemble","mode":"concat","inputs":["a.mp4",""],"output":"o.mp4"})",
         "action \"assemble\": field \"inputs\": at least two files are needed"},
        {R"({"action":"assemble","mode":"concat","inputs":["1","2","3","4","5","6","7","8","9","10","11"],"output":"o"})",
         "action \"assemble\": field \"inputs\": at most 10 files"},
        {R"({"action":"assemble","mode":"pip","inputs":["a","b","c"],"output":"o"})",
         "action \"assemble\": field \"inputs\": picture-in-picture needs exactly two files: a background and an inset"},
        {concat + R"(,"position":"middle"})", "action \"assemble\": field \"position\" must be one of the listed strings"},
        {concat + R"(,"transition_ms":10000})", "accepted"},
        {concat + R"(,"transition_ms":10001})", "action \"assemble\": field \"transition_ms\": between 0 and 10000"},
        {concat + R"(,"transition_ms":-1})", "action \"assemble\": field \"transition_ms\": between 0 and 10000"},
        {segments + spans(50) + "}", "accepted"},
        {segments + spans(51) + "}", "action \"edit_segments\": field \"segments\": at most 50 segments"},
        {segments + "[]}", "action \"edit_segments\": field \"segments\": at least one segment is needed"},
        {segments + R"([{"start":12.5,"end":"1:30"}]})", "accepted"},
        {segments + R"([{"start":90,"end":"0:10"}]})", "accepted"},  // an end before its start is for the cut to judge
        {segments + R"([{"start":-1,"end":"1:30"}]})",
         "action \"edit_segments\": field \"segments\": each segment needs a start and an end, as HH:MM:SS(.mmm), MM:SS or seconds"},
        {segments + R"([{"start":"x","end":"1:30"}]})",
         "action \"edit_segments\": field \"segments\": each segment needs a start and an end, as HH:MM:SS(.mmm), MM:SS or seconds"},
        {segments + R"([{"start":1}]})",
         "action \"edit_segments\": field \"segments\": each segment needs a start and an end, as HH:MM:SS(.mmm), MM:SS or seconds"},
        {segments + R"([{"start":1e300,"end":2}]})",
         "action \"edit_segments\": field \"segments\": each segment needs a start and an end, as HH:MM:SS(.mmm), MM:SS or seconds"},
        {R"({"action":"edit_segments","mode":"keep","output":"o.mp4","segments":[{}, "x"]})",
         "action \"edit_segments\": field \"segments\" must be an array of objects"},
        {R"({"action":"vlc_navigate","command":"Seek","position":"abc"})",
         "action \"vlc_navigate\": field \"position\": not a time code (HH:MM:SS or MM:SS)"},
        {R"({"action":"vlc_navigate","command":"seek","position":90})",
         "action \"vlc_navigate\": field \"position\" must be a string"},
        {R"({"action":"vlc_navigate","command":"volume"})", "action \"vlc_navigate\": missing field \"volume_percent\""},
        {R"({"action":"vlc_navigate","command":"volume","volume_percent":150})", "accepted"},
        {R"({"action":"vlc_navigate","command":"forward"})", "accepted"},
        {R"({"action":"vlc_navigate","command":"jump"})", "action \"vlc_navigate\": field \"command\" must be one of the listed strings"},
        {R"({"action":"subtitle_edit","operation":"convert","input":"a.srt"})",
         "action \"subtitle_edit\": missing field \"target_format\""},
        {R"({"action":"subtitle_edit","operation":"shift","input":"a.srt","offset_ms":1.5})",
         "action \"subtitle_edit\": field \"offset_ms\" must be an integer"},
        {R"({"action":"subtitle_edit","operation":"change_fps","input":"a.srt","source_fps":25})",
         "action \"subtitle_edit\": missing field \"target_fps\""},
        {R"({"action":"translate_subtitles","input":"a.srt","target_language":"pt-BR"})", "accepted"},
        {R"({"action":"translate_subtitles","input":"a.srt","target_language":"portuguese"})",
         "action \"translate_subtitles\": field \"target_language\": a language code of two or three letters, optionally a region (fr, en, pt-BR)"},
        {R"({"action":"translate_subtitles","input":"a.srt","target_language":"fr","source_language":"e"})",
         "action \"translate_subtitles\": field \"source_language\": a language code of two or three letters, optionally a region (fr, en, pt-BR)"},
        {R"({"action":"include_companions","files":[]})", "accepted"},
        {R"({"action":"include_companions"})", "action \"include_companions\": missing field \"files\""},
        {R"({"action":"capture_frame","extra":[1,2]})", "accepted"},
    };
    // The input is streamed after the comparison so that a failure shows which row it came from;
    // EXPECT_EQ lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.input.c_str()), c.text) << c.input;
}

TEST(ParseAction, ParsedValues) {
    // The result is kept in a named variable because c below is a reference into its variant. The
    // ASSERT_TRUE after a parse ends the test before a failed result could be read as a value.
    auto seek = parse_action(json::parse(R"({"action":"vlc_navigate","command":"SEEK","position":"01:02:03.5"})"));
    ASSERT_TRUE(seek);
    const auto& c = std::get<PlayerCommand>(seek->value);
    EXPECT_EQ(c.kind, PlayerCommand::Kind::Seek);
    // 1 hour, 2 minutes and 3 seconds make 3600 + 120 + 3 = 3723 seconds; the .5 is held apart as
    // 500,000,000 nanoseconds, so the comparison is exact.
    EXPECT_EQ(c.position, (Duration{3723, 500'000'000}));
    // Compared as a bare number, so a change in how the actions are numbered shows up here.
    EXPECT_EQ(seek->tag(), 3u);
    EXPECT_EQ(seek->name(), "vlc_navigate");

    auto segments = parse_action(
        json::parse(R"({"action":"edit_segments","mode":"Remove","output":"o.mp4","segments":[{"start":12.5,"end":"1:30"},{"start":1.5,"end":1}]})"));
    ASSERT_TRUE(segments);
    const auto& e = std::get<EditSegments>(segments->value);
    EXPECT_EQ(e.mode, SegmentMode::Remove);
    ASSERT_EQ(e.spans.size(), 2u);
    // A number and a time code may be mixed in one span: 12.5 becomes 12 s and half a second in
    // nanoseconds, and "1:30" becomes 1 * 60 + 30 = 90 s.
    EXPECT_EQ(e.spans[0], (TimeSpan{{12, 500'000'000}, {90, 0}}));
    // This span ends at 1, before its start at 1.5. It is neither dropped nor swapped, so code
    // that uses the spans must cope with a reversed one.
    EXPECT_EQ(e.spans[1].start, (Duration{1, 500'000'000}));

    auto pip = parse_action(json::parse(
        R"({"action":"assemble","mode":"PIP","inputs":["bg.mp4","","in.mp4"],"output":"o.mp4","position":"TOP-LEFT","transition_ms":300})"));
    ASSERT_TRUE(pip);
    const auto& a = std::get<Assemble>(pip->value);
    EXPECT_EQ(a.mode, AssembleMode::Pip);
    // Three names were given, but the empty one goes before the check for exactly two files; the
    // remaining order matters, since the first is the background and the second the inset.
    EXPECT_EQ(a.inputs, (std::vector<std::string>{"bg.mp4", "in.mp4"}));
    EXPECT_EQ(a.position, InsetPosition::TopLeft);
    // Neither size_percent nor audio was in the input: 25 and Main are the defaults, and 25 lies
    // inside the accepted range of 10 to 50.
    EXPECT_EQ(a.size_percent, 25);
    EXPECT_EQ(a.audio, InsetAudio::Main);
    EXPECT_EQ(a.transition_ms, 300u);  // kept for a pip too

    auto ffmpeg = parse_action(json::parse(R"({"action":"ffmpeg","arguments":"-an","output":"o.mp4","batch":["", ""]})"));
    ASSERT_TRUE(ffmpeg);
    EXPECT_FALSE(std::get<FfmpegAction>(ffmpeg->value).batch);  // an empty list is no batch

    auto reencode = parse_action(json::parse(R"({"action":"subtitle_edit","operation":"reencode","input":"a.srt","target_encoding":"latin1"})"));
    ASSERT_TRUE(reencode);
    // target_encoding is read for reencode. The shift below carries the same field and must come
    // out without it, so a leftover field from another operation does not reach the edit.
    EXPECT_EQ(std::get<SubtitleEdit>(reencode->value).operation.target_encoding, "latin1");
    auto shift = parse_action(json::parse(R"({"action":"subtitle_edit","operation":"shift","input":"a.srt","offset_ms":-250,"target_encoding":"latin1"})"));
    ASSERT_TRUE(shift);
    // Offsets are signed: -250 passes through unchanged.
    EXPECT_EQ(std::get<SubtitleEdit>(shift->value).operation.offset_ms, -250);
    EXPECT_FALSE(std::get<SubtitleEdit>(shift->value).operation.target_encoding);

    auto transcribe = parse_action(json::parse(R"({"action":"transcribe"})"));
    ASSERT_TRUE(transcribe);
    // No language was given, so the value is the word auto and not an empty string; code that
    // reads it can rely on some text being there.
    EXPECT_EQ(std::get<Transcribe>(transcribe->value).language, "auto");

    auto forward = parse_action(json::parse(R"({"action":"vlc_navigate","command":"forward","offset_seconds":2})"));
    ASSERT_TRUE(forward);
    // An integer in the JSON is accepted for offset_seconds and stored as a floating-point number.
    // The field is optional: the table above accepts forward without it.
    EXPECT_EQ(std::get<PlayerCommand>(forward->value).seconds, 2.0);
    auto volume = parse_action(json::parse(R"({"action":"vlc_navigate","command":"volume","volume_percent":9223372036854775807})"));
    ASSERT_TRUE(volume);
    // Parsing sets no upper limit on the volume: the largest signed 64-bit value arrives
    // unclamped, so arithmetic on number can overflow unless it is bounded first.
    EXPECT_EQ(std::get<PlayerCommand>(volume->value).number, INT64_MAX);
}

TEST(ParseAction, AppCommandRefusalKeysShowInTheInterfaceLanguage) {
    // Declared as a value, so e is a copy that outlives the temporary result of parse_action. It
    // carries the key in detail and looks the text up at each message() call, which is why the
    // same e can answer in two languages below.
    const auto e = parse_action(json::parse(R"({"action":"app_command","command":"set_model","value":"sk-abc"})")).error();
    EXPECT_EQ(e.detail, "Action.LooksLikeApiKey");
    EXPECT_EQ(e.message(), "action \"app_command\": field \"value\": this looks like an API key: keys are never set by an action");
    i18n::set_language("fr");
    EXPECT_EQ(e.message(), "action \"app_command\": field \"value\": cela ressemble à une clé API : une action ne définit jamais de clé");
    // Only the known keys are looked up; another message is shown as written.
    EXPECT_EQ(ActionError::invalid("ffmpeg", "output", "Settings.Title").message(),
              "action \"ffmpeg\": field \"output\": Settings.Title");
    // Without this, later tests in the same process would compare their English texts with French
    // ones. The checks above use EXPECT, which does not leave the test early, so this line is
    // still reached when one fails.
    i18n::set_language("en");
}

TEST(ActionTable, AppCommandChoicesFollowTheCommandTable) {
    const auto* row = spec("app_command");
    ASSERT_NE(row, nullptr);
    // The command field has to stay first in the row, since it is found by position here.
    const auto& choices = row->fields[0].choices;
    const auto commands = app_actions::commands();
    // Must stop the test when the sizes differ, because the loop indexes both lists with one
    // counter. Order counts as well as content.
    ASSERT_EQ(choices.size(), commands.size());
    for (std::size_t i = 0; i < choices.size(); ++i) EXPECT_EQ(choices[i], commands[i].name);
    // The lookup is case-sensitive and answers null for an unknown name, in line with the refusal
    // of "FFMPEG" above.
    EXPECT_EQ(spec("App_command"), nullptr);
    EXPECT_EQ(specs().size(), 11u);
}

}  // namespace
}  // namespace cw::chat::actions
