/*
 * Feeds model answers to the chat's action dispatcher and checks what comes out: notes and cards
 * in the conversation, transport commands for the player, captures, and a queue of commands for
 * the application. An answer goes in as prose with fenced JSON blocks, or with a list of actions
 * already parsed, along with the video its turn was sent for. One call to run then takes the
 * waiting answer and carries its actions out against in-memory chat and player views, so no player
 * or ffmpeg has to be started. The views and the dispatcher keep their state between runs, so
 * later dispatches in a test add to the earlier notes. A run without a waiting answer still brings
 * waiting transcription cards in line with the settings.
 */
#include "core/chat/dispatcher.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "support/chat_ports.h"
#include "support/tempdir.h"

namespace cw::chat::dispatcher {
namespace {

namespace fs = std::filesystem;
using player_commands::Transport;

// Wraps one action as the fenced block in which the dispatcher looks for actions in prose. The
// closing line break lets blocks be joined directly.
std::string block(const std::string& json) { return "```json\n" + json + "\n```\n"; }

Duration secs(std::uint64_t s) { return {s, 0}; }

// A folder with a video (its bytes do not matter here) and a player that holds it.
struct Fixture {
    // The folder is declared first because the two paths after it are built from it during
    // initialisation.
    test::TempDir dir{"cw-dispatch"};
    fs::path video = dir / "clip.mp4";
    fs::path other = dir / "other.mp4";
    test::TestChatView chat;
    test::TestPlayerView player;
    ChatActions actions;
    settings::Settings settings;

    // The language is global and the expected notes are compared word for word, so it is set to
    // English before anything is dispatched.
    Fixture() {
        i18n::CURRENT = i18n::ENGLISH;
        test::write_bytes(video, "x");
        test::write_bytes(other, "x");
        // clip.srt shares the video's stem and holds one valid cue, so it can serve both as a
        // companion and as the input of a translation.
        test::write_bytes(dir / "clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        player.f.media = video;
        player.f.position = secs(0);
        player.f.duration = secs(120);
        player.f.ffmpeg = "/usr/bin/ffmpeg";
        chat.loaded = video;
    }
    // Puts one answer in place with the video it was sent for, then makes a single run. The result
    // tells whether there was anything to dispatch: prose without actions gives false. Nothing is
    // reset, so a second call on the same fixture adds to the entries of the first.
    bool dispatch(std::string answer, std::optional<fs::path> sent_for) {
        chat.answer = std::move(answer);
        chat.turn_video = std::move(sent_for);
        return actions.run(chat, player, settings);
    }
};

// Each row gives one answer and everything it should leave behind: the notes and cards in order,
// the count of actions refused because of the video, and the commands queued for the application.
TEST(Dispatcher, WhatTheUserSeesComesInAnswerOrder) {
    const std::string play = block(R"({"action":"vlc_navigate","command":"play"})");
    const std::string seek = block(R"({"action":"vlc_navigate","command":"seek","position":"0:30"})");
    const std::string volume = block(R"({"action":"vlc_navigate","command":"volume","volume_percent":30})");
    const std::string theme = block(R"({"action":"app_command","command":"set_theme","value":"dark"})");
    const std::string toggle = block(R"({"action":"app_command","command":"play_pause"})");
    const std::string clear = block(R"({"action":"app_command","command":"clear_conversation"})");
    const std::string cut = block(R"({"action":"ffmpeg","arguments":"-an","output":"quiet.mp4","description":"Mute"})");
    const std::string capture = block(R"({"action":"capture_frame"})");
    const std::string include = block(R"({"action":"include_companions","files":["notes.srt"]})");
    const std::string bad = block(R"({"action":"vlc_navigate","command":"dance"})");
    const std::string changed = "failed: {}: failed — the video has changed since this command was checked; nothing "
                                "was run. Ask again for the video now open.";
    // Fills the action's name into a copy of the common sentence, replacing the two characters of
    // the placeholder.
    const auto refused = [&](const char* name) {
        std::string s = changed;
        return s.replace(s.find("{}"), 2, name);
    };
    // In the expected entries, "card @1" means that one message stood before the card when it was
    // added.
    struct Case {
        const char* name;
        std::string answer;
        bool other_video;    // the turn was sent for another video
        bool capture_turn;
        bool dispatched;
        std::vector<std::string> entries;
        std::uint32_t refused_for_video;
        std::vector<std::string> queued_commands;  // what the application carries out afterwards
    };
    // What the answer's own checks refuse is labelled refused, not failed.
    const std::string dance = "failed: vlc_navigate: refused — action \"vlc_navigate\": field \"command\" must be one of "
                              "the listed strings";
    const std::string pending = "include_companions: failed — nothing included: \"notes.srt\" is not a pending "
                                "companion file";
    // In the mixed row set_theme is queued without a note, while play_pause is both noted and
    // queued. The two captures give one note, at the place of the last. When the video has
    // changed, setting the volume and the theme still goes through, as neither depends on the
    // video; the other four are refused and their notes come first. What the answer's own checks
    // refuse comes last: transcribe opens its answer but its note closes the list.
    const Case cases[] = {
        {"prose only", "Nothing to do.", false, false, false, {}, 0, {}},
        {"mixed",
         "Here:\n" + play + theme + cut + capture + toggle + include + capture + bad,
         false, true, true,
         {"done: vlc_navigate: playing", "card @1: Mute", "done: app_command: play_pause", "failed: " + pending,
          "failed: capture_frame: failed — ignored: the frame was already captured for this turn",
          dance},
         0, {"set_theme dark", "play_pause"}},
        {"two cards anchored after the messages before each",
         cut + play + block(R"({"action":"ffmpeg","arguments":"-vn","output":"sound.m4a"})"), false, false, true,
         {"card @0: Mute", "done: vlc_navigate: playing", "card @1: ffmpeg command"}, 0, {}},
        {"video changed", seek + volume + clear + theme + toggle + cut, true, false, true,
         {refused("vlc_navigate"), refused("app_command"), refused("app_command"), refused("ffmpeg"),
          "done: vlc_navigate: volume set to 30 %"},
         4, {"set_theme dark"}},
        {"no video at all", block(R"({"action":"transcribe","language":"auto"})") +
                                block(R"({"action":"refresh_directory"})") + volume,
         false, false, true,
         {"failed: refresh_directory: failed — no video is loaded: there is no folder to refresh",
          "failed: vlc_navigate: failed — no video is open in the player",
          "failed: transcribe: refused — action \"transcribe\": no video is loaded, so nothing may be written"},
         0, {}},
        {"translation", block(R"({"action":"translate_subtitles","input":"clip.srt","target_language":"de"})"),
         false, false, true, {"card @0: Subtitle translation"}, 0, {}},
        {"only a refusal", bad, false, false, true,
         {dance},
         0, {}},
        {"fifty actions: eight run, one notice for the rest", [&] {
             // Of fifty equal actions the first eight run, and one line stands for the other 50 -
             // 8 = 42.
             std::string many;
             for (int i = 0; i < 50; ++i) many += volume;
             return many;
         }(),
         false, false, true,
         [] {
             std::vector<std::string> e(8, "done: vlc_navigate: volume set to 30 %");
             e.push_back("failed: 42 more actions were not run: one answer runs at most 8.");
             return e;
         }(),
         0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so that entries, queue and the refusal count start empty.
        Fixture f;
        f.chat.capture_turn_flag = c.capture_turn;
        std::optional<fs::path> sent = c.other_video ? f.other : f.video;
        // This row is picked by its name, so the text here and in the table must stay the same. It
        // empties the player, the chat view and the turn's video together, which makes them agree:
        // its failures are not counted as refusals for the video.
        if (std::string_view(c.name) == "no video at all") {
            f.player.f = {};
            f.chat.loaded.reset();
            sent.reset();
        }
        EXPECT_EQ(f.dispatch(c.answer, sent), c.dispatched);
        EXPECT_EQ(f.chat.entries, c.entries);
        EXPECT_EQ(f.actions.refused_for_video, c.refused_for_video);
        std::vector<std::string> queued;
        for (const auto& a : f.actions.app_queue) queued.push_back(a.summary());
        EXPECT_EQ(queued, c.queued_commands);
        // No row captures a frame: where one is asked for, the turn already has its capture.
        EXPECT_TRUE(f.chat.captures.empty());
        // The answer is used up even when it held no action, so the next run does not read it
        // again.
        EXPECT_FALSE(f.chat.answer);
    }
}

// The player reports 7 s throughout, since the transports are only queued. The forward step must
// therefore count from the seek before it: 60 + 10 = 70 s, not 7 + 10 = 17 s.
TEST(Dispatcher, SeekThenForwardCapturesAtTheSecondPosition) {
    Fixture f;
    f.player.f.position = secs(7);
    const std::string answer = block(R"({"action":"vlc_navigate","command":"seek","position":"1:00"})") +
                               block(R"({"action":"capture_frame"})") +
                               block(R"({"action":"vlc_navigate","command":"forward","offset_seconds":10})") +
                               block(R"({"action":"capture_frame"})");
    ASSERT_TRUE(f.dispatch(answer, f.video));
    EXPECT_EQ(f.player.queued, (std::vector<Transport>{{Transport::Kind::Seek, secs(60), std::nullopt},
                                                       {Transport::Kind::Seek, secs(70), std::nullopt}}));
    EXPECT_EQ(f.chat.entries, (std::vector<std::string>{"done: vlc_navigate: position set to 00:01:00.000",
                                                        "done: vlc_navigate: position set to 00:01:10.000"}));
    // Two capture actions make one capture, at the position reached by the end of the answer.
    ASSERT_EQ(f.chat.captures.size(), 1u);
    EXPECT_EQ(f.chat.captures[0].at, secs(70));
    EXPECT_EQ(f.chat.captures[0].video, f.video);
    EXPECT_EQ(f.chat.captures[0].ffmpeg, fs::path("/usr/bin/ffmpeg"));
}

// The turn's video is compared with the one open now. That is the player's, or the chat view's
// when the player holds none.
TEST(Dispatcher, AnAnswerBelongsOnlyToTheVideoItWasSentFor) {
    struct Case {
        const char* name;
        bool player_media;
        bool chat_video;
        // The value 2 stands for the video's own path with a "." in it, and an empty value for a
        // turn sent without a video.
        std::optional<int> sent_for;  // 0: the video, 1: the other
        std::uint32_t refused;
    };
    const Case cases[] = {
        {"same video", true, true, 0, 0},
        {"same path written another way", true, true, 2, 0},
        {"another video", true, true, 1, 1},
        {"no video then and now", false, false, std::nullopt, 0},
        {"sent without a video, one open now", true, true, std::nullopt, 1},
        {"sent for a video now closed", false, false, 0, 1},
        {"the chat view's video when the player holds none", false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.player_media) f.player.f = {};
        if (!c.chat_video) f.chat.loaded.reset();
        std::optional<fs::path> sent;
        if (c.sent_for == 0) sent = f.video;
        if (c.sent_for == 1) sent = f.other;
        if (c.sent_for == 2) sent = f.dir.path() / "." / "clip.mp4";
        // Pausing acts on the open video, so it is refused on a mismatch. The answer counts as
        // dispatched either way. With no video then and now, only the refusal count is checked,
        // and it stays at zero.
        ASSERT_TRUE(f.dispatch(block(R"({"action":"vlc_navigate","command":"pause"})"), sent));
        EXPECT_EQ(f.actions.refused_for_video, c.refused);
    }
}

// A parsed list given with the answer is used in place of the prose, which holds no blocks here.
TEST(Dispatcher, PreParsedActionsAreUsedAsTheyAre) {
    Fixture f;
    parser::Parsed parsed;
    parsed.actions.push_back({actions::RefreshDirectory{}});
    // Each action needs its resolved paths at the same index of the paths list. That list is
    // empty, so the ffmpeg action fails before a card is made.
    parsed.actions.push_back({actions::FfmpegAction{"-an", "x.mp4", {}, {}, {}}});  // no path list: guarded
    f.chat.parsed = parsed;
    // Written before the dispatch so that the refresh finds it: clip.srt shares the video's stem
    // and is included, music.mp3 is only pending, and other.mp4 is not listed.
    test::write_bytes(f.dir / "music.mp3", "x");
    ASSERT_TRUE(f.dispatch("prose with no blocks", f.video));
    EXPECT_EQ(f.chat.entries,
              (std::vector<std::string>{
                  "done: refresh_directory: folder refreshed: 1 companion file(s) included (clip.srt); 1 pending "
                  "(music.mp3)",
                  "failed: ffmpeg: failed — the action's paths could not be resolved: nothing was run"}));
}

// A block meant as an action that could not be read gets one line each saying why, while
// the block stays in the answer's prose; a block that is no action at all gets none.
TEST(Dispatcher, EachUnreadableActionBlockGetsOneLine) {
    Fixture f;
    // The comma before the closing brace breaks the JSON, while the next block is valid JSON with
    // an unknown action name. The two give different reasons.
    const std::string comma = block(R"({"action":"ffmpeg","arguments":"-an","output":"quiet.mp4",})");
    const std::string typo = block(R"({"action":"ffmpg","arguments":"-an","output":"quiet.mp4"})");
    // Three blocks but two lines: the last has no action key, so it was not meant as one.
    ASSERT_TRUE(f.dispatch("I made you a card:\n" + typo + comma + block(R"({"a": 1})"), f.video));
    ASSERT_EQ(f.chat.entries.size(), 2u);
    EXPECT_EQ(f.chat.entries[0],
              "failed: An action could not be read, so no card was made: unknown action \"ffmpg\".");
    // Only the start is compared, because the rest is the JSON reader's own wording.
    EXPECT_TRUE(f.chat.entries[1].starts_with(
        "failed: An action could not be read, so no card was made: its JSON could not be read: "))
        << f.chat.entries[1];
    EXPECT_TRUE(f.chat.cards.empty());
    // The lines come from the tool-calling turn's reading too.
    Fixture g;
    // The prose holds no block, so the line can come only from the unreadable list.
    parser::Parsed parsed;
    parsed.unreadable.push_back({"unknown action \"ffmpg\""});
    g.chat.parsed = parsed;
    ASSERT_TRUE(g.dispatch("prose", g.video));
    EXPECT_EQ(g.chat.entries, std::vector<std::string>{
                                  "failed: An action could not be read, so no card was made: unknown action \"ffmpg\"."});
}

// The notes of one answer made in French read in each language they are drawn in: the
// line around each outcome, the outcome's own sentence, a refusal key inside the checks'
// words for the model, the capture's refusal, a request that could not be made and the
// notice for the actions past the limit.
// Names, positions and the model's words stay as they are.
TEST(Dispatcher, ItsNotesReadInTheLanguageOfTheFrameThatDrawsThem) {
    Fixture f;
    f.chat.capture_turn_flag = true;
    // All three answers are dispatched in French, and their notes are read only after the language
    // has changed.
    i18n::CURRENT = i18n::FRENCH;
    ASSERT_TRUE(f.dispatch(block(R"({"action":"vlc_navigate","command":"seek","position":"0:30"})") +
                               block(R"({"action":"include_companions","files":["notes.srt"]})") +
                               block(R"({"action":"capture_frame"})") +
                               block(R"({"action":"app_command","command":"set_theme","value":"purple"})"),
                           f.video));
    // A request that cannot be made, among the actions a tool-calling turn already read.
    parser::Parsed parsed;
    // "x1" is no language code, so the request itself can't be made. The path given below takes
    // the action past the check for missing paths, which would otherwise fail first.
    parsed.actions.push_back({actions::TranslateSubtitles{"clip.srt", "x1", {}, {}, {}}});
    parsed.paths.push_back({f.dir / "clip.srt"});
    f.chat.parsed = parsed;
    ASSERT_TRUE(f.dispatch("prose", f.video));
    std::string many;
    // Ten commands against a limit of eight. The eight that pass are queued without a note, so
    // this answer adds a single line, for the 2 left over.
    for (int i = 0; i < 10; ++i) many += block(R"({"action":"app_command","command":"set_theme","value":"dark"})");
    ASSERT_TRUE(f.dispatch(many, f.video));
    // With English current again, the French and Spanish texts below can come only from the
    // language passed to in, not from the one in force.
    i18n::CURRENT = i18n::ENGLISH;
    const std::string pending = "\"notes.srt\" is not a pending companion file";
    const std::string theme = "action \"app_command\": field \"value\": ";
    // The three dispatches leave 4 + 1 + 1 = 6 messages, listed here once per language in the
    // order they were made.
    const std::pair<std::uint8_t, std::vector<std::string>> drawn[] = {
        {i18n::FRENCH,
         {"vlc_navigate : position réglée sur 00:00:30.000", "include_companions : échec — rien n'a été inclus : " + pending,
          "capture_frame : échec — ignorée : l’image a déjà été capturée pour ce tour",
          "app_command : refusé — " + theme + "ce n'est pas l'une des valeurs proposées",
          "translate_subtitles : échec — la langue cible n'est pas un code de langue (deux ou trois lettres, "
          "éventuellement une région comme pt-BR) : rien n'a été exécuté",
          "2 actions de plus n’ont pas été exécutées : une réponse en exécute au plus 8."}},
        {i18n::ENGLISH,
         {"vlc_navigate: position set to 00:00:30.000", "include_companions: failed — nothing included: " + pending,
          "capture_frame: failed — ignored: the frame was already captured for this turn",
          "app_command: refused — " + theme + "not one of the listed values",
          "translate_subtitles: failed — the target language is not a language code (two or three letters, "
          "optionally a region such as pt-BR): nothing was run",
          "2 more actions were not run: one answer runs at most 8."}},
        {i18n::SPANISH,
         {"vlc_navigate: posición fijada en 00:00:30.000", "include_companions: error — no se ha incluido nada: " + pending,
          "capture_frame: error — ignorada: el fotograma ya se capturó en este turno",
          "app_command: rechazada — " + theme + "no es uno de los valores de la lista",
          "translate_subtitles: error — el idioma de destino no es un código de idioma (dos o tres letras, "
          "opcionalmente con una región como pt-BR): no se ha ejecutado nada",
          "2 acciones más no se ejecutaron: una respuesta ejecuta como máximo 8."}},
    };
    for (const auto& [language, lines] : drawn) {
        SCOPED_TRACE(std::string(i18n::code_of(language)));
        std::vector<std::string> read;
        for (const auto& m : f.chat.messages) read.push_back(m.text.in(language));
        EXPECT_EQ(read, lines);
    }
}

TEST(Dispatcher, WaitingTranscriptionCardsFollowTheCloudEngineSettings) {
    Fixture f;
    // This folder holds no downloaded model, so a valid local transcription has to ask for one.
    f.actions.data_dir = f.dir / "data";
    const auto store = std::make_shared<secrets::SecretStore>(std::nullopt);
    f.player.f.media = f.video;
    // "auto" is accepted, while "english" is not, so the second card starts out refused.
    ASSERT_TRUE(f.dispatch(block(R"({"action":"transcribe","language":"auto"})") +
                               block(R"({"action":"transcribe","language":"english"})"),
                           f.video));
    ASSERT_EQ(f.chat.cards.size(), 2u);
    // Both are references to the cards inside the chat view, so they show each later change. The
    // runs below carry no answer and add no card.
    const auto& waiting = f.chat.cards[0].card;  // asks to download its model
    const auto& refused = f.chat.cards[1].card;
    ASSERT_EQ(waiting.phase.kind, cards::Phase::Kind::AskDownload);
    ASSERT_EQ(refused.phase.kind, cards::Phase::Kind::Refused);
    EXPECT_FALSE(waiting.cloud);  // no store given

    struct Step {
        std::optional<std::string> provider;
        std::shared_ptr<secrets::SecretStore> store;
        bool engine;            // the waiting card holds one
        std::optional<std::string> target;  // its provider
        cards::Phase::Kind phase;           // a cloud service needs no local model
    };
    using PK = cards::Phase::Kind;
    // The steps act on the same card one after another, so each also tests the way back. The
    // spaces around groq are ignored. With mistral the engine stays but has no target, and the
    // card returns from Ready to asking for the download. Without a store the engine is removed.
    const Step steps[] = {
        {"openai", nullptr, false, std::nullopt, PK::AskDownload},
        {"openai", store, true, "openai", PK::Ready},
        {" groq ", store, true, "groq", PK::Ready},
        {"mistral", store, true, std::nullopt, PK::AskDownload},  // not a cloud transcription service
        {"mistral", nullptr, false, std::nullopt, PK::AskDownload},
    };
    for (const auto& s : steps) {
        f.settings.cloud_transcribe_provider = s.provider;
        // False only means that no answer was dispatched: the same run has still brought the
        // waiting card in line with the settings.
        EXPECT_FALSE(f.actions.run(f.chat, f.player, f.settings, s.store));  // no answer waits
        // The test stops on a mismatch here, because the lines below read the engine according to
        // this state.
        ASSERT_EQ(bool(waiting.cloud), s.engine);
        EXPECT_EQ(waiting.phase.kind, s.phase);
        if (waiting.cloud) {
            EXPECT_EQ(waiting.cloud->ffmpeg, f.player.f.ffmpeg);
            // The engine can be present without a target, so a missing one is turned into an empty
            // value before its provider is read.
            EXPECT_EQ(waiting.cloud->target ? std::optional<std::string>(waiting.cloud->target->provider->id) : std::nullopt,
                      s.target);
        }
        // A refused card is final: no change of settings gives it an engine or reopens it.
        EXPECT_FALSE(refused.cloud);
        EXPECT_EQ(refused.phase.kind, PK::Refused);
    }
}

}  // namespace
}  // namespace cw::chat::dispatcher
