/*
 * Runs the built program with --version through a shell and checks its exact output, its exit
 * status and the state of its log path. XDG_DATA_HOME points into a temporary folder, so the log
 * lands where the test can look.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace fs = std::filesystem;

// The real program: prints its version and starts the log file first.
TEST(Program, VersionIsPrintedAfterTheLogStarts) {
    cw::test::TempDir dir("cw-ver");
    const fs::path& data = dir.path();
    fs::path exe = fs::path(CLIPWRIGHT_BINARY_DIR) / "app" / "Clipwright";
    std::string cmd = "XDG_DATA_HOME='" + data.string() + "' '" + exe.string() + "' --version";
    // Only standard output comes through this pipe, so the exact comparison below leaves standard
    // error out.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 256> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    // Waits for the program to end, so the log is read only after that.
    int status = pclose(p);
    EXPECT_EQ(out, "Clipwright 2.0.37\n");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = cw::test::read_bytes(data / "Clipwright" / "logs" / "Clipwright.log");
    EXPECT_NE(log.find("==== Clipwright 2.0.37 started on linux/x86_64"), std::string::npos);
}

// A named pipe where the log file belongs used to block the start for ever.
TEST(Program, StartsWithoutALogWhenTheLogFileIsAPipe) {
    cw::test::TempDir dir("cw-ver");
    const fs::path logs = dir / "Clipwright" / "logs";
    fs::create_directories(logs);
    // Opening a pipe for writing normally blocks until a reader comes, and none ever does here.
    ASSERT_EQ(::mkfifo((logs / "Clipwright.log").c_str(), 0600), 0);
    fs::path exe = fs::path(CLIPWRIGHT_BINARY_DIR) / "app" / "Clipwright";
    // The variable set in front of timeout is inherited by the program; 2>&1 puts the warning into
    // the compared text.
    std::string cmd = "XDG_DATA_HOME='" + dir.path().string() + "' timeout 5 '" + exe.string() + "' --version 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 512> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;  // timeout answers 124
    EXPECT_EQ(out, "Clipwright: " + (logs / "Clipwright.log").string() +
                       " is not a regular file: no log file this run\nClipwright 2.0.37\n");
    // The pipe must not have been replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(logs / "Clipwright.log"));
}
