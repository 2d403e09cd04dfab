// Opening and revealing files through a stand-in "xdg-open" on PATH, and plain launches
// collected by their reapers.
#include "app/platform/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/children.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TempDir;

namespace {

// A file that does not exist yet reads as an empty list, because the stream fails to open and the
// first `getline` ends the loop. That lets `wait_lines` poll before a child has written anything.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Waits until the file holds `n` lines.
std::vector<std::string> wait_lines(const fs::path& p, std::size_t n) {
    // The result of the wait is dropped, so after a time-out fewer than `n` lines come back.
    // Callers therefore assert the size before they index.
    cw::test::wait_until([&] { return lines_of(p).size() >= n; }, cw::test::kPatience, 5ms);
    return lines_of(p);
}

// Waits until none of the processes is left, not even as a zombie.
bool all_gone(const std::vector<std::string>& pids) {
    // A zombie keeps its /proc entry until its parent waits for it, so a missing entry shows that
    // the child was reaped, not only that it exited.
    return cw::test::wait_until([&] {
        for (const auto& pid : pids)
            if (fs::exists("/proc/" + pid)) return false;
        return true;
    }, cw::test::kPatience, 5ms);
}

// PATH holds only a folder with the given "xdg-open" script (none when empty).
struct Opener {
    // Must stay the first member: `record` and `path` are initialised from it, in declaration
    // order.
    TempDir dir{"cw-opener"};
    fs::path record = dir / "record";
    test::EnvVar path{"PATH", dir.path().string()};
    explicit Opener(std::string_view body = "printf '%s|%s|%s\\n' \"$$\" \"$PWD\" \"$*\" >> \"${0%/*}/record\"") {
        if (!body.empty()) test::write_script(dir / "xdg-open", body);
    }
    // (pid, folder, arguments) of each start.
    std::vector<std::array<std::string, 3>> starts(std::size_t n) {
        std::vector<std::array<std::string, 3>> out;
        for (const auto& line : wait_lines(record, n)) {
            // Splits at the first two bars: "12|/tmp/x|./-clip.mp4" has them at 2 and 9, giving
            // "12", "/tmp/x" (6 characters from 3) and "./-clip.mp4".
            auto a = line.find('|'), b = line.find('|', a + 1);
            out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
        return out;
    }
};

}  // namespace

TEST(PlatformDesktop, WhatTheOpenerIsGiven) {
    struct Case {
        platform::Action action;
        const char* path;
        const char* argument;
    };
    using platform::Action;
    // Reveal hands over the parent folder, Open the path itself. A bare name has no parent and
    // becomes ".", the root stays the root, and "a/.." gives "a" because the path is cut as text,
    // not resolved. A leading dash gets "./" in front, so the opener cannot take it for an option.
    const Case cases[] = {
        {Action::Reveal, "/home/u/clip.mp4", "/home/u"},
        {Action::Reveal, "clip.mp4", "."},
        {Action::Reveal, "/", "/"},
        {Action::Reveal, "/clip.mp4", "/"},
        {Action::Reveal, "-dir/clip.mp4", "./-dir"},
        {Action::Reveal, "a//b/", "a"},
        {Action::Reveal, "a/..", "a"},
        {Action::Reveal, "", ""},
        {Action::Open, "-clip.mp4", "./-clip.mp4"},
        {Action::Open, "/home/u/clip.mp4", "/home/u/clip.mp4"},
        {Action::Open, "", ""},
    };
    // `native()` compares the exact spelling; comparing paths would treat "a//b" and "a/b" as
    // equal.
    for (const auto& c : cases)
        EXPECT_EQ(platform::guarded(platform::target(c.action, c.path)).native(), c.argument)
            << platform::debug_name(c.action) << " " << c.path;
    EXPECT_EQ(platform::debug_name(platform::kSystem), "Linux");
}

TEST(PlatformDesktop, RunsTheOpenerWithOneArgument) {
    Opener opener;
    TempDir here_dir;
    test::CurrentDir here(here_dir.path());
    platform::run(platform::Action::Open, "-clip.mp4");
    platform::run(platform::Action::Reveal, "/home/u/clip.mp4");
    platform::run(platform::Action::Reveal, "clip.mp4");
    auto s = opener.starts(3);
    ASSERT_EQ(s.size(), 3u);
    // The three openers run as separate processes and may record in any order, hence a multiset.
    std::multiset<std::string> args{s[0][2], s[1][2], s[2][2]};
    EXPECT_EQ(args, (std::multiset<std::string>{"./-clip.mp4", "/home/u", "."}));
    for (const auto& start : s) EXPECT_EQ(fs::path(start[1]), fs::current_path()) << "our folder, for \".\"";
    EXPECT_TRUE(all_gone({s[0][0], s[1][0], s[2][0]}));
}

TEST(PlatformDesktop, AMissingOpenerIsLoggedAFailingOneIsNot) {
    auto& logs = test::fresh_log_capture();
    {
        // An empty body writes no script, so the lookup on PATH finds nothing. The log is read
        // right after `run` without waiting: the warning has to be there when `run` returns.
        Opener none("");
        platform::run(platform::Action::Open, "/v/clip.mp4");
        EXPECT_EQ(logs.messages(platform::kTarget, log::Level::Warn),
                  (std::vector<std::string>{"platform: Open failed for /v/clip.mp4: No such file or directory"}));
    }
    logs.clear();
    Opener failing("echo $$ >> \"${0%/*}/record\"; exit 4");
    platform::run(platform::Action::Reveal, "/v/clip.mp4");
    auto pids = wait_lines(failing.record, 1);
    ASSERT_EQ(pids.size(), 1u);
    // Reading the log before the child is reaped would say nothing about how its status 4 is
    // treated.
    EXPECT_TRUE(all_gone(pids));
    EXPECT_TRUE(logs.messages(platform::kTarget).empty());
}

TEST(PlatformDesktop, LaunchesAreCollectedAndKeepOurEnvironment) {
    TempDir dir;
    test::EnvVar outliving(process::kOutlivingChildVar, "kept");
    const auto record = dir / "pids";
    for (int i = 0; i < 100; ++i) {
        // The child's shell expands the variable, so "kept" on its line proves that the
        // environment reached it. `>>` appends, so children running at once do not overwrite each
        // other's lines.
        auto r = platform::launch({"/bin/sh", {"-c", "echo $$ \"$" + std::string(process::kOutlivingChildVar) +
                                                         "\" >> '" + record.string() + "'"}});
        ASSERT_TRUE(r) << r.error().message();
    }
    auto lines = wait_lines(record, 100);
    ASSERT_EQ(lines.size(), 100u);
    std::vector<std::string> pids;
    for (const auto& l : lines) {
        auto space = l.find(' ');
        pids.push_back(l.substr(0, space));
        EXPECT_EQ(l.substr(space + 1), "kept");
    }
    EXPECT_TRUE(all_gone(pids)) << "every child reaped, no zombie left";
    test::expect_no_children();

    // No parent-death signal: the child outlives the thread that started it.
    const auto alive = dir / "alive";
    // On Linux a parent-death signal fires when the creating thread ends, not the whole process.
    // The thread is joined while the child still sleeps, so such a signal would kill it before it
    // writes its pid.
    std::thread([&] {
        ASSERT_TRUE(platform::launch({"/bin/sh", {"-c", "sleep 0.3; echo $$ >> '" + alive.string() + "'"}}));
    }).join();
    auto outlived = wait_lines(alive, 1);
    ASSERT_EQ(outlived.size(), 1u);
    EXPECT_TRUE(all_gone(outlived));

    auto missing = platform::launch({dir / "nothing-here", {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}
