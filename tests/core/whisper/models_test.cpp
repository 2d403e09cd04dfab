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
constexpr Model kSmall{"small-test", "ggml-test.bin", "http://127.0.0.1/ggml-test.bin", kDigest, 5};

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(WhisperModels, FindByNameOrFileIgnoringCaseAndBlanks) {
    struct Case { std::string_view text; std::string_view file; };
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
        EXPECT_EQ(m.error(), bad);
    }
}

TEST(WhisperModels, TableRowsNameRepositoryFilesButCarryNoDigestSoNoneIsTrusted) {
    ASSERT_EQ(table().size(), 5u);
    EXPECT_EQ(table()[0].bytes, 77'691'713u);
    for (const Model& m : table()) {
        EXPECT_TRUE(m.url.starts_with("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/")) << m.name;
        EXPECT_TRUE(m.url.ends_with(m.file)) << m.name;
        EXPECT_FALSE(m.is_valid()) << m.name;
    }
}

TEST(WhisperModels, ValidRowNeedsLowerHexDigestAndPlainFileName) {
    EXPECT_TRUE(kSmall.is_valid());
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
    EXPECT_EQ(status_of(kSmall, dir.path()).path, file);

    write(file, "12345");  // right size, never checked: a planted file
    EXPECT_FALSE(status_of(kSmall, dir.path()).installed());

    ASSERT_TRUE(record_verified(kSmall, file));
    EXPECT_TRUE(status_of(kSmall, dir.path()).installed());

    Model other = kSmall;
    other.sha256 = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
    EXPECT_FALSE(status_of(other, dir.path()).installed()) << "a record of another digest";

    struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_FALSE(status_of(kSmall, dir.path()).installed()) << "the file changed after the check";
}

TEST(WhisperModels, StateFollowsLinksAndRefusesFoldersAndOtherSizes) {
    test::TempDir dir, elsewhere;
    write(elsewhere / "ggml-test.bin", "12345");
    ASSERT_TRUE(record_verified(kSmall, elsewhere / "ggml-test.bin"));
    fs::create_symlink(elsewhere / "ggml-test.bin", dir / "ggml-test.bin");
    fs::copy_file(elsewhere / "ggml-test.bin.verified", dir / "ggml-test.bin.verified");
    EXPECT_TRUE(status_of(kSmall, dir.path()).installed());

    test::TempDir d2;
    fs::create_directory(d2 / "ggml-test.bin");
    EXPECT_FALSE(status_of(kSmall, d2.path()).installed());

    test::TempDir d3;
    write(d3 / "ggml-test.bin", "1234");
    ASSERT_TRUE(record_verified(kSmall, d3 / "ggml-test.bin"));
    EXPECT_FALSE(status_of(kSmall, d3.path()).installed());

    EXPECT_FALSE(status("large", d3.path()));
    auto base = status("base", d3.path());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->path, d3 / "ggml-base.bin");
}

TEST(WhisperModels, FolderIsConfiguredOrInTheDataFolderNeverASharedTemporaryOne) {
    EXPECT_EQ(folder(fs::path("/m"), fs::path("/d")), fs::path("/m"));
    EXPECT_EQ(folder(std::nullopt, fs::path("/d")), fs::path("/d/whisper-models"));
    EXPECT_EQ(folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST(WhisperModels, PrivateFolderIsCreatedClosedAndRefusesLinks) {
    test::TempDir dir;
    fs::path made = dir / "a" / "whisper-models";
    ASSERT_TRUE(ensure_private(made));
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path open = dir / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0755));
    ASSERT_TRUE(ensure_private(open));
    ASSERT_EQ(::lstat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::create_directory_symlink(made, dir / "link");
    EXPECT_FALSE(ensure_private(dir / "link"));
    write(dir / "file", "x");
    EXPECT_FALSE(ensure_private(dir / "file"));
}

}  // namespace
}  // namespace cw::whisper::models
