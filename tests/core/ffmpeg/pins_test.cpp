/*
 * Checks a fixed table of ffmpeg downloads, the rules that make a pin usable, and the exact
 * wording of the errors a user would see. Hand-built pins go through is_pinned for a yes or no,
 * and through download::validate for a reason, where an empty result means acceptance. The table's
 * own pins carry a placeholder digest, so they also serve as input that validate must refuse.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/download.h"
#include "core/ffmpeg/pins.h"

using namespace cw::ffmpeg;
using pins::Arch;
using pins::Os;
using pins::Tool;

namespace {

// Has the accepted form of a digest: 64 lower-case hex digits. The cases below show that upper
// case or 63 digits is refused.
const std::string kDigest(64, 'a');

// Fixes the address, format and linux-x64 target, so that a case varies only digest, size or
// entries. The target matters to validate, which prints it and checks entry names against it.
pins::Pin one_archive(std::string sha, std::uint64_t size, std::vector<pins::Entry> entries) {
    return pins::Pin{{pins::Archive{"https://example.invalid/b.tar.xz", std::move(sha), std::move(entries), size,
                                    pins::Format::TarXz}},
                     {Arch::X64, Os::Linux}};
}

const std::vector<pins::Entry> kBoth = {{"top/bin/ffmpeg", Tool::Ffmpeg}, {"top/bin/ffprobe", Tool::Ffprobe}};

}  // namespace

TEST(FfmpegPins, TableHoldsSixPinsWithoutMadeUpDigests) {
    auto table = pins::table();
    // Must stop the test on failure: the loop and the lines after it index up to table[5].
    ASSERT_EQ(table.size(), 6u);
    // Position is part of what is checked, since the lines below pick table[0], [2], [4] and [5]
    // by number.
    const char* targets[] = {"windows-x64", "windows-arm64", "linux-x64", "linux-arm64", "macos-x64", "macos-arm64"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(table[i].target.text(), targets[i]);
        for (const auto& a : table[i].archives) {
            EXPECT_EQ(a.sha256, pins::kUnpinnedDigest) << a.url;  // no digest is known yet
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means "has this prefix".
            EXPECT_EQ(a.url.rfind("https://", 0), 0u) << a.url;
        }
        EXPECT_FALSE(table[i].is_pinned());
    }
    const auto& linux = table[2];
    ASSERT_EQ(linux.archives.size(), 1u);
    EXPECT_EQ(linux.archives[0].size, 64'532'092u);
    EXPECT_EQ(linux.archives[0].format, pins::Format::TarXz);
    EXPECT_EQ(linux.archives[0].entries[0].path, "ffmpeg-n9.1-7-gb19b76de55-linux64-gpl-9.1/bin/ffmpeg");
    EXPECT_EQ(linux.archives[0].entries[1].path, "ffmpeg-n9.1-7-gb19b76de55-linux64-gpl-9.1/bin/ffprobe");
    EXPECT_EQ(table[0].archives[0].entries[0].path, "ffmpeg-n9.1-7-gb19b76de55-win64-gpl-9.1/bin/ffmpeg.exe");
    // This target gets its tools from two archives, with ffprobe in the second, while linux-x64
    // finds both in one.
    ASSERT_EQ(table[5].archives.size(), 2u);
    EXPECT_EQ(table[5].archives[1].size, 28'541'295u);
    EXPECT_EQ(table[5].archives[1].entries[0].path, "ffprobe");
    // The Reasons test relies on this too: its expected texts name linux-x64.
    EXPECT_EQ(pins::current().target.text(), "linux-x64");
}

TEST(FfmpegPins, AddressesFollowTheConfiguredSources) {
    pins::Sources s;
    s.builds_base = "https://builds.test/rel";
    s.macos_base = "https://mac.test/dl";
    s.content_host = "content.test";
    auto table = pins::table(s);
    EXPECT_EQ(table[2].archives[0].url, "https://builds.test/rel/ffmpeg-n9.1-7-gb19b76de55-linux64-gpl-9.1.tar.xz");
    EXPECT_EQ(table[4].archives[0].url.rfind("https://mac.test/dl/", 0), 0u);
    EXPECT_EQ(s.redirect_hosts(), (std::vector<std::string>{"builds.test", "content.test", "mac.test"}));
}

TEST(FfmpegPins, IsPinned) {
    struct Case {
        const char* what;
        pins::Pin pin;
        bool pinned;
    };
    std::string upper(64, 'A');
    // Each refused row breaks the first one in a single respect. The last row passes because
    // is_pinned goes by an entry's Tool value and not by its file name; validate below is
    // stricter.
    const Case cases[] = {
        {"real", one_archive(kDigest, 10, kBoth), true},
        {"upper-case digest", one_archive(upper, 10, kBoth), false},
        {"zero digest", one_archive(std::string(pins::kUnpinnedDigest), 10, kBoth), false},
        {"short digest", one_archive(std::string(63, 'a'), 10, kBoth), false},
        {"size 0", one_archive(kDigest, 0, kBoth), false},
        {"no ffprobe", one_archive(kDigest, 10, {{"ffmpeg", Tool::Ffmpeg}}), false},
        {"no archives", pins::Pin{{}, {Arch::X64, Os::Linux}}, false},
        {"exe names still pinned", one_archive(kDigest, 10, {{"a/ffmpeg.exe", Tool::Ffmpeg}, {"a/ffprobe", Tool::Ffprobe}}),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pin.is_pinned(), c.pinned) << c.what;

    // Tools are counted over the whole pin: the second archive adds another ffmpeg, giving two in
    // all, although the first archive alone would be complete.
    pins::Pin two = one_archive(kDigest, 10, {{"ffmpeg", Tool::Ffmpeg}, {"ffprobe", Tool::Ffprobe}});
    two.archives.push_back(two.archives[0]);
    two.archives[1].entries = {{"x/ffmpeg", Tool::Ffmpeg}};
    EXPECT_FALSE(two.is_pinned());
}

TEST(FfmpegPins, Texts) {
    EXPECT_EQ((pins::Target{Arch::Arm64, Os::Windows}).text(), "windows-arm64");
    EXPECT_EQ((pins::Target{Arch::X64, Os::Macos}).text(), "macos-x64");
    EXPECT_EQ(pins::NoPinnedBuild{}.message(), "no pinned ffmpeg build for this platform");
    EXPECT_EQ((pins::NoPinnedBuild{pins::Target{Arch::Arm64, Os::Linux}}).message(),
              "no pinned ffmpeg build for this platform (linux-arm64)");
}

TEST(FfmpegDownloadValidate, Reasons) {
    auto zero = pins::current();
    EXPECT_EQ(download::validate(zero).value(), "no digest pinned for linux-x64 (" + zero.archives[0].url + ")");
    // The reason from validate becomes the tail of the message, after a fixed prefix.
    auto e = download::DownloadError::make(download::DownloadError::Kind::InvalidPin, *download::validate(zero));
    EXPECT_EQ(e.message(), "invalid ffmpeg pin: no digest pinned for linux-x64 (" + zero.archives[0].url + ")");

    EXPECT_FALSE(download::validate(one_archive(kDigest, 10, kBoth)));
    // On a Linux target the file name must be plain ffmpeg, so the .exe name that is_pinned lets
    // through is refused here.
    auto exe = one_archive(kDigest, 10, {{"top/bin/ffmpeg.exe", Tool::Ffmpeg}, {"top/bin/ffprobe", Tool::Ffprobe}});
    EXPECT_EQ(download::validate(exe).value(), "the pin of linux-x64 names \"top/bin/ffmpeg.exe\" for ffmpeg");
    // ffprobe is absent as well, yet the text speaks of ffmpeg: that tool is counted first.
    auto twice = one_archive(kDigest, 10, {{"a/ffmpeg", Tool::Ffmpeg}, {"b/ffmpeg", Tool::Ffmpeg}});
    EXPECT_EQ(download::validate(twice).value(), "the pin of linux-x64 names ffmpeg 2 times");
    auto none = one_archive(kDigest, 10, {{"a/ffmpeg", Tool::Ffmpeg}});
    EXPECT_EQ(download::validate(none).value(), "the pin of linux-x64 names ffprobe 0 times");
    // With no archive there is no digest or size to object to, so the tool count gives the reason.
    EXPECT_EQ(download::validate(pins::Pin{{}, {Arch::X64, Os::Linux}}).value(),
              "the pin of linux-x64 names ffmpeg 0 times");
}

TEST(FfmpegDownloadErrors, Texts) {
    using download::DownloadError;
    using K = DownloadError::Kind;
    // make sets the kind; the details are filled in afterwards and read when message() is called.
    auto too_large = DownloadError::make(K::TooLarge);
    too_large.size = 64532092;
    EXPECT_EQ(too_large.message(), "the ffmpeg archive is larger than its pinned 64532092 bytes");
    auto digest = DownloadError::make(K::Digest);
    digest.found = std::string(64, 'b');
    digest.pinned = kDigest;
    EXPECT_EQ(digest.message(), "the ffmpeg archive's SHA-256 is " + digest.found + ", not the pinned " + kDigest);
    EXPECT_EQ(DownloadError::install("disk full").message(), "ffmpeg installation failed: disk full");
    EXPECT_EQ(DownloadError::cancelled().message(), "ffmpeg download cancelled");
    // An archive error's own text is passed on without a prefix.
    auto arch = DownloadError::make(K::Archive);
    arch.archive = cw::archive::ArchiveError::missing("x");
    EXPECT_EQ(arch.message(), "the archive has no entry \"x\"");
}
