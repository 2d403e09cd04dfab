// The picker availability cache: unknown until a probe can tell, never blocking.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/fd.h"
#include "core/files.h"
#include "support/files_env.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using files::PickerAvailability;
namespace fs = std::filesystem;

namespace {

// Points PATH at one folder for the length of a scope. The saved copy is initialised before the
// constructor body changes PATH, and the destructor restores it even when a failed ASSERT leaves
// the test early. A PATH that was unset comes back as an empty string.
struct PathIs {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathIs(const fs::path& dir) { ::setenv("PATH", dir.c_str(), 1); }
    ~PathIs() { ::setenv("PATH", saved.c_str(), 1); }
};

}  // namespace

// The cached answer lasts as long as the process, so this test needs one in which no probe has
// settled it yet.
TEST(FilesPickerAvailability, HungBusLeavesItUnknownUntilAnAnswerCan) {
    test::TempDir dir;
    // A socket that takes connections and never says a word.
    fd::Fd hung(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "bus").c_str());
    ASSERT_EQ(::bind(hung.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept: the kernel completes connections into the backlog, so a client
    // connects and then waits for a reply.
    ASSERT_EQ(::listen(hung.get(), 16), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    fs::create_directories(dir / "bin");
    // The folder is empty, so zenity cannot settle the question and the silent bus leaves it open.
    PathIs path(dir / "bin");

    EXPECT_EQ(files::picker_availability(), PickerAvailability::Unknown);
    auto probe = files::start_picker_detection();
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_EQ(files::picker_availability(), PickerAvailability::Unknown);  // never waits for the probe
    auto began = std::chrono::steady_clock::now();
    probe->join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << "the hung bus was given up on";
    EXPECT_EQ(files::picker_availability(), PickerAvailability::Unknown);
    // The yes-or-no form reports Unknown as false.
    EXPECT_FALSE(files::file_picker_available());

    // The next probe that can tell fills the cache for good.
    test::write_script(dir / "bin" / "zenity", "exit 0\n");
    EXPECT_EQ(files::find_zenity((dir / "bin").string()), dir / "bin" / "zenity");
    EXPECT_EQ(files::probe_picker(), PickerAvailability::Yes);
    fs::remove(dir / "bin" / "zenity");
    EXPECT_EQ(files::probe_picker(), PickerAvailability::Yes);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Here the bus does answer, and both sources say no, so No is certain enough to be cached. Like
// the test above, it needs a process without an earlier answer.
TEST(FilesPickerAvailability, NeitherPortalNorZenityIsNo) {
    test::TempDir dir;
    test::SessionBus bus;
    ASSERT_TRUE(bus.ok());
    PathIs path(dir.path());
    EXPECT_EQ(files::portal_presence(), PickerAvailability::No);
    EXPECT_EQ(files::probe_picker(), PickerAvailability::No);
    EXPECT_EQ(files::picker_availability(), PickerAvailability::No);
    ASSERT_TRUE(bus.own_name("org.freedesktop.portal.Desktop"));
    EXPECT_EQ(files::probe_picker(), PickerAvailability::No);  // answered once, for good
}
