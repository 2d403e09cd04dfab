/*
 * Exercises the log file from the format of a single line up to rotation and panic reports. The
 * plain tests call free functions or build a Sink by hand with a budget of a few bytes, so that
 * rotation is reached quickly. The LogFileInit tests go through init, which sets up the sink, the
 * logger and the panic hook for the whole process. Messages sent through log and panic then end up
 * in Clipwright.log, which the tests read back as text.
 */
#include "core/logfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "core/thread.h"
#include "support/skip.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;

namespace {

using test::read_bytes;

void write_size(const fs::path& p, std::size_t n) { test::write_bytes(p, std::string(n, 'x')); }

// init() is once per process; ctest runs every test in a process of its own. The data folder
// is a temporary one; `logs` is where the log file goes.
struct LogFileInit : ::testing::Test {
    fs::path logs;
    void SetUp() override {
        // Once a sink is open its folder is settled, and changing the environment below would no
        // longer move it. Skipping in SetUp also keeps the test body from running.
        if (logfile::sink()) CW_SKIP() << "the log was opened by an earlier test in this process";
        static const test::TempDir home("cw-log");  // the log file stays open to the end of the process
        // Has to be set before the test calls init, which derives the log folder from it. The logs
        // folder is not created here; tests that need an older file in it create it themselves.
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        logs = home / "Clipwright" / "logs";
    }
};

}  // namespace

namespace panic_site {
// Kept out of line so that it has a frame of its own for the backtrace to name. Kind 1 throws an
// exception with a message, kind 2 a plain int without one, and any other value returns normally.
[[gnu::noinline]] void throws_here(int kind) {
    if (kind == 1) throw std::runtime_error("from deep down");
    if (kind == 2) throw 7;
}
[[gnu::noinline]] void calls_the_thrower(int kind) {
    throws_here(kind);
    asm volatile("");  // no tail call: this frame stays on the stack
}
}  // namespace panic_site

TEST(LogFile, LineFormat) {
    std::string line = logfile::format_line({log::Level::Info, "clipwright_core::update", "update check: no release published"});
    // Level names are padded to five characters, so INFO is followed by two spaces and DEBUG by
    // one, and the targets line up.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  \[clipwright_core::update\] update check: no release published\n)")))
        << line;
    EXPECT_NE(logfile::format_line({log::Level::Debug, "x", "m"}).find(" DEBUG [x] m\n"), std::string::npos);
}

// The program's own targets pass from Debug upwards, others from Info. An own target is the bare
// name or the name followed by "::", so "clipwright_corex::a" counts as foreign although it starts
// with the same letters.
TEST(LogFile, RecordFilterByOrigin) {
    struct Case { log::Level level; const char* target; bool passes; };
    const Case cases[] = {
        {log::Level::Debug, "clipwright_core::chat::history_store", true},
        {log::Level::Debug, "Clipwright::ui::chat_view", true},
        {log::Level::Debug, "Clipwright", true},
        {log::Level::Trace, "Clipwright", false},
        {log::Level::Debug, "hyper::client", false},
        {log::Level::Info, "hyper::client", true},
        {log::Level::Debug, "clipwright_corex::a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(logfile::passes(c.level, c.target), c.passes) << c.target;
}

TEST(LogFile, ShiftMovesEveryGeneration) {
    test::TempDir dir("cw-log");
    const fs::path& d = dir.path();
    // Each file contains its own name, so after the shift the content tells where it came from.
    for (const char* n : {"Clipwright.log", "Clipwright.1.log", "Clipwright.2.log", "Clipwright.3.log", "Clipwright.4.log"})
        std::ofstream(d / n) << n;
    EXPECT_TRUE(logfile::shift(d, logfile::system_rename));
    EXPECT_FALSE(fs::exists(d / "Clipwright.log"));
    EXPECT_EQ(read_bytes(d / "Clipwright.1.log"), "Clipwright.log");
    // The oldest generation is overwritten: what was in number 3 now stands in number 4.
    EXPECT_EQ(read_bytes(d / "Clipwright.4.log"), "Clipwright.3.log");

    test::TempDir other("cw-log");
    const fs::path& e = other.path();
    std::ofstream(e / "Clipwright.log") << "only";
    EXPECT_TRUE(logfile::shift(e, logfile::system_rename));
    EXPECT_EQ(read_bytes(e / "Clipwright.1.log"), "only");
    // Missing older generations are no failure, as the case above shows, but a folder without a
    // current log gives false. The temporary folder lives until the end of the whole expression,
    // so it still exists during the call.
    EXPECT_FALSE(logfile::shift(test::TempDir("cw-log").path(), logfile::system_rename));
}

TEST(LogFile, LineThatWouldPassTheBudgetRotatesFirst) {
    test::TempDir dir("cw-log");
    const fs::path& d = dir.path();
    logfile::Sink s;
    s.folder = d;
    // The first two lines of 5 bytes fill the budget of 10 exactly. The 2 bytes of the third would
    // make 12, so it goes to a new file.
    s.budget = 10;
    s.open.fd = ::open((d / "Clipwright.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    s.write_line("1234\n");
    s.write_line("abcd\n");  // exactly the budget: no rotation
    EXPECT_FALSE(fs::exists(d / "Clipwright.1.log"));
    s.write_line("z\n");     // one over: rotate, then write into the fresh file
    EXPECT_EQ(read_bytes(d / "Clipwright.1.log"), "1234\nabcd\n");
    EXPECT_EQ(read_bytes(d / "Clipwright.log"), "z\n");
    // The count covers the fresh file alone: the 2 bytes of "z\n".
    EXPECT_EQ(s.open.count, 2u);
}

// A rotation that cannot rename, or whose fresh file cannot be opened, keeps writing to
// the file it has, and the count starts again from zero either way.
TEST(LogFile, FailedRotationKeepsTheOldFile) {
    struct Case {
        logfile::RenameFn rename;
        const char* written_to;
    } cases[] = {
        {[](const fs::path&, const fs::path&) { return false; }, "Clipwright.log"},
        {[](const fs::path& from, const fs::path& to) {
             // The open descriptor follows the renamed file, so when the directory blocks the
             // reopening, further lines land in Clipwright.1.log. The name check limits this to
             // the current log, since shift may also rename older generations.
             bool moved = logfile::system_rename(from, to);
             if (from.filename() == "Clipwright.log") fs::create_directory(from);  // blocks the reopen
             return moved;
         },
         "Clipwright.1.log"},
    };
    for (const auto& c : cases) {
        test::TempDir dir("cw-log");
    const fs::path& d = dir.path();
        logfile::Sink s;
        s.folder = d;
        // After 5 bytes the next 3 would make 8, over the budget of 6, so the second line triggers
        // the rotation that fails.
        s.budget = 6;
        s.rename = c.rename;
        s.open.fd = ::open((d / "Clipwright.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        s.write_line("1234\n");
        s.write_line("ab\n");
        EXPECT_EQ(read_bytes(d / c.written_to), "1234\nab\n") << c.written_to;
        // The file holds 8 bytes, but only the 3 written since the attempt are counted. Without
        // the restart every further line would try to rotate again.
        EXPECT_EQ(s.open.count, 3u) << c.written_to;
        ::close(s.open.fd);
    }
}

TEST_F(LogFileInit, FileAtTheBudgetIsRotatedAtStart) {
    fs::create_directories(logs);
    // 5,242,880 is 5 * 1024 * 1024. A file of exactly this size is already full at start, although
    // a running log may reach its budget without rotating.
    write_size(logs / "Clipwright.log", 5'242'880);
    logfile::init("2.0.37");
    ASSERT_NE(logfile::sink(), nullptr);
    EXPECT_EQ(fs::file_size(logs / "Clipwright.1.log"), 5'242'880u);
    std::string banner = read_bytes(logs / "Clipwright.log");
    // regex_match covers the whole text, so the new file must hold the banner and nothing else.
    EXPECT_TRUE(std::regex_match(banner, std::regex(R"(\S+ \S+ ==== Clipwright 2\.0\.37 started on linux/x86_64, pid \d+\n)")))
        << banner;
}

TEST_F(LogFileInit, FileJustUnderTheBudgetRotatesAtTheFirstLineOver) {
    fs::create_directories(logs);
    // One byte below the limit, so init keeps the file and appends its banner, which takes it past
    // the budget. The next ordinary line then rotates.
    write_size(logs / "Clipwright.log", 5'242'879);
    logfile::init("2.0.37");
    EXPECT_FALSE(fs::exists(logs / "Clipwright.1.log"));  // the banner is not checked against the budget
    log::info("clipwright_core::update", "update check: first line");
    EXPECT_TRUE(fs::exists(logs / "Clipwright.1.log"));
    std::string now = read_bytes(logs / "Clipwright.log");
    EXPECT_NE(now.find("update check: first line\n"), std::string::npos);
    // The banner moved away with the old file and is not repeated in the new one.
    EXPECT_EQ(now.find("===="), std::string::npos);
}

TEST_F(LogFileInit, SecondInitWritesNoSecondBannerAndLibraryDebugIsDropped) {
    logfile::init("2.0.37");
    logfile::init("9.9.9");
    // The second call leaves the version of the first in place.
    EXPECT_EQ(logfile::version(), "2.0.37");
    EXPECT_EQ(log::max_level(), log::Level::Debug);
    EXPECT_FALSE(log::set_logger(std::make_unique<logfile::FileLogger>()));  // one logger per process
    log::debug("clipwright_core::chat::history_store", "chat: kept");
    log::debug("hyper::client", "dropped");
    log::info("hyper::client", "library info");
    log::trace("Clipwright", "never");
    // The panic hook was installed once: one panic, one report.
    panic::report(std::source_location::current(), "counted once");
    std::string text = read_bytes(logs / "Clipwright.log");
    EXPECT_EQ(text.find("9.9.9"), std::string::npos);
    auto first = text.find("counted once");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("counted once", first + 1), std::string::npos);
    EXPECT_NE(text.find("DEBUG [clipwright_core::chat::history_store] chat: kept\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("INFO  [hyper::client] library info\n"), std::string::npos);
    EXPECT_EQ(text.find("never"), std::string::npos);
}

TEST_F(LogFileInit, PanicsAreRecordedWithTheirThread) {
    logfile::init("2.0.37");
    // An exception that leaves a thread function ends the process, so reaching the line after join
    // already shows that start caught it.
    thread::start("settings-writer", [] { throw std::runtime_error("disk on fire"); })->join();
    // This thread is not created by thread::start and so has no name to report, and the int it
    // throws has no message. The report uses a fixed text for each.
    std::thread([] { panic::guard(std::source_location::current(), [] { throw 7; }); }).join();
    // A name over the kernel's 15 bytes is reported whole.
    thread::start("cwr-ffmpeg-check", [] { throw std::runtime_error("long name"); })->join();
    std::string text = read_bytes(logs / "Clipwright.log");
    // The name has 16 characters, so one read back from the kernel would lose its last letter.
    EXPECT_NE(text.find("PANIC thread 'cwr-ffmpeg-check' at "), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(PANIC thread 'settings-writer' at [^\n]+logfile_test\.cpp:\d+:\d+: disk on fire\nstack backtrace:)")))
        << text;
    EXPECT_NE(text.find("PANIC thread '<unnamed>' at "), std::string::npos);
    EXPECT_NE(text.find(std::string(panic::kNonTextPayload)), std::string::npos);
}

// By the time the boundary catches, the stack is unwound: the report shows the stack of the
// throw, with demangled names, files and lines; a report without an exception shows its own.
TEST_F(LogFileInit, PanicReportNamesTheFunctionsOfTheThrow) {
    logfile::init("2.0.37");
    // Volatile keeps the compiler from working out the value and folding the calls away. Changing
    // it between the two threads is no race, because the first has been joined by then.
    volatile int kind = 1;
    thread::start("cwr-hw-probe", [&] { panic_site::calls_the_thrower(kind); })->join();
    kind = 2;
    thread::start("settings-writer", [&] { panic_site::calls_the_thrower(kind); })->join();
    panic::report(std::source_location::current(), "reported, not thrown");
    std::string text = read_bytes(logs / "Clipwright.log");
    for (const char* thread : {"cwr-hw-probe", "settings-writer"}) {
        auto at = text.find(fmt::format("PANIC thread '{}'", thread));
        ASSERT_NE(at, std::string::npos) << text;
        // Cuts out one report, up to the next one, so that frames of a later report cannot satisfy
        // the checks for this one.
        std::string report = text.substr(at, text.find(" PANIC ", at + 1) - at);
        // Frame 0 must be the function that throws, so the frames of the exception runtime above
        // it may not appear.
        EXPECT_TRUE(std::regex_search(report, std::regex(R"(stack backtrace:\n   0: panic_site::throws_here\(int\)\n +at [^\n]+logfile_test\.cpp:\d+)")))
            << report;
        EXPECT_NE(report.find("panic_site::calls_the_thrower(int)"), std::string::npos) << report;
    }
    std::string last = text.substr(text.find("reported, not thrown"));
    EXPECT_NE(last.find("PanicReportNamesTheFunctionsOfTheThrow_Test::TestBody()"), std::string::npos) << last;
    // The stack remembered from an earlier throw must not show up in a report made without an
    // exception.
    EXPECT_EQ(last.find("throws_here"), std::string::npos) << last;
}
