/*
 * Exercises reading and writing of subtitle files in a real temporary directory. The reading tests
 * follow a file through the name check, the file type check, decoding and parsing, and look at
 * which error each stage gives. The writing tests hold one contract: the bytes go to a hidden
 * staging file beside the output and reach the final name whole or not at all, without replacing
 * what is there or touching an input. Several of them end by listing the directory, so a forgotten
 * staging file fails them. Staging names draw on a shared counter, which one test reads to foresee
 * the next name.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/subtitles/io.h"
#include "support/seccomp.h"
#include "support/tempdir.h"

using namespace cw::subtitles;
using cw::test::entry_names;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

// Gives back the kind of error of a write that has to fail. If the write succeeds, the EXPECT
// records the failure and Io is returned only as a filler, because there is no error to read then.
SubtitleError::Kind write_error(std::string_view bytes, const std::vector<fs::path>& inputs, const fs::path& out) {
    // Qualified because the test helper imported above is also called write_bytes.
    auto r = cw::subtitles::write_bytes(bytes, inputs, out);
    EXPECT_FALSE(r) << out;
    return r ? SubtitleError::Kind::Io : r.error().kind;
}

}  // namespace

TEST(SubtitleRead, ChecksTheNameBeforeOpening) {
    TempDir dir;
    // A FIFO: opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "notes.txt").c_str(), 0600), 0);
    auto r = read_file_with(dir / "notes.txt", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a .srt, .vtt, .ass or .ssa file: " + (dir / "notes.txt").string());

    // The suffix is accepted here, so the name check passes and the failure comes from the file
    // system instead.
    EXPECT_EQ(read_file_with(dir / "missing.srt", std::nullopt).error().kind, SubtitleError::Kind::Io);
}

TEST(SubtitleRead, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.vtt");
    // Both names carry accepted suffixes, so only the type of the entry can cause the refusal. A
    // reader that opened the pipe in blocking mode would hang here, as nothing writes to it.
    for (const char* name : {"pipe.srt", "folder.vtt"}) {
        auto r = read_file_with(dir / name, std::nullopt);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, SubtitleError::Kind::Io) << name;
    }
}

TEST(SubtitleRead, DecodesNormalisesAndParses) {
    TempDir dir;
    // Lone carriage returns are the only line ends, and 0xE9 followed by "t" is not valid UTF-8.
    // The cues come out right only if the bytes are decoded and the line ends turned into \n
    // before parsing.
    write_bytes(dir / "mac.srt", "1\r00:00:01,000 --> 00:00:02,000\rline one\rline two\r\r2\r00:00:03,000 --> "
                                 "00:00:04,000\r\xE9t\xE9\r");
    auto r = read_file_with(dir / "mac.srt", std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->subtitles.cues.size(), 2u);
    EXPECT_EQ(r->subtitles.cues[0].text, "line one\nline two");
    EXPECT_EQ(r->subtitles.cues[1].text, "\xC3\xA9t\xC3\xA9");  // detected as a single-byte Latin text

    // 0xFF cannot occur in UTF-8. With the encoding named by the caller there is no falling back
    // to detection: the read fails.
    write_bytes(dir / "bad.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nok \xFF\n");
    auto bad = read_file_with(dir / "bad.vtt", std::string("utf-8"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "the subtitle file is not valid UTF-8");

    write_bytes(dir / "noheader.vtt", "00:00:01.000 --> 00:00:02.000\nx\n");
    EXPECT_EQ(read_file_with(dir / "noheader.vtt", std::nullopt).error().kind,
              SubtitleError::Kind::MissingWebVttHeader);
}

TEST(SubtitleWrite, CreatesTheOutputAndNothingElse) {
    TempDir dir;
    ::umask(022);
    auto r = cw::subtitles::write_bytes(kSrt, {dir / "in.srt"}, dir / "out.srt");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_bytes(dir / "out.srt"), kSrt);
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"out.srt"});
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.srt").c_str(), &st), 0);
    // 0666 less the umask 022 is 0644: the output gets ordinary permissions, not the 0600 of a
    // private temporary file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A staging file hard-linked to the output and not removed would make this 2.
    EXPECT_EQ(st.st_nlink, 1u);

    // The second write of the same name is refused; the first file stays as it was.
    EXPECT_EQ(write_error("other", {dir / "in.srt"}, dir / "out.srt"), SubtitleError::Kind::OutputExists);
    EXPECT_EQ(read_bytes(dir / "out.srt"), kSrt);
}

TEST(SubtitleWrite, RefusesAnOutputThatIsAnInput) {
    TempDir dir;
    write_bytes(dir / "in.srt", kSrt);
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "in.srt", dir / "link.srt");
    // Four spellings of one file: as given, through ".", through "..", and through a symbolic
    // link. Comparing the paths as text would catch only the first.
    const fs::path same[] = {dir / "in.srt", dir.path() / "." / "in.srt", dir / "sub" / ".." / "in.srt",
                             dir / "link.srt"};
    for (const fs::path& out : same) {
        // The real input is second in the list, behind one that does not exist, so a missing input
        // must not end the comparison early.
        auto r = cw::subtitles::write_bytes("x", {dir / "other.srt", dir / "in.srt"}, out);
        ASSERT_FALSE(r) << out;
        EXPECT_EQ(r.error().message(), "the output is the input file itself: " + out.string());
    }
    // A relative output beside a relative input, the output not there yet: compared through
    // its folder. The input itself is missing here, which is simply not the output.
    cw::test::CurrentDir cd(dir.path());
    EXPECT_EQ(write_error("x", {"sub/../in.srt"}, "./in.srt"), SubtitleError::Kind::OutputIsInput);
    EXPECT_TRUE(cw::subtitles::write_bytes("x", {"gone.srt"}, "fresh.srt"));
    EXPECT_EQ(read_bytes(dir / "in.srt"), kSrt);
}

TEST(SubtitleWrite, NeverReplacesAndLeavesNothingBehind) {
    TempDir dir;
    write_bytes(dir / "taken.srt", "keep me");
    // fs::exists follows links and reports this name as free, and a plain creating open would
    // write through it to "nowhere". The name itself has to count as taken.
    fs::create_symlink(dir / "nowhere", dir / "dangling.srt");
    EXPECT_EQ(write_error(kSrt, {}, dir / "taken.srt"), SubtitleError::Kind::OutputExists);
    EXPECT_EQ(write_error(kSrt, {}, dir / "dangling.srt"), SubtitleError::Kind::OutputExists);
    EXPECT_EQ(read_bytes(dir / "taken.srt"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    EXPECT_EQ(write_error(kSrt, {}, dir / "no" / "such" / "out.srt"), SubtitleError::Kind::Io);
    // The path ends in "..", which names a folder and leaves nothing to call the file.
    auto nameless = cw::subtitles::write_bytes(kSrt, {}, dir / "sub" / "..");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().message(), "subtitle file I/O failed: the output has no file name");
    // The listing covers the failed writes above as well: none of them left a staging file.
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"dangling.srt", "taken.srt"}));
}

TEST(SubtitleWrite, ATakenStagingNameIsLeftAlone) {
    TempDir dir;
    // load() reads the number without using it up. No other write may come between this line and
    // the one under test, or the foreseen name would be out of date.
    std::uint64_t next = TEMPORARY_COUNTER.load();
    fs::path staging = dir / fmt::format(".out.srt.{}.{}.tmp", ::getpid(), next);
    write_bytes(staging, "someone else's");
    // Io and not OutputExists: the output name is free, it is the staging name that is taken.
    EXPECT_EQ(write_error(kSrt, {}, dir / "out.srt"), SubtitleError::Kind::Io);
    EXPECT_EQ(read_bytes(staging), "someone else's");
    EXPECT_FALSE(fs::exists(dir / "out.srt"));
    // The counter moved on: the next write draws a new name.
    EXPECT_TRUE(cw::subtitles::write_bytes(kSrt, {}, dir / "out.srt"));
}

TEST(SubtitleWrite, CopiesWhereHardLinksAreRefused) {
    TempDir dir;
    // Both system calls are refused, since a C library may use either one to make a hard link.
    // EPERM is what Linux reports for a file system without hard links, so the write has to fall
    // back to copying.
    int status = cw::test::run_refusing({{SYS_link, EPERM}, {SYS_linkat, EPERM}}, [&] {
        auto r = cw::subtitles::write_bytes(kSrt, {}, dir / "out.srt");
        return r ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(dir / "out.srt"), kSrt);
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"out.srt"});

    // The copy itself never replaces either.
    write_bytes(dir / ".staged", "new");
    auto r = copy_into_place(dir / ".staged", dir / "out.srt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SubtitleError::Kind::OutputExists);
    EXPECT_EQ(read_bytes(dir / "out.srt"), kSrt);
    // The staged file is gone although the copy was refused: copy_into_place removes its source on
    // this failure too.
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"out.srt"});
}

TEST(SubtitleWrite, ConcurrentWritersOfOneNameOneWins) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> won{0}, exists{0};
    // Each thread writes 1000 copies of its own letter, so bytes mixed from two writers would
    // show. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = cw::subtitles::write_bytes(std::string(1000, char('a' + i)), {}, dir / "out.srt");
            if (r)
                ++won;
            else if (r.error().kind == SubtitleError::Kind::OutputExists)
                ++exists;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1);
    // 1 + 7 accounts for all eight threads. A loser failing with another kind, such as a clash of
    // staging names, would leave this count short.
    EXPECT_EQ(exists, 7);
    std::string content = read_bytes(dir / "out.srt");
    // An empty file fails too: content[0] is then the terminating zero, and 1000 zeros differ from
    // an empty string.
    EXPECT_EQ(content, std::string(1000, content[0]));
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"out.srt"});
}

TEST(SubtitleWrite, AKilledWriterLeavesNoPartialOutput) {
    TempDir dir;
    // 64 MiB, to keep the child writing long enough for the parent to see the staging file.
    const std::string big(64 << 20, 'x');
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs neither exit handlers nor destructors, TempDir's
    // included, on what the parent still uses.
    if (child == 0) {
        auto r = cw::subtitles::write_bytes(big, {}, dir / "out.srt");
        ::_exit(r ? 0 : 1);
    }
    // Kill it as soon as its staging file shows.
    bool staged = false;
    // Up to 20,000 naps of 100 microseconds, so at least two seconds of waiting before giving up.
    for (int i = 0; i < 20'000 && !staged; ++i) {
        for (const auto& name : entry_names(dir.path()))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") staged = true;
        if (!staged) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(child, SIGKILL);
    // Reaping the child comes before any look at the directory; until then it might still be
    // changing it.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(staged);
    std::error_code ec;
    // The child may have finished before the signal arrived, so a present output is allowed, but
    // only at its full size.
    if (fs::exists(dir / "out.srt", ec)) {
        EXPECT_EQ(fs::file_size(dir / "out.srt"), big.size());
    } else {
        // Only the hidden staging file is left, never a visible partial output.
        for (const auto& name : entry_names(dir.path())) EXPECT_EQ(name.front(), '.') << name;
    }
}

TEST(SubtitleWrite, WriteFileRendersUtf8WithoutMark) {
    TempDir dir;
    Subtitles doc;
    doc.format = Format::Vtt;
    doc.cues.push_back(Cue{"\xC3\xA9t\xC3\xA9", "", std::string("a"), std::nullopt, 0, 1500});
    // in.srt does not exist; the path is passed only to be compared with the output. The expected
    // bytes start straight with WEBVTT, with no byte order mark before it.
    ASSERT_TRUE(write_file(doc, dir / "in.srt", dir / "out.vtt"));
    EXPECT_EQ(read_bytes(dir / "out.vtt"), "WEBVTT\n\na\n00:00:00.000 --> 00:00:01.500\n\xC3\xA9t\xC3\xA9\n");
}
