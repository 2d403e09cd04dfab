/*
 * Pins down how a finished subtitle file gets its name and reaches the folder of its video. A
 * language and a number go through srt_name to form a candidate name, and publish_beside tries the
 * candidates in rising number until one is free, then puts the staged content there. The
 * publishing tests work in temporary folders on real files, links and folders, since what counts
 * as a taken name is decided by the file system. The staged file survives a publish, so one test
 * can publish it twice.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/whisper/engine.h"
#include "support/tempdir.h"

namespace cw::whisper::engine {
namespace {

namespace fs = std::filesystem;

// Builds the value directly instead of through Language::parse, so the expected side of a
// comparison does not depend on the parser under test.
Language code(std::string c) { return Language{Language::Kind::Code, std::move(c)}; }
const Language kAuto{};

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call looks at it.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WhisperEngine, LanguageParse) {
    EXPECT_EQ(Language::parse(" EN "), code("en"));
    EXPECT_EQ(Language::parse("AUTO"), kAuto);
    EXPECT_EQ(Language::parse("eng"), code("eng"));
    // A code has two or three ASCII letters, and "auto" is the one longer word accepted. "é" takes
    // two bytes in UTF-8, so a check of the length alone would let it through.
    for (std::string_view bad : {"", "  ", "e", "engl", "english", "e1", "fr-CA", "é"})
        EXPECT_EQ(Language::parse(bad), std::nullopt) << bad;
}

// Number 0 is left out of the name and a higher one goes before the language. Just the last
// extension is cut, so "a.b.mkv" with number 1 gives "a.b.1.de.srt". Paths without a usable file
// name fall back to "subtitles", and a byte that is not valid UTF-8 becomes U+FFFD, the three
// bytes ef bf bd.
TEST(WhisperEngine, SrtNames) {
    struct Case { fs::path video; Language lang; std::uint32_t n; std::string name; };
    for (const Case& c : {Case{"/v/talk.mp4", code("en"), 0, "talk.en.srt"},
                          Case{"/v/talk.mp4", code("en"), 2, "talk.2.en.srt"},
                          Case{"/v/talk.mp4", kAuto, 0, "talk.auto.srt"},
                          Case{"/v/a.b.mkv", code("de"), 1, "a.b.1.de.srt"},
                          Case{"/v/.hidden", kAuto, 0, ".hidden.auto.srt"},
                          Case{"/v/noext", kAuto, 0, "noext.auto.srt"},
                          Case{"/", kAuto, 0, "subtitles.auto.srt"},
                          Case{"/v/..", kAuto, 0, "subtitles.auto.srt"},
                          Case{"", kAuto, 0, "subtitles.auto.srt"},
                          Case{"/v/\xff.mp4", kAuto, 0, "\xef\xbf\xbd.auto.srt"}})
        EXPECT_EQ(srt_name(c.video, c.lang, c.n), c.name) << c.video;
}

TEST(WhisperEngine, FolderStemKeepsPortableCharacters) {
    // Spaces and non-ASCII letters are dropped, not replaced: "Mon film été" keeps "Mon", "film"
    // and the "t". When nothing is left, the result is "media", so a folder name built on it has a
    // stem.
    EXPECT_EQ(folder_stem("/v/Mon film été.mp4"), "Monfilmt");
    EXPECT_EQ(folder_stem("/w/audio.wav"), "audio");
    EXPECT_EQ(folder_stem("/w/日本.mp4"), "media");
    EXPECT_EQ(folder_stem("/"), "media");
}

TEST(WhisperEngine, ErrorTexts) {
    // Sizes are shown in units of 1,000,000 bytes: 77,691,713 reads as 78, where cutting off would
    // give 77 and units of 1,048,576 bytes would give 74.
    models::Model tiny{"tiny", "ggml-tiny.bin", "", "", 77'691'713};
    models::Model one{"one", "ggml-one.bin", "", "", 1'000'000};
    EXPECT_EQ(TranscribeError::model_missing({models::ModelState::Kind::Missing, &tiny, "/m"}).message(),
              "the Whisper model \"tiny\" is not installed: download it (78 MB) first");
    EXPECT_EQ(TranscribeError::model_missing({models::ModelState::Kind::Missing, &one, "/m"}).message(),
              "the Whisper model \"one\" is not installed: download it (1 MB) first");
    EXPECT_EQ(TranscribeError::of(TranscribeError::Kind::Unavailable).message(),
              "this transcription engine is not available");
    EXPECT_EQ(TranscribeError::failed("x").message(), "the transcription failed: x");
}

TEST(WhisperEngine, PublishTakesTheFirstFreeNameAndNeverReplaces) {
    test::TempDir dir;
    write(dir / "staged.srt", "new");
    write(dir / "a.b.de.srt", "old");
    auto p = publish_beside(dir / "staged.srt", dir / "a.b.mkv", code("de"));
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, dir / "a.b.1.de.srt");
    EXPECT_EQ(read(dir / "a.b.de.srt"), "old");
    EXPECT_EQ(read(*p), "new");

    // A folder and a dangling link count as taken too.
    fs::create_directory(dir / "a.b.2.de.srt");
    // A check that follows links would report this name as free, and writing through it would
    // create "nowhere". Numbers 0 to 3 are now taken, so the next publish must land on 4.
    fs::create_symlink(dir / "nowhere", dir / "a.b.3.de.srt");
    p = publish_beside(dir / "staged.srt", dir / "a.b.mkv", code("de"));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, dir / "a.b.4.de.srt");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::exists(dir / "staged.srt"));
}

TEST(WhisperEngine, PublishRefusesAStagedFileSwappedForALink) {
    test::TempDir dir, elsewhere;
    write(elsewhere / "secret", "secret");
    fs::create_symlink(elsewhere / "secret", dir / "staged.srt");
    auto p = publish_beside(dir / "staged.srt", dir / "talk.mp4", code("en"));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(),
              "the subtitles could not be written: the output was replaced during the run and was not published");
    // symlink_status looks at the name itself, so a link published in place of a file would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "talk.en.srt")));
    EXPECT_EQ(read(elsewhere / "secret"), "secret");
}

TEST(WhisperEngine, PublishFailsWhenAllThousandNamesAreTaken) {
    test::TempDir dir;
    write(dir / "staged.srt", "new");
    write(dir / "talk.en.srt", "");
    // Together with the unnumbered name this takes numbers 0 to 999, all that publish_beside
    // tries. The files are empty because existence alone makes a name taken.
    for (int n = 1; n < 1000; ++n) write(dir / ("talk." + std::to_string(n) + ".en.srt"), "");
    // Comparing the number of entries before and after shows that a failed publish leaves no
    // partial or temporary file behind.
    auto before = std::distance(fs::directory_iterator(dir.path()), {});
    auto p = publish_beside(dir / "staged.srt", dir / "talk.mp4", code("en"));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, TranscribeError::Kind::Write);
    EXPECT_EQ(p.error().message(), "the subtitles could not be written: no free subtitle name beside the video");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), before);
}

TEST(WhisperEngine, PublishAcrossFileSystemsCopiesAndKeepsTheStagedFile) {
    // A hard link or a rename cannot cross file systems, so with /dev/shm mounted apart from the
    // other folder the content has to be copied.
    test::TempDir shm("cw-test", "/dev/shm"), dir;
    write(shm / "staged.srt", std::string(200'000, 'x'));
    auto p = publish_beside(shm / "staged.srt", dir / "talk.mp4", kAuto);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, dir / "talk.auto.srt");
    EXPECT_EQ(read(*p), std::string(200'000, 'x'));
    EXPECT_TRUE(fs::exists(shm / "staged.srt"));
}

}  // namespace
}  // namespace cw::whisper::engine
