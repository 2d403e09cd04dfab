// Finding the session bus never launches one: with no address and no user bus socket there
// is no bus, and the address set at start names none, so no library searches for one.
#include "core/session_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/env_var.h"
#include "support/tempdir.h"

namespace cw::session_bus {
namespace {

// Unset and empty both come back as "", which also keeps a null pointer out of the string
// constructor.
std::string address() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a ? a : "";
}

TEST(SessionBus, WithoutAnAddressNoBusIsSearchedFor) {
    test::TempDir runtime{"cw-bus-runtime"};
    test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", ""};
    // An empty directory, so there is no bus socket to find.
    test::EnvVar dir{"XDG_RUNTIME_DIR", runtime.path().string()};
    EXPECT_FALSE(available());
    auto c = connect();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, BusError::Kind::NoBus);

    // True means this call set the variable; the second call below finds it filled and returns
    // false.
    EXPECT_TRUE(never_autolaunch());
    EXPECT_EQ(address(), kNoBus);
    EXPECT_FALSE(available()) << "the address set at start names no bus";
    EXPECT_EQ(connect().error().kind, BusError::Kind::NoBus);
    EXPECT_FALSE(never_autolaunch()) << "an address once set is left alone";
}

TEST(SessionBus, TheUserBusSocketIsNamedAtStart) {
    test::TempDir runtime{"cw-bus-runtime"};
    test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", ""};
    test::EnvVar dir{"XDG_RUNTIME_DIR", runtime.path().string()};
    const std::string path = (runtime.path() / "bus").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero
    // that the copy includes.
    ASSERT_LT(path.size(), sizeof(sa.sun_path));
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket file. Nothing listens on it, so available() here can't depend on
    // a connection being accepted.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_TRUE(available());
    EXPECT_TRUE(never_autolaunch());
    // For a runtime directory /tmp/x the address becomes unix:path=/tmp/x/bus.
    EXPECT_EQ(address(), "unix:path=" + path);
    ::close(fd);
}

TEST(SessionBus, AGivenAddressIsKept) {
    test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
    // No bus answers at this path: a given address counts as available without being tried, and it
    // is kept unchanged.
    EXPECT_TRUE(available());
    EXPECT_FALSE(never_autolaunch());
    EXPECT_EQ(address(), "unix:path=/nonexistent/bus");
}

}  // namespace
}  // namespace cw::session_bus
