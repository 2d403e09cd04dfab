// The scripted runs that a conversation drives, on the real program under Xvfb with the stand-in
// chat server: "retry" (the failing command becomes a card that runs and fails with FFmpeg's own
// error, the chat asks the model for a repair, the repaired command's card runs, and the file it
// makes lies beside the video; both pictures show the cards as the chat's list draws them),
// "chat-seek" and "compare".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <signal.h>

#include "support/screenshots.h"
#include "support/media.h"
#include "support/png_file.h"
#include "support/script_chat_server.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;

namespace {

// Pixels that differ from the pixel at the same place in the other picture.
int changed(const cw::test::Png& a, const cw::test::Png& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t *p = a.at(x, y), *q = b.at(x, y);
            if (std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) + std::abs(int(p[2]) - int(q[2])) > 60) ++n;
        }
    return n;
}

TEST(RetryScenario, AFailedCommandIsRepairedAndItsFileMade) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    WindowHome home;
    cw::test::TempDir shots{"cw-retry-shots"};
    cw::test::TempDir media{"cw-retry-media"};
    const fs::path video = cw::test::make_script_video(media.path());
    cw::test::ScriptChatServer server;
    Program p(home, {"--script", "retry", "--screenshot-dir", shots.path().string(), "--open", video.string()},
              {{"CLIPWRIGHT_SCRIPT_VIDEO", video.string()}, {"CLIPWRIGHT_SCRIPT_LLM_URL", server.base_url()}});
    const auto status = p.wait_exit(180s);
    ASSERT_EQ(status, 0) << p.err() << home.log();

    EXPECT_TRUE(fs::is_regular_file(video.parent_path() / "retry.mp4")) << "the repaired command's file";
    const auto questions = server.questions();
    ASSERT_GE(questions.size(), 2u);
    EXPECT_NE(questions.back().find(cw::test::ScriptChatServer::kFailingMark), std::string::npos)
        << "the repair request quotes the failed command";

    const fs::path kept = cw::test::screenshot_dir();
    for (const char* name : {"09-retry-failed.png", "10-retry-created.png"})
        if (fs::exists(shots.path() / name))
            fs::copy_file(shots.path() / name, kept / name, fs::copy_options::overwrite_existing);
    std::string why;
    auto failed = cw::test::read_png(shots.path() / "09-retry-failed.png", &why);
    ASSERT_TRUE(failed) << why;
    auto created = cw::test::read_png(shots.path() / "10-retry-created.png", &why);
    ASSERT_TRUE(created) << why;
    EXPECT_EQ(failed->width, created->width);
    EXPECT_EQ(failed->height, created->height);
    // The chat's side changed between the two: the repaired card came under the answer.
    EXPECT_GT(changed(*failed, *created, failed->width / 2, 0, failed->width, failed->height), 500);
}

// The scenarios that a conversation with the stand-in model drives end to end on the real
// program: each must end with its verdict passed and its file beside the video.
TEST(ChatScenarios, SeekAndCompareRunEndToEnd) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    for (const char* scenario : {"chat-seek", "compare"}) {
        SCOPED_TRACE(scenario);
        WindowHome home;
        cw::test::TempDir shots{"cw-chat-shots"};
        cw::test::TempDir media{"cw-chat-media"};
        const fs::path video = cw::test::make_script_video(media.path());
        cw::test::ScriptChatServer server;
        Program p(home, {"--script", scenario, "--screenshot-dir", shots.path().string(), "--open", video.string()},
                  {{"CLIPWRIGHT_SCRIPT_VIDEO", video.string()}, {"CLIPWRIGHT_SCRIPT_LLM_URL", server.base_url()}});
        EXPECT_EQ(p.wait_exit(180s), 0) << p.err() << home.log();
        cw::test::keep_pictures(shots.path());
        EXPECT_TRUE(fs::is_regular_file(video.parent_path() / "cut.mp4")) << "the cut the model asked for";
        EXPECT_FALSE(server.questions().empty());
    }
}

// The processes whose environment carries `mark`: everything a run started, and what those
// started in turn (a bus daemon keeps the environment of whoever launched it).
std::vector<std::pair<int, std::string>> marked_processes(const std::string& mark) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream env(e.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (text.find(mark + '\0') == std::string::npos) continue;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found.emplace_back(std::stoi(pid), name);
    }
    return found;
}

// Without a session bus the chat's key look-up finds the keyring unreachable (the key file
// serves) and nothing launches a bus: once the program has ended, no process it started
// remains, no dbus-launch, dbus-daemon or gnome-keyring-daemon among them.
TEST(ChatScenarios, NoSessionBusLeavesNoDaemonBehind) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    WindowHome home;
    cw::test::TempDir shots{"cw-bus-shots"};
    cw::test::TempDir media{"cw-bus-media"};
    cw::test::TempDir runtime{"cw-bus-runtime"};  // no "bus" socket in it
    const fs::path video = cw::test::make_script_video(media.path());
    cw::test::ScriptChatServer server;
    const std::string mark = "CW_TEST_RUN_MARK=" + runtime.path().filename().string();
    {
        Program p(home, {"--script", "chat-seek", "--screenshot-dir", shots.path().string(), "--open", video.string()},
                  {{"CLIPWRIGHT_SCRIPT_VIDEO", video.string()},
                   {"CLIPWRIGHT_SCRIPT_LLM_URL", server.base_url()},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"XDG_RUNTIME_DIR", runtime.path().string()},
                   {"CW_TEST_RUN_MARK", runtime.path().filename().string()}});
        EXPECT_EQ(p.wait_exit(180s), 0) << p.err() << home.log();
    }
    EXPECT_FALSE(server.questions().empty()) << "the chat turn ran, with its key look-up";
    const bool none_left = cw::test::wait_until([&] { return marked_processes(mark).empty(); }, 10s, 50ms);
    std::string left;
    for (const auto& [pid, name] : marked_processes(mark)) {
        left += name + " (" + std::to_string(pid) + ") ";
        ::kill(pid, SIGKILL);  // ours: the run's own mark is in its environment
    }
    EXPECT_TRUE(none_left) << "still running after the program ended: " << left;
}

}  // namespace
