// The model's answers reaching the dispatcher through the application object in this process:
// the real chat view, the real player on a generated clip with the machine's ffmpeg, and a
// chat-completions server on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/providers/catalog.h"
#include "core/vision/vision.h"
#include "support/chat_case_server.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::AppHome;
using cw::test::ChatCaseServer;
using cw::test::FrameRig;
using cw::test::HttpRequest;
using cw::test::startup_with;
namespace fs = std::filesystem;

namespace {

// The application with a clip open in its player, the machine's ffmpeg found, and its chat
// talking to `server`.
struct Talking {
    AppHome home;
    FrameRig rig;
    std::unique_ptr<App> app = cw::test::main_screen_app();
    fs::path clip = cw::test::make_clip(home.dir.path(), "clip.mp4", {.seconds = 1.0, .audio = false});

    explicit Talking(const ChatCaseServer& server) {
        cw::app::ui::chat_view::Target t;
        t.spec = cw::providers::catalog::find("openai_compatible");
        t.model = "test-model";
        t.endpoint = server.base_url();
        app->main->chat.target = t;
        app->open({}, clip);
        EXPECT_TRUE(frames_until([&] {
            const auto facts = app->main->player.facts();
            return facts.media && facts.ffmpeg && !app->main->chat.inputs.video_opening;
        }));
    }
    cw::app::ui::ChatView& chat() { return app->main->chat; }
    // Sends once the chat takes it (the video's history loads first).
    bool send(const std::string& text) {
        return frames_until([&] { return chat().send_with([] {}, text, false); });
    }
    template <typename F>
    bool frames_until(F done) {
        return cw::test::wait_until([&] {
            rig.frame(*app);
            return done();
        });
    }
};

// Every round asks for a frame; the round after a call answers in words, as a tool-calling
// turn asks again after its calls.
ChatCaseServer::Script always_capture() {
    return [](const HttpRequest&, std::size_t round) {
        if (round % 2 == 0) return ChatCaseServer::calls("", {{"capture_frame", nlohmann::json::object()}});
        return ChatCaseServer::answer({"Looking."});
    };
}

}  // namespace

// A model that answers every captured frame by asking for another gets one capture per request
// of the user: the follow-up's own request for a frame is refused with a line in the chat.
TEST(AppDispatch, OneCaptureFollowsOneUserRequest) {
    auto& logs = cw::test::fresh_log_capture();
    const std::string follow_up(cw::vision::kFollowUpText);
    ChatCaseServer server({{"What is in the picture?", always_capture()}, {follow_up, always_capture()}});
    Talking t(server);
    auto& chat = t.chat();
    ASSERT_TRUE(t.send("What is in the picture?"));
    const std::string refused = "ignored: the frame was already captured for this turn";
    const auto said = [&] {
        for (const auto& m : chat.messages)
            if (m.text.find(refused) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(t.frames_until([&] { return said() && !chat.turn && !chat.pending_capture; }))
        << logs.count_containing("chat: frame capture started") << " captures";
    // Settled: nothing more goes out however many frames pass.
    for (int i = 0; i < 20; ++i) t.rig.frame(*t.app);
    EXPECT_FALSE(chat.turn);
    EXPECT_FALSE(chat.pending_capture);
    EXPECT_EQ(logs.count_containing("chat: frame capture started"), 1u);
    std::size_t follow_ups = 0;
    for (const auto& q : server.questions()) follow_ups += q == follow_up;
    EXPECT_EQ(follow_ups, 2u) << "the one follow-up turn: its call and the round after";

    // The user's next request may capture again, once.
    logs.clear();
    ASSERT_TRUE(t.send("What is in the picture?"));
    ASSERT_TRUE(t.frames_until([&] {
        return logs.count_containing("chat: action capture_frame ignored") == 1 && !chat.turn && !chat.pending_capture;
    }));
    EXPECT_EQ(logs.count_containing("chat: frame capture started"), 1u);
}

// A transcription card that waits for its speech model, or to run, follows the cloud service
// chosen in the settings meanwhile: with one it runs without the model, without one it asks
// for the model again.
TEST(AppDispatch, ACardThatHasNotRunTakesTheChangedCloudService) {
    namespace ph = cw::app::ui::action_card::phase;
    ChatCaseServer server({{"Transcribe it", [](const HttpRequest&, std::size_t round) {
                                if (round == 0)
                                    return ChatCaseServer::calls("", {{"transcribe", {{"language", "en"}}}});
                                return ChatCaseServer::answer({"A card will do it."});
                            }}});
    Talking t(server);
    auto& chat = t.chat();
    ASSERT_TRUE(t.send("Transcribe it"));
    ASSERT_TRUE(t.frames_until([&] { return !chat.turn && chat.cards.size() == 1; }));
    cw::app::ui::ActionCard& card = *chat.cards[0].card;
    ASSERT_TRUE(std::holds_alternative<ph::ModelAsked>(card.phase)) << "no speech model in a fresh home";

    t.app->settings.cloud_transcribe_provider = "openai";
    ASSERT_TRUE(t.frames_until([&] { return std::holds_alternative<ph::Ready>(card.phase); }));
    ASSERT_TRUE(card.cloud_engine);
    ASSERT_TRUE(card.cloud_engine->target);
    EXPECT_EQ(card.cloud_engine->target->model, "whisper-1");

    t.app->settings.cloud_transcribe_provider.reset();
    ASSERT_TRUE(t.frames_until([&] { return std::holds_alternative<ph::ModelAsked>(card.phase); }));
    EXPECT_FALSE(card.cloud_engine && card.cloud_engine->target);
}

// The dispatcher's notes made in French read in each of the other languages once the chat's
// list makes its notes again (a frame's first step): the refusal for a changed video, an
// immediate action's failure, an action block that could not be read and an action the
// answer's own checks refused. What the model wrote and the checks' words for the model stay
// as they are.
TEST(AppDispatch, ItsNotesReadInTheLanguageOfTheFrameThatDrawsThem) {
    namespace i18n = cw::i18n;
    AppHome home;
    auto app = cw::test::main_screen_app();
    auto& chat = app->main->chat;
    const auto block = [](const std::string& json) { return "```json\n" + json + "\n```\n"; };
    i18n::CURRENT = i18n::FRENCH;
    chat.last_answer.text = block(R"({"action":"vlc_navigate","command":"play"})") +
                            block(R"({"action":"vlc_navigate","command":"volume","volume_percent":30})") +
                            block(R"({"action":"ffmpg","arguments":"-an","output":"quiet.mp4"})") +
                            block(R"({"action":"vlc_navigate","command":"dance"})");
    chat.last_answer.video = home.dir / "elsewhere.mp4";  // sent for a video that is gone
    ASSERT_TRUE(app->dispatch({}));
    const auto notes = [&] {
        std::vector<std::string> out;
        for (const auto& m : chat.messages) out.push_back(m.text);
        return out;
    };
    const std::string dance = "action \"vlc_navigate\": field \"command\" must be one of the listed strings";
    ASSERT_EQ(notes(), (std::vector<std::string>{
                           "Une action n’a pas pu être lue, aucune carte n’a donc été créée : unknown action \"ffmpg\".",
                           "vlc_navigate : échec — la vidéo a changé depuis la vérification de cette commande ; rien "
                           "n'a été exécuté. Redemandez pour la vidéo ouverte maintenant.",
                           "vlc_navigate : échec — aucune vidéo n'est ouverte dans le lecteur",
                           "vlc_navigate : refusé — " + dance}));
    const std::pair<std::uint8_t, std::vector<std::string>> drawn[] = {
        {i18n::ENGLISH,
         {"An action could not be read, so no card was made: unknown action \"ffmpg\".",
          "vlc_navigate: failed — the video has changed since this command was checked; nothing was run. Ask again "
          "for the video now open.",
          "vlc_navigate: failed — no video is open in the player", "vlc_navigate: refused — " + dance}},
        {i18n::SPANISH,
         {"No se pudo leer una acción, así que no se creó ninguna tarjeta: unknown action \"ffmpg\".",
          "vlc_navigate: error — el vídeo ha cambiado desde que se comprobó este comando; no se ha ejecutado nada. "
          "Vuelve a pedirlo para el vídeo abierto ahora.",
          "vlc_navigate: error — no hay ningún vídeo abierto en el reproductor", "vlc_navigate: rechazada — " + dance}},
    };
    for (const auto& [language, lines] : drawn) {
        SCOPED_TRACE(std::string(i18n::code_of(language)));
        i18n::CURRENT = language;
        cw::app::ui::message::follow_language(chat.messages);
        EXPECT_EQ(notes(), lines);
    }
    i18n::CURRENT = i18n::ENGLISH;
}
