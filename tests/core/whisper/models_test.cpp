/*
 * Covers the table of models, the decision whether a model counts as installed, and the folder
 * that holds the files. A model is installed when its file has the size of the table row and a
 * record, written by record_verified into a ".verified" file beside it, matches both the row's
 * digest and the file as it is now. The tests use a five-byte model and call record_verified
 * themselves, so the order of writing the file, recording it and asking for its state is what
 * decides each result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/whisper/models.h"
#include "support/tempdir.h"

namespace cw::whisper::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The size of 5 matches the content "12345" used below. The digest is not that of the content,
// which works because record_verified notes a check already made and does not hash the file.
constexpr Model kSmall{"small-test", "ggml-test.bin", "http://127.0.0.1/ggml-test.bin", kDigest, 5};

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(WhisperModels, FindByNameOrFileIgnoringCaseAndBlanks) {
    struct Case { std::string_view text; std::string_view file; };
    // Either the name or the file name must match in full once blanks are trimmed and case is
    // ignored. Parts are refused: "ggml-base" lacks the extension, and "large" does not stand for
    // "large-v3".
    for (const Case& c : {Case{"base", "ggml-base.bin"}, Case{"  BASE \t", "ggml-base.bin"},
                          Case{"ggml-base.bin", "ggml-base.bin"}, Case{"GGML-Base.BIN", "ggml-base.bin"},
                          Case{"Large-V3", "ggml-large-v3.bin"}}) {
        auto m = find(c.text);
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ((*m)->file, c.file);
    }
    for (std::string_view bad : {"base.bin", "ggml-base", "large", ""}) {
        auto m = find(bad);
        ASSERT_FALSE(m) << bad;
        // The error carries the text that was asked for, so a caller can name it in a message.
        EXPECT_EQ(m.error(), bad);
    }
}

TEST(WhisperModels, TableRowsCarryThePublishedDigestsOfOneFixedRevision) {
    struct Row { std::string_view name, file; std::uint64_t bytes; std::string_view sha256; };
    const Row rows[] = {
        {"tiny", "ggml-tiny.bin", 77'691'713, "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
        {"base", "ggml-base.bin", 147'951'465, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
        {"small", "ggml-small.bin", 487'601'967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
        {"medium", "ggml-medium.bin", 1'533'763'059,
         "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
        {"large-v3", "ggml-large-v3.bin", 3'095'033'483,
         "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"},
    };
    const std::string at_revision =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";
    // Rows are compared by position, so their order counts too. A different size has to stop the
    // test here, before the loop indexes past the end of the table.
    ASSERT_EQ(table().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Model& m = table()[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.name, rows[i].name);
        EXPECT_EQ(m.file, rows[i].file);
        EXPECT_EQ(m.bytes, rows[i].bytes);
        EXPECT_EQ(m.sha256, rows[i].sha256);
        // The digest and size belong to one exact upload. An address that follows a branch could
        // start to deliver other bytes, and the download would then no longer match its row.
        EXPECT_EQ(m.url, at_revision + std::string(m.file)) << "never a moving branch such as main";
        EXPECT_TRUE(m.is_valid());
    }
}

TEST(WhisperModels, ValidRowNeedsLowerHexDigestAndPlainFileName) {
    EXPECT_TRUE(kSmall.is_valid());
    // Case holds views, so the changed digest needs a variable that outlives the loop. Only the
    // character at index 3 changes, from '3' to 'A': the text still has 64 hex digits and fails
    // for its case alone, while substr(1) fails for having 63.
    std::string upper(kDigest);
    upper[3] = 'A';
    struct Case { std::string_view sha; std::string_view file; };
    for (const Case& c : {Case{upper, "ggml-x.bin"}, Case{kDigest.substr(1), "ggml-x.bin"},
                          Case{kDigest, "ggml-../x.bin"}, Case{kDigest, "ggml-a/b.bin"},
                          Case{kDigest, "ggml-a\\b.bin"}, Case{kDigest, "ggml-.bin"}, Case{kDigest, "model-x.bin"},
                          Case{kDigest, "ggml-x.gguf"}}) {
        Model m{"x", c.file, "", c.sha, 1};
        EXPECT_FALSE(m.is_valid()) << c.sha << " " << c.file;
    }
}

TEST(WhisperModels, InstalledOnlyAfterTheDigestWasCheckedAndWhileTheFileIsUnchanged) {
    test::TempDir dir;
    fs::path file = dir / "ggml-test.bin";
    EXPECT_FALSE(status_of(kSmall, dir.path()).installed());
    // The path is filled in even when nothing is installed, which tells a caller where the file
    // belongs.
    EXPECT_EQ(status_of(kSmall, dir.path()).path, file);

    write(file, "12345");  // right size, never checked: a planted file
    EXPECT_FALSE(status_of(kSmall, dir.path()).installed());

    ASSERT_TRUE(record_verified(kSmall, file));
    EXPECT_TRUE(status_of(kSmall, dir.path()).installed());

    // The record is bound to a digest. If a table row gets a new one, a file recorded under the
    // old digest stops counting as installed.
    Model other = kSmall;
    other.sha256 = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
    EXPECT_FALSE(status_of(other, dir.path()).installed()) << "a record of another digest";

    // The first entry leaves the access time alone and the second sets the modification time to a
    // moment in 2001. That is earlier than the recorded time, so any difference counts and not
    // just a newer file. The size is still 5, so comparing sizes would not notice.
    struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_FALSE(status_of(kSmall, dir.path()).installed()) << "the file changed after the check";
}

TEST(WhisperModels, StateFollowsLinksAndRefusesFoldersAndOtherSizes) {
    test::TempDir dir, elsewhere;
    write(elsewhere / "ggml-test.bin", "12345");
    ASSERT_TRUE(record_verified(kSmall, elsewhere / "ggml-test.bin"));
    fs::create_symlink(elsewhere / "ggml-test.bin", dir / "ggml-test.bin");
    // The record is placed beside the link under the link's name. Size and time have to be those
    // of the target, because a link's own size is the length of the path it holds.
    fs::copy_file(elsewhere / "ggml-test.bin.verified", dir / "ggml-test.bin.verified");
    EXPECT_TRUE(status_of(kSmall, dir.path()).installed());

    test::TempDir d2;
    fs::create_directory(d2 / "ggml-test.bin");
    EXPECT_FALSE(status_of(kSmall, d2.path()).installed());

    test::TempDir d3;
    write(d3 / "ggml-test.bin", "1234");
    // The record fits this four-byte file, yet the row asks for 5 bytes: a valid record does not
    // replace the size check.
    ASSERT_TRUE(record_verified(kSmall, d3 / "ggml-test.bin"));
    EXPECT_FALSE(status_of(kSmall, d3.path()).installed());

    // An unknown name is an error, while a known model without a file is a successful answer whose
    // state says where the file would be.
    EXPECT_FALSE(status("large", d3.path()));
    auto base = status("base", d3.path());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->path, d3 / "ggml-base.bin");
}

TEST(WhisperModels, FolderIsConfiguredOrInTheDataFolderNeverASharedTemporaryOne) {
    // A configured folder is used as it stands, with no "whisper-models" added, and wins over the
    // data folder. With neither there is no folder at all, and the caller has to handle that.
    EXPECT_EQ(folder(fs::path("/m"), fs::path("/d")), fs::path("/m"));
    EXPECT_EQ(folder(std::nullopt, fs::path("/d")), fs::path("/d/whisper-models"));
    EXPECT_EQ(folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST(WhisperModels, PrivateFolderIsCreatedClosedAndRefusesLinks) {
    test::TempDir dir;
    // The parent "a" does not exist yet, so ensure_private has to create the missing parents as
    // well.
    fs::path made = dir / "a" / "whisper-models";
    ASSERT_TRUE(ensure_private(made));
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path open = dir / "open";
    fs::create_directory(open);
    // Set explicitly so that the umask cannot change the starting point. An existing folder that
    // is too open is narrowed from 0755 to 0700, not refused.
    fs::permissions(open, fs::perms(0755));
    ASSERT_TRUE(ensure_private(open));
    ASSERT_EQ(::lstat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The target is a folder that already has mode 0700, so the refusal can only come from the
    // link itself.
    fs::create_directory_symlink(made, dir / "link");
    EXPECT_FALSE(ensure_private(dir / "link"));
    write(dir / "file", "x");
    EXPECT_FALSE(ensure_private(dir / "file"));
}

}  // namespace
}  // namespace cw::whisper::models
