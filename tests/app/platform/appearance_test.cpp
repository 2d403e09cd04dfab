/*
 * Checks how a desktop's colour preference is turned into a scheme, against a fake settings portal
 * on a private session bus. Apart from the plain number mapping, the tests start a watcher whose
 * callback appends the scheme it sees to a shared, mutex-guarded list. They then wait on the
 * portal's read count or on the list's length, stop the watcher, and compare the whole list.
 * Stopping before the final comparison matters: a surplus notification would otherwise arrive
 * unnoticed.
 */
#include "app/platform/appearance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_settings_portal.h"
#include "support/files_env.h"
#include "support/wait.h"

namespace {

using cw::app::platform::appearance::Scheme;
using cw::app::platform::appearance::Watcher;
using cw::test::FakeSettingsPortal;
using cw::test::SessionBus;

// What the watcher told its caller, in order.
struct Seen {
    std::mutex mu;
    std::vector<Scheme> schemes;
    // Borrowed, not owned: it dangles once the test resets the watcher, so only the callback may
    // read it.
    const Watcher* watcher = nullptr;
    std::vector<Scheme> list() {
        std::lock_guard lk(mu);
        return schemes;
    }
};

// The callback keeps a reference to `seen`, so `seen` must outlive the watcher. The tests declare
// it first, which also destroys it last.
std::unique_ptr<Watcher> watch(Seen& seen) {
    std::unique_ptr<Watcher> w = Watcher::start([&seen] {
        std::lock_guard lk(seen.mu);
        seen.schemes.push_back(seen.watcher ? seen.watcher->scheme() : Scheme::None);
    });
    std::lock_guard lk(seen.mu);
    seen.watcher = w.get();
    return w;
}

TEST(Appearance, PortalNumbers) {
    EXPECT_EQ(cw::app::platform::appearance::scheme_of(0), Scheme::None);
    EXPECT_EQ(cw::app::platform::appearance::scheme_of(1), Scheme::Dark);
    EXPECT_EQ(cw::app::platform::appearance::scheme_of(2), Scheme::Light);
    EXPECT_EQ(cw::app::platform::appearance::scheme_of(3), Scheme::None);
    // Numbers outside the known values count as no preference, up to the largest 32-bit one.
    EXPECT_EQ(cw::app::platform::appearance::scheme_of(0xffffffffu), Scheme::None);
}

// The first answer, read once; stopping joins after it, so what was seen is complete.
TEST(Appearance, FirstAnswerFromEachFormOfPortal) {
    struct Case {
        const char* name;
        bool read_one;
        const char* value;
        Scheme first;
    };
    const Case cases[] = {
        {"dark", true, "uint32 1", Scheme::Dark},
        {"light", true, "uint32 2", Scheme::Light},
        {"no preference", true, "uint32 0", Scheme::None},
        {"an older portal's Read", false, "uint32 1", Scheme::Dark},
        {"a number of another type", true, "int32 1", Scheme::None},
        {"a text", true, "'dark'", Scheme::None},
        {"nested variants", true, "<<uint32 2>>", Scheme::Light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        FakeSettingsPortal portal(bus.address(), {c.read_one, c.value});
        ASSERT_TRUE(portal.ok());
        Seen seen;
        auto w = watch(seen);
        ASSERT_TRUE(cw::test::wait_until([&] { return portal.reads() >= 1; }));
        w.reset();
        std::vector<Scheme> expected;
        // A watcher starts out at None, so a first answer of None is no change and calls nobody:
        // "int32 1" expects an empty list, "uint32 1" expects one Dark.
        if (c.first != Scheme::None) expected.push_back(c.first);
        EXPECT_EQ(seen.list(), expected);
    }
}

TEST(Appearance, FollowsChangesOfTheColourSchemeOnly) {
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeSettingsPortal portal(bus.address(), {true, "uint32 2"});
    ASSERT_TRUE(portal.ok());
    Seen seen;
    auto w = watch(seen);
    // The first answer must be in the list before changes are sent, or the counts below would not
    // line up.
    ASSERT_TRUE(cw::test::wait_until([&] { return seen.list().size() == 1; }));
    portal.change("org.freedesktop.appearance", "accent-color", "(0.1, 0.2, 0.3)");
    portal.change("org.gnome.desktop.interface", "color-scheme", "uint32 1");
    portal.change("org.freedesktop.appearance", "color-scheme", "'prefer-dark'");  // not a number: none
    portal.change("org.freedesktop.appearance", "color-scheme", "uint32 1");
    portal.change("org.freedesktop.appearance", "color-scheme", "uint32 1");  // unchanged: not told again
    portal.change("org.freedesktop.appearance", "color-scheme", "uint32 2");
    // Light from the start, then None, Dark and Light make four; the other key, the other
    // namespace and the repeated value add nothing.
    ASSERT_TRUE(cw::test::wait_until([&] { return seen.list().size() == 4; }));
    w.reset();
    EXPECT_EQ(seen.list(), (std::vector<Scheme>{Scheme::Light, Scheme::None, Scheme::Dark, Scheme::Light}));
}

TEST(Appearance, NoPortalOrNoBusMeansNoPreference) {
    {
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        Seen seen;
        auto w = watch(seen);
        EXPECT_EQ(w->scheme(), Scheme::None);
        w.reset();
        EXPECT_TRUE(seen.list().empty());
    }
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cw-no-bus", 1);
    Seen seen;
    auto w = watch(seen);
    w.reset();
    EXPECT_TRUE(seen.list().empty());
    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process find the environment as it was.
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
