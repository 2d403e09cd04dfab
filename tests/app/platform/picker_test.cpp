/*
 * Checks how a file or folder dialog gets its answer: from the desktop portal over D-Bus first,
 * and from zenity when the portal fails. `shown` flattens every kind of answer into text, so
 * tables of cases can compare paths, cancellations and failures as plain strings. The portal is a
 * fake on a session bus of the test's own, and zenity is a shell script except in the last test.
 * The bus has to be up before the fake portal joins it, and PATH has to point at the stub before
 * `pick` runs. A cancelled dialog counts as an answer, so it does not lead on to zenity.
 */
#include "app/platform/picker.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/fd.h"
#include "support/children.h"
#include "support/fake_portal.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace cw;
using namespace cw::app::platform::picker;
using namespace std::chrono_literals;
using cw::test::FakePortal;
using cw::test::SessionBus;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The tests below spell out this title and these four patterns in their expected strings, so a
// change here has to be made there too.
PickRequest subtitle_request(std::optional<fs::path> start = std::nullopt) {
    return {"Open a subtitle file", false, std::move(start), Filter{"Subtitles", {"srt", "vtt", "ass", "ssa"}}};
}

// The prefixes keep the three outcomes apart. `std::get` throws if the variant holds something
// else, so a new alternative fails the test instead of passing as one of these.
std::string shown(const PickAnswer& a) {
    if (auto* c = std::get_if<Chosen>(&a)) return "chosen " + c->path.native();
    if (std::holds_alternative<Cancelled>(a)) return "cancelled";
    return "failed: " + std::get<PickFailed>(a).text;
}

// "portal error: " marks a failed `via_portal`, which makes `pick` turn to zenity; "failed: "
// marks a final answer.
std::string shown(const Result<PickAnswer, std::string>& r) { return r ? shown(r.value()) : "portal error: " + r.error(); }

// PATH for the test: only the given folder.
struct PathIs {
    // Initialised before the constructor body changes PATH, and copied because `setenv` may
    // invalidate what `getenv` returned.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathIs(const fs::path& dir) { ::setenv("PATH", dir.c_str(), 1); }
    ~PathIs() { ::setenv("PATH", saved.c_str(), 1); }
};

// A zenity that records its arguments (one a line) in "argv" beside it and then runs `body`.
fs::path stub_zenity(const fs::path& dir, const std::string& body) {
    fs::path z = dir / "zenity";
    // The arguments are written before `body` runs, so a body that exits or kills itself still
    // leaves them. Each run truncates "argv": it holds the latest call only, and its presence
    // shows that zenity was started at all.
    cw::test::write_script(z, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "argv").string() + "'\n" + body);
    return z;
}

}  // namespace

TEST(PickerPortal, Answers) {
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    // Percent escapes turn into raw bytes, so %FF survives although it is not valid UTF-8, while
    // %00 is refused because a path cannot hold a zero byte. The host may be empty or "localhost".
    // Anything but exactly one URI is an error, even when each one is a good local file.
    struct Case {
        FakePortal::Mode mode;
        std::vector<std::string> uris;
        std::string expected;
    } cases[] = {
        {FakePortal::Mode::Answer, {"file:///tmp/a%20b.mp4"}, "chosen /tmp/a b.mp4"},
        {FakePortal::Mode::Answer, {"file:///tmp/caf%C3%A9%FF"}, "chosen /tmp/caf\xc3\xa9\xff"},
        {FakePortal::Mode::Answer, {"file://localhost/tmp/x"}, "chosen /tmp/x"},
        {FakePortal::Mode::AnswerEarly, {"file:///tmp/early"}, "chosen /tmp/early"},
        {FakePortal::Mode::Cancel, {}, "cancelled"},
        {FakePortal::Mode::Answer, {"file:///a", "file:///b"}, "portal error: the portal answered 2 files instead of one"},
        {FakePortal::Mode::Answer, {}, "portal error: the portal answered 0 files instead of one"},
        {FakePortal::Mode::Answer, {"https://example.invalid/x"},
         "portal error: the portal answered something that is not a local file"},
        {FakePortal::Mode::Answer, {"file://elsewhere/tmp/x"},
         "portal error: the portal answered something that is not a local file"},
        {FakePortal::Mode::Answer, {"file:///tmp/a%00b"},
         "portal error: the portal answered something that is not a local file"},
        {FakePortal::Mode::Other, {}, "portal error: the portal ended the dialog without an answer (code 2)"},
        {FakePortal::Mode::Fail, {}, "portal error: no dialog here"},
        {FakePortal::Mode::Leave, {}, "portal error: the portal left the bus without an answer"},
    };
    for (const auto& c : cases) {
        // A new portal for each case starts the count afresh, so one call means that `via_portal`
        // did not ask again, not even after an error.
        FakePortal portal(bus.address(), c.mode, c.uris);
        ASSERT_TRUE(portal.ok());
        EXPECT_EQ(shown(via_portal(subtitle_request())), c.expected) << c.expected;
        EXPECT_EQ(portal.calls(), 1);
    }
}

TEST(PickerPortal, RequestCarriesTitleFolderAndFilter) {
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir start;
    // Cancelling is enough here, as only the request the portal received is examined.
    FakePortal portal(bus.address(), FakePortal::Mode::Cancel);
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(shown(via_portal(subtitle_request(start.path()))), "cancelled");
    EXPECT_EQ(portal.title(), "Open a subtitle file");
    std::string o = portal.options();
    // GVariant's text form gives the type on the first element of an array only, hence a single
    // "uint32".
    EXPECT_NE(o.find("'filters': <[('Subtitles', [(uint32 0, '*.srt'), (0, '*.vtt'), (0, '*.ass'), (0, '*.ssa')])]>"),
              std::string::npos) << o;
    // The folder travels as a byte string (b'...') and not as text, so names that are not UTF-8
    // can be sent.
    EXPECT_NE(o.find("'current_folder': <b'" + start.path().string() + "'>"), std::string::npos) << o;
    EXPECT_EQ(o.find("'directory'"), std::string::npos) << o;
    // A folder picker; a start folder that is not a folder is left out.
    cw::test::write_bytes(start / "file", "");
    EXPECT_EQ(shown(via_portal({"Choose the folder", true, start / "file", std::nullopt})), "cancelled");
    o = portal.options();
    EXPECT_NE(o.find("'directory': <true>"), std::string::npos) << o;
    EXPECT_EQ(o.find("current_folder"), std::string::npos) << o;
}

TEST(PickerZenity, ArgumentsAndAnswers) {
    TempDir dir;
    TempDir start;
    EXPECT_EQ(zenity_arguments(subtitle_request()),
              (std::vector<std::string>{"--file-selection", "--title=Open a subtitle file",
                                        "--file-filter=Subtitles | *.srt *.vtt *.ass *.ssa"}));
    // The title is joined to its option with "=", so one that starts with a dash stays a title. An
    // existing start folder is passed with a slash at its end.
    EXPECT_EQ(zenity_arguments({"-T", true, start.path(), std::nullopt}),
              (std::vector<std::string>{"--file-selection", "--title=-T", "--directory",
                                        "--filename=" + start.path().string() + "/"}));
    // A start folder that does not exist is left out, and the dialog is still asked for.
    EXPECT_EQ(zenity_arguments({"t", true, start / "missing", std::nullopt}),
              (std::vector<std::string>{"--file-selection", "--title=t", "--directory"}));
    // Exactly one newline is taken off the output, because a file name may itself end in one;
    // output without a newline is accepted as well. Status 1 means cancelled whatever was printed,
    // and other non-zero statuses are failures. `yes` never stops printing, so its case ends only
    // because the output is capped at 65536 bytes.
    struct Case {
        std::string body, expected;
    } cases[] = {
        {"printf '/tmp/a b.mp4\\n'", "chosen /tmp/a b.mp4"},
        {"printf '/tmp/x\\n\\n'", "chosen /tmp/x\n"},  // one newline only
        {"printf '/tmp/\\377\\n'", "chosen /tmp/\xff"},
        {"printf '/tmp/-x'", "chosen /tmp/-x"},
        {"printf 'relative.mp4\\n'", "failed: zenity answered something that is not an absolute path"},
        {"printf ''", "failed: zenity answered something that is not an absolute path"},
        {"printf '/a\\000b\\n'", "failed: zenity answered something that is not an absolute path"},
        {"exit 1", "cancelled"},
        {"printf '/tmp/ignored\\n'; exit 1", "cancelled"},
        {"exit 5", "failed: zenity ended with status 5"},
        {"exit 255", "failed: zenity ended with status 255"},
        {"kill -9 $$", "failed: zenity was ended by signal 9"},
        {"exec yes /tmp/a", "failed: zenity printed more than 65536 bytes"},
    };
    for (const auto& c : cases) {
        fs::path z = stub_zenity(dir.path(), c.body);
        EXPECT_EQ(shown(run_zenity(z, zenity_arguments(subtitle_request()))), c.expected) << c.body;
    }
    // Left by the last case of the loop. The filter fills one line despite its blanks, so it
    // arrived as one argument and no shell split it.
    EXPECT_EQ(cw::test::read_bytes(dir / "argv"),
              "--file-selection\n--title=Open a subtitle file\n--file-filter=Subtitles | *.srt *.vtt *.ass *.ssa\n");
    EXPECT_EQ(shown(run_zenity(dir / "none", {})), "failed: zenity could not start (No such file or directory)");
    // Covers the killed and the endless zenity too: each has to be reaped before `run_zenity`
    // returns.
    cw::test::expect_no_children();
}

TEST(Picker, ZenityTakesOverWhenThePortalFails) {
    auto& log = cw::test::fresh_log_capture();
    SessionBus bus;  // nothing owns the portal's name
    ASSERT_TRUE(bus.ok());
    TempDir dir;
    {
        PathIs path(dir.path());
        // `rfind` with position 0 matches at the start only, which makes this a prefix test and
        // leaves the rest of the message open.
        EXPECT_EQ(shown(pick(subtitle_request())).rfind("failed: ", 0), 0u);  // no zenity either
        // The program is looked up at each pick: under the same PATH the call before this line
        // fails and the one after it succeeds.
        stub_zenity(dir.path(), "printf '/tmp/from-zenity.srt\\n'");
        EXPECT_EQ(shown(pick(subtitle_request())), "chosen /tmp/from-zenity.srt");
        EXPECT_TRUE(log.has_prefix(log::Level::Warn, "the desktop portal's picker failed ("));
        // The portal answers: zenity is not asked.
        fs::remove(dir / "argv");
        // "argv" from the earlier pick had to be removed first, or the check below would find it.
        // A cancelled answer also shows that the user is not asked a second time by zenity.
        FakePortal portal(bus.address(), FakePortal::Mode::Cancel);
        ASSERT_TRUE(portal.ok());
        EXPECT_EQ(shown(pick(subtitle_request())), "cancelled");
        EXPECT_FALSE(fs::exists(dir / "argv"));
    }
}

// A bus that takes the connection and never answers holds the picker about 2 s, then
// zenity answers.
TEST(Picker, HungBusFallsBackToZenity) {
    TempDir dir;
    fd::Fd hung(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "bus").c_str());
    ASSERT_EQ(::bind(hung.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections to a listening socket without `accept`, so the client
    // connects, sends its greeting and gets no reply.
    ASSERT_EQ(::listen(hung.get(), 16), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    fs::create_directories(dir / "bin");
    stub_zenity(dir / "bin", "printf '/tmp/after-hang\\n'");
    PathIs path(dir / "bin");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(shown(pick({"Choose", true, std::nullopt, std::nullopt})), "chosen /tmp/after-hang");
    // Far above the expected two seconds, so that a slow machine passes and only a wait without
    // end fails.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 60s) << "the hung bus was given up on";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Picker, ThreadAnswersOnceThenRepaints) {
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakePortal portal(bus.address(), FakePortal::Mode::Answer, {"file:///tmp/picked"});
    ASSERT_TRUE(portal.ok());
    // Shared with the callback, which runs on the picker's thread and keeps its own reference to
    // the counter.
    auto repaints = std::make_shared<std::atomic<int>>(0);
    auto rx = start("subtitle-picker", subtitle_request(), [repaints] { ++*repaints; });
    ASSERT_TRUE(rx.has_value());
    auto got = rx->recv_timeout(cw::test::kPatience);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(shown(*got.value), "chosen /tmp/picked");
    // Disconnected, not a time-out: the sender is gone after its single answer.
    EXPECT_EQ(rx->recv_timeout(cw::test::kPatience).status, RecvStatus::Disconnected);
    // The repaint may come after the answer has been received, so it is waited for before the
    // exact count is checked.
    EXPECT_TRUE(cw::test::wait_until([&] { return repaints->load() > 0; }));
    EXPECT_EQ(repaints->load(), 1);
}

// The real zenity in a private X server: its own time-out (status 5) is a failure. (Its
// file selection ignores --timeout in this version, so a message dialog stands in.)
TEST(PickerZenity, RealZenityTimingOutIsAFailure) {
    if (!fs::exists("/usr/bin/zenity")) CW_SKIP() << "zenity missing";
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    SessionBus bus;  // never the desktop's own bus
    ASSERT_TRUE(bus.ok());
    TempDir dir;
    fs::path wrapper = dir / "zenity-in-xvfb";
    // On the tests' own Xvfb: an X server that xvfb-run starts outlives it when a slow start
    // makes the time-out end xvfb-run first. The time-out only ends a zenity that hangs.
    cw::test::write_script(wrapper, "DISPLAY=" + cw::test::xvfb_display() +
                                        " exec timeout 120 /usr/bin/zenity \"$@\" 2>/dev/null\n");
    // `exec` lets the exit status through unchanged. `timeout` reports 124 when it has to end a
    // hung program, so status 5 can only come from zenity's own one-second limit.
    EXPECT_EQ(shown(run_zenity(wrapper, {"--info", "--text=Choose", "--timeout=1"})), "failed: zenity ended with status 5");
}
