/*
 * Builds small ZIP and tar.xz archives, sound, hostile or damaged, passes them to archive::extract
 * and compares the destination files or the exact error text. Fixture supplies a temporary folder
 * that holds the archive and serves as the work folder, with a subfolder for the destinations.
 * Rules that hold for both formats run as ArchiveBoth, with the kind as parameter; the others have
 * tests of their own. Where the ordinary archive writer cannot give the bytes needed, a test
 * patches a finished archive or puts tar members together by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <clocale>

#include "core/archive.h"
#include "support/archive_maker.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
using archive::ArchiveError;
using archive::Format;
using test::ArchiveKind;
using test::Member;
using Type = test::Member::Type;

namespace {

// 1,048,576 bytes. The "over cap" case spells this number out in its expected text, so the two
// must change together.
constexpr std::uint64_t kCap = 1 << 20;

struct Fixture {
    // Must stay ahead of out: members are initialised in order of declaration, and out is built
    // from dir.
    test::TempDir dir;
    fs::path out = dir / "out";
    Fixture() { fs::create_directories(out); }

    // Destinations are numbered by position, so w[0].dest is out/m0 for the first name and
    // w[1].dest is out/m1 for the second. None of the files is created here.
    std::vector<archive::Wanted> wanted(std::initializer_list<const char*> entries) {
        std::vector<archive::Wanted> w;
        int i = 0;
        for (const char* e : entries) w.push_back({e, out / ("m" + std::to_string(i++))});
        return w;
    }

    Result<void, ArchiveError> run(ArchiveKind kind, const std::vector<Member>& members,
                                   const std::vector<archive::Wanted>& w, std::uint64_t cap = kCap,
                                   const archive::CancelCheck& cancel = {}) {
        fs::path a = dir / (kind == ArchiveKind::Zip ? "a.zip" : "a.tar.xz");
        fs::remove(a);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a Result.
        EXPECT_TRUE(test::write_archive(a, kind, members));
        // dir goes in as the work folder. This is where the tests look for a leftover archive.tar.
        return archive::extract(a, kind == ArchiveKind::Zip ? Format::Zip : Format::TarXz, w, dir.path(), cap,
                                cancel);
    }
};

// Folds success into the text "ok", so one comparison covers both outcomes and a failure prints
// the real message.
std::string message_of(const Result<void, ArchiveError>& r) { return r ? "ok" : r.error().message(); }

const std::vector<Member> kGood = {
    {"top/", "", Type::Dir},
    {"top/bin/", "", Type::Dir},
    {"top/bin/ffmpeg", "#!/bin/sh\necho ffmpeg\n"},
    {"top/bin/ffprobe", "#!/bin/sh\necho ffprobe\n"},
    {"top/doc/readme.txt", "words"},
};

}  // namespace

TEST(ArchiveNormalized, Table) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Empty and "." parts drop out, while ".." is refused even where it would stay inside, as in
    // "a/../b"; "..." is an ordinary name. "./" gives an empty name, but "" is refused outright.
    // The entry with a NUL needs its explicit length of 3, since a plain literal would end after
    // "a".
    const Case cases[] = {
        {"bin/ffmpeg", "bin/ffmpeg"}, {"./bin//ffmpeg", "bin/ffmpeg"}, {"a/./b/", "a/b"},
        {"./", ""},                   {".", ""},                       {"../x", std::nullopt},
        {"a/../b", std::nullopt},     {"a/..", std::nullopt},          {"/x", std::nullopt},
        {"", std::nullopt},           {"a\\b", std::nullopt},          {"c:x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt}, {"...", "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(archive::normalized(c.in), c.out) << c.in;

    // None of these can name a file: two are refused by normalized() and "./" becomes empty. The
    // error quotes the name as the caller wrote it, so "./" is shown as "./".
    for (const char* bad : {"..", "", "./"}) {
        auto r = archive::normalized_wanted({{"bin/ffmpeg", "x"}, {bad, "y"}});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), std::string("the archive has no entry \"") + bad + "\"");
    }
}

TEST(ArchiveErrors, Texts) {
    EXPECT_EQ(ArchiveError::io("No such file").message(), "archive I/O error: No such file");
    EXPECT_EQ(ArchiveError::corrupt("xz: too short").message(), "corrupt archive: xz: too short");
    // The message escapes the name: the single backslash in a\b is printed as two, which takes
    // four in the literal.
    EXPECT_EQ(ArchiveError::unsafe("a\\b").message(), "unsafe archive entry refused: \"a\\\\b\"");
    EXPECT_EQ(ArchiveError::too_large(5).message(), "the archive extracts to more than 5 bytes");
    EXPECT_EQ(ArchiveError::dictionary(1073741824).message(),
              "the archive declares a 1073741824-byte LZMA2 dictionary, more than 536870912 bytes");
    EXPECT_EQ(ArchiveError::cancelled().message(), "extraction cancelled");
}

class ArchiveBoth : public ::testing::TestWithParam<ArchiveKind> {};
// The lambda supplies the suffix of each test name, so a failure reads Zip or TarXz instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Formats, ArchiveBoth, ::testing::Values(ArchiveKind::Zip, ArchiveKind::TarXz),
                         [](const auto& info) { return info.param == ArchiveKind::Zip ? "Zip" : "TarXz"; });

TEST_P(ArchiveBoth, ExtractsWantedMembersExecutableAndLeavesTheRest) {
    Fixture f;
    // Asked for in the reverse of the archive's order and with one name in an untidy spelling:
    // matching goes by the normalised name, and each result goes to its own destination.
    auto w = f.wanted({"top/bin/ffprobe", "./top//bin/ffmpeg"});
    auto r = f.run(GetParam(), kGood, w);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(test::read_bytes(w[0].dest), "#!/bin/sh\necho ffprobe\n");
    EXPECT_EQ(test::read_bytes(w[1].dest), "#!/bin/sh\necho ffmpeg\n");
    struct stat st;
    ASSERT_EQ(::stat(w[0].dest.c_str(), &st), 0);
    // The mask keeps the set-user, set-group and sticky bits in view, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Counts the files in out: the two wanted ones and nothing else, so readme.txt was not
    // written.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.out), {}), 2);
    EXPECT_FALSE(fs::exists(f.dir / "archive.tar"));  // the intermediate tar is gone
}

TEST_P(ArchiveBoth, HostileArchivesAreRefusedWithTheirText) {
    struct Case {
        const char* what;
        std::vector<Member> extra;
        std::vector<const char*> wanted;
        std::string text;
    };
    // The extra members come after a good bin/ffmpeg, and in the first five cases the offending
    // one is not wanted: a single bad entry refuses the whole archive. "duplicate" spells the same
    // path differently, so names are compared after normalising, while the message quotes the
    // later spelling. "over cap" holds 1,048,577 bytes, one more than allowed.
    const Case cases[] = {
        {"dot-dot", {{"../x", "evil"}}, {"bin/ffmpeg"}, "unsafe archive entry refused: \"../x\""},
        {"absolute", {{"/x", "evil"}}, {"bin/ffmpeg"}, "unsafe archive entry refused: \"/x\""},
        {"backslash", {{"a\\b", "evil"}}, {"bin/ffmpeg"}, "unsafe archive entry refused: \"a\\\\b\""},
        {"drive", {{"c:x", "evil"}}, {"bin/ffmpeg"}, "unsafe archive entry refused: \"c:x\""},
        {"symlink", {{"bin/ffprobe", "/etc/passwd", Type::Symlink}}, {"bin/ffmpeg"},
         "unsafe archive entry refused: \"bin/ffprobe\""},
        {"duplicate", {{"./bin//ffmpeg", "second"}}, {"bin/ffmpeg"},
         "the archive has entry \"./bin//ffmpeg\" twice"},
        {"missing", {}, {"bin/ffmpeg", "./bin/ffprobe"}, "the archive has no entry \"./bin/ffprobe\""},
        {"over cap", {{"bin/big", std::string(kCap + 1, 'x')}}, {"bin/big"},
         "the archive extracts to more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The temporary folder's parent is shared: only a file that appears during the run counts.
        const fs::path outside = f.dir.path().parent_path() / "x";
        const bool was_outside = fs::exists(outside);
        std::vector<Member> members = {{"bin/ffmpeg", "first"}};
        members.insert(members.end(), c.extra.begin(), c.extra.end());
        std::vector<archive::Wanted> w;
        for (std::size_t i = 0; i < c.wanted.size(); ++i) w.push_back({c.wanted[i], f.out / ("m" + std::to_string(i))});
        auto r = f.run(GetParam(), members, w);
        EXPECT_EQ(message_of(r), c.text) << c.what;
        // Nothing lands outside the destination files.
        if (!was_outside) {
            EXPECT_FALSE(fs::exists(outside)) << c.what;
        }
        // Resolved against the out folder, "../x" would land here; resolved against the fixture's
        // own folder, it would land at the path checked above.
        EXPECT_FALSE(fs::exists(f.dir / "x")) << c.what;
    }
}

TEST_P(ArchiveBoth, AnExistingDestinationIsNeverReplaced) {
    Fixture f;
    auto w = f.wanted({"top/bin/ffmpeg"});
    // The destination is occupied before the run. Extraction must report an I/O error and leave
    // these four bytes alone.
    test::write_bytes(w[0].dest, "mine");
    auto r = f.run(GetParam(), kGood, w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ArchiveError::Kind::Io);
    EXPECT_EQ(test::read_bytes(w[0].dest), "mine");
}

TEST_P(ArchiveBoth, CancelledExtractionSaysSo) {
    Fixture f;
    // The check answers true from the first time it is asked, so the result does not depend on
    // timing or archive size.
    auto r = f.run(GetParam(), kGood, f.wanted({"top/bin/ffmpeg"}), kCap, [] { return true; });
    EXPECT_EQ(message_of(r), "extraction cancelled");
}

TEST(ArchiveZip, DirectoryEntryIsNoMatchAndTheCapIsInclusive) {
    Fixture f;
    // Without its trailing slash the folder has exactly the wanted name, yet only a file may
    // satisfy the request.
    auto dir = f.run(ArchiveKind::Zip, {{"bin/ffmpeg/", "", Type::Dir}}, f.wanted({"bin/ffmpeg"}));
    EXPECT_EQ(message_of(dir), "the archive has no entry \"bin/ffmpeg\"");

    Fixture g;
    std::vector<Member> m = {{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}};
    // 600 + 400 is exactly 1000, and reaching the cap is allowed. With 999 below, each member
    // would fit alone but the sum does not.
    EXPECT_EQ(message_of(g.run(ArchiveKind::Zip, m, g.wanted({"a", "b"}), 1000)), "ok");
    Fixture h;  // one allowance for all members
    EXPECT_EQ(message_of(h.run(ArchiveKind::Zip, m, h.wanted({"a", "b"}), 999)),
              "the archive extracts to more than 999 bytes");
}

TEST(ArchiveZip, GarbageIsCorrupt) {
    Fixture f;
    test::write_bytes(f.dir / "bad.zip", std::string(100, 'z'));
    // Calls extract directly, since Fixture::run would write a proper archive first.
    auto r = archive::extract(f.dir / "bad.zip", Format::Zip, f.wanted({"x"}), f.dir.path(), kCap, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ArchiveError::Kind::Corrupt);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(r.error().message().rfind("corrupt archive: ", 0), 0u);
    auto missing = archive::extract(f.dir / "none.zip", Format::Zip, f.wanted({"x"}), f.dir.path(), kCap, {});
    EXPECT_EQ(message_of(missing), "archive I/O error: No such file or directory");
}

TEST(ArchiveTar, LinksDevicesAndFifosAreUnsafe) {
    // In each case the wanted member is a plain file and the odd one merely sits beside it; its
    // presence is enough. The hard link is refused although its target is inside the archive.
    const std::pair<Member, std::string> cases[] = {
        {{"bin/hard", "bin/ffmpeg", Type::Hardlink}, "unsafe archive entry refused: \"bin/hard\""},
        {{"bin/pipe", "", Type::Fifo}, "unsafe archive entry refused: \"bin/pipe\""},
        {{"bin/soft", "ffmpeg", Type::Symlink}, "unsafe archive entry refused: \"bin/soft\""},
    };
    for (const auto& [member, text] : cases) {
        Fixture f;
        auto r = f.run(ArchiveKind::TarXz, {{"bin/ffmpeg", "x"}, member}, f.wanted({"bin/ffmpeg"}));
        EXPECT_EQ(message_of(r), text);
    }
}

TEST(ArchiveTar, InvalidUtf8NameIsUnsafe) {
    Fixture f;
    // The byte 0xff cannot occur in UTF-8. The message shows it as the replacement character
    // U+FFFD, whose bytes are ef bf bd.
    auto r = f.run(ArchiveKind::TarXz, {{"bin/ffmpeg", "x"}, {"bad\xff", "y"}}, f.wanted({"bin/ffmpeg"}));
    EXPECT_EQ(message_of(r), "unsafe archive entry refused: \"bad\xef\xbf\xbd\"");
}

TEST(ArchiveTarXz, TheDecompressedTarIsCappedToo) {
    Fixture f;
    // The member fits, the tar around it (headers, padding, end blocks) does not.
    auto r = f.run(ArchiveKind::TarXz, {{"a", std::string(1000, 'a')}}, f.wanted({"a"}), 1500);
    // A 512-byte header and 1000 bytes padded to 1024 make 1536, already over 1500 before the end
    // blocks are counted.
    EXPECT_EQ(message_of(r), "the archive extracts to more than 1500 bytes");
}

TEST(ArchiveTarXz, DictionaryOverTheLimitIsRefusedBeforeDecoding) {
    Fixture f;
    fs::path a = f.dir / "a.tar.xz";
    ASSERT_TRUE(test::write_archive(a, ArchiveKind::TarXz, kGood));
    // A negative offset would mean there is no dictionary byte to patch, and the rest of the test
    // would prove nothing.
    ASSERT_GE(test::xz_dictionary_offset(a), 0);

    // LZMA2 stores the size as (2 | lowest bit) << (byte / 2 + 11), so 36 gives 2 << 29 =
    // 1,073,741,824 bytes.
    ASSERT_TRUE(test::set_xz_dictionary_byte(a, 36));  // 1 GiB
    auto big = archive::extract(a, Format::TarXz, f.wanted({"top/bin/ffmpeg"}), f.dir.path(), kCap, {});
    EXPECT_EQ(message_of(big), "the archive declares a 1073741824-byte LZMA2 dictionary, more than 536870912 bytes");
    // No intermediate tar may be left behind by the refusal.
    EXPECT_FALSE(fs::exists(f.dir / "archive.tar"));

    // 40 is the highest value the format defines, so 41 is damage and not merely too large. The
    // archive has no "x" either, but the container error has to win.
    ASSERT_TRUE(test::set_xz_dictionary_byte(a, 41));
    EXPECT_EQ(message_of(archive::extract(a, Format::TarXz, f.wanted({"x"}), f.dir.path(), kCap, {})),
              "corrupt archive: xz: LZMA2 dictionary size");

    // 2 << 28 = 536,870,912, the limit itself, which is therefore inclusive.
    ASSERT_TRUE(test::set_xz_dictionary_byte(a, 34));  // exactly 512 MiB passes and decodes
    auto ok = archive::extract(a, Format::TarXz, f.wanted({"top/bin/ffmpeg"}), f.dir.path(), kCap, {});
    EXPECT_EQ(message_of(ok), "ok");
}

TEST(ArchiveTarXz, ContainerPreCheck) {
    Fixture f;
    fs::path good = f.dir / "good.tar.xz";
    ASSERT_TRUE(test::write_archive(good, ArchiveKind::TarXz, kGood));
    const std::string bytes = test::read_bytes(good);

    struct Case {
        const char* what;
        std::string data;
        std::string text;
    };
    std::string wrong_magic = bytes;
    // The file ends in the two magic bytes "YZ"; changing the last one means no footer is
    // recognised.
    wrong_magic[bytes.size() - 1] = 'X';
    std::string no_indicator = bytes;
    std::size_t index_at = 0;
    {
        // The index sits right before the footer; its size is in the footer.
        const auto* f8 = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 8);
        // The footer is 12 bytes: checksum (4), backward size (4), flags (2), magic (2), so the
        // size starts 8 bytes from the end. It is little-endian and stored as a quarter of the
        // length minus one: a stored 1 means (1 + 1) * 4 = 8 bytes of index.
        std::size_t backward = ((f8[0] | f8[1] << 8 | f8[2] << 16 | (std::size_t)f8[3] << 24) + 1) * 4;
        index_at = bytes.size() - 12 - backward;
        // An index begins with a zero byte, which is what tells it from a block header.
        no_indicator[index_at] = 1;
    }
    std::string empty_header = bytes;
    // The stream header takes bytes 0 to 11, so byte 12 is the size field of the first block
    // header. Zero there is the index marker, not a size.
    empty_header[12] = 0;
    std::string huge_backward = bytes;
    // All bits set reads as (4294967295 + 1) * 4 bytes, 16 GiB, which points far before the start
    // of the file.
    for (std::size_t i = bytes.size() - 8; i < bytes.size() - 4; ++i) huge_backward[i] = '\xff';
    std::string many_records = bytes;
    // 0x7f is the largest count that fits in one byte, 127. A record takes at least two bytes, so
    // that many would need 254 or more.
    many_records[index_at + 1] = 0x7f;  // more records than half the index can hold
    std::string big_header = bytes;
    big_header[12] = '\xff';  // 1,024 header bytes in a file far smaller
    // 23 bytes is one short of a stream header plus a footer, 12 each. Zero padding after a stream
    // is legal xz but is refused here. The patched copies keep their old checksums, so these
    // structural errors have to be reported ahead of any checksum mismatch.
    const Case cases[] = {
        {"short", bytes.substr(0, 23), "corrupt archive: xz: too short"},
        {"padding", bytes + std::string(4, '\0'), "corrupt archive: xz: no stream footer"},
        {"magic", wrong_magic, "corrupt archive: xz: no stream footer"},
        {"indicator", no_indicator, "corrupt archive: xz: no index indicator"},
        {"empty block header", empty_header, "corrupt archive: xz: empty block header"},
        {"backward size", huge_backward, "corrupt archive: xz: index out of the stream"},
        {"record count", many_records, "corrupt archive: xz: index record count"},
        {"header size", big_header, "corrupt archive: xz: block header out of the stream"},
    };
    for (const auto& c : cases) {
        fs::path p = f.dir / "case.tar.xz";
        test::write_bytes(p, c.data);
        auto r = archive::extract(p, Format::TarXz, f.wanted({"top/bin/ffmpeg"}), f.dir.path(), kCap, {});
        EXPECT_EQ(message_of(r), c.text) << c.what;
    }
}

TEST(ArchiveCursor, VariableLengthIntegers) {
    // The low seven bits come first and the top bit means "more follows": 0x85, 0x01 is 5 + 1 *
    // 128 = 133.
    const std::uint8_t two[] = {0x80 | 0x05, 0x01};
    archive::Cursor c{two, sizeof two};
    EXPECT_EQ(c.multibyte().value(), 5u + (1u << 7));
    // Both bytes are used up by now, so one more read must fail instead of running past the end.
    // The conditional only turns the result into the type message_of takes.
    EXPECT_EQ(message_of(c.byte().has_value() ? Result<void, ArchiveError>() : err(c.byte().error())),
              "corrupt archive: xz: truncated header");
    // Each byte asks for another one. The format allows at most nine, so the tenth must be refused
    // for length although the data is there.
    std::uint8_t ten[10];
    std::fill(std::begin(ten), std::end(ten), 0xff);
    archive::Cursor l{ten, sizeof ten};
    auto r = l.multibyte();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "corrupt archive: xz: integer too long");
    // Here the data ends while another byte is promised, so the error is truncation and not
    // length.
    const std::uint8_t cut[] = {0x80};
    archive::Cursor t{cut, sizeof cut};
    EXPECT_EQ(t.multibyte().error().message(), "corrupt archive: xz: truncated header");
}

TEST(ArchiveZip, NamesThatAreNotUtf8AreReadAsCodePage437) {
    Fixture f;
    auto w = f.wanted({"caf\xc3\xa9/ffmpeg"});  // café
    // 0x82 is é in code page 437, and in UTF-8 it cannot begin a character. The wanted name is
    // given in UTF-8, so the match works only if the entry's name was converted.
    auto r = f.run(ArchiveKind::Zip, {{"caf\x82/ffmpeg", "x"}}, w);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(test::read_bytes(w[0].dest), "x");
}

namespace {

// Sets the flag that says "names are UTF-8" (general purpose bit 11) in every local and
// central header of a ZIP file; the flags are outside the checksums.
void set_utf8_name_flag(const fs::path& zip) {
    std::string z = test::read_bytes(zip);
    // The flags field is two little-endian bytes at offset 6 of a local header and 8 of a central
    // one. Bit 11 is therefore 0x08 in the second byte, at 7 and 9. Headers are found by signature
    // alone, so the members must not contain those four bytes themselves.
    for (auto [sig, at] : {std::pair{std::string("PK\x03\x04", 4), 7}, std::pair{std::string("PK\x01\x02", 4), 9}})
        for (auto i = z.find(sig); i != std::string::npos; i = z.find(sig, i + 4)) z[i + at] |= 0x08;
    test::write_bytes(zip, z);
}

}  // namespace

// The program sets no locale; the names of a ZIP marked as UTF-8 are read as UTF-8 all the same.
TEST(ArchiveZip, Utf8NamesAreReadInTheCLocale) {
    // A null argument only asks. If something earlier in the process had set another locale, the
    // test would no longer show what it is for.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    Fixture f;
    const fs::path a = f.dir / "u.zip";
    ASSERT_TRUE(test::write_archive(a, ArchiveKind::Zip, {{"caf\xc3\xa9/\xe6\x97\xa5/ffmpeg", "x"}, {"ffprobe", "y"}}));
    set_utf8_name_flag(a);
    auto w = f.wanted({"caf\xc3\xa9/\xe6\x97\xa5/ffmpeg", "ffprobe"});
    auto r = archive::extract(a, Format::Zip, w, f.dir.path(), kCap, {});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(test::read_bytes(w[0].dest), "x");
    EXPECT_EQ(test::read_bytes(w[1].dest), "y");
    // uselocale(0) only reports; LC_GLOBAL_LOCALE means that no locale of the thread's own is
    // still installed.
    EXPECT_EQ(::uselocale(locale_t(0)), LC_GLOBAL_LOCALE);  // the thread's locale is given back
}

namespace {

// Compresses the given tar bytes as they are, so a test controls each type byte and header that
// the reader meets.
Result<void, ArchiveError> run_raw_tar(Fixture& f, const std::string& tar, const std::vector<archive::Wanted>& w) {
    fs::path a = f.dir / "raw.tar.xz";
    EXPECT_TRUE(test::write_xz(a, tar));
    return archive::extract(a, Format::TarXz, w, f.dir.path(), kCap, {});
}

}  // namespace

TEST(ArchiveTar, TypesTheReaderWouldTakeForFilesAreUnsafe) {
    // Devices, GNU dump folders, multi-volume parts, old long names and unknown type bytes;
    // whether wanted or not. (Volume, ACL and old pax headers the reader itself refuses as
    // damaged when their contents do not parse.)
    for (char type : {'3', '4', 'D', 'M', 'N', 'S', 'Z', 'I', 'V', 'A', 'X'}) {
        // When the odd entry is wanted its destination is out/m0; when it is not, the request is
        // for the good file in front of it. Both must fail.
        for (bool wanted : {true, false}) {
            Fixture f;
            std::string tar = test::tar_member("bin/ffmpeg", '0', "real") +
                              test::tar_member("bin/other", type, "odd") + test::tar_end();
            auto r = run_raw_tar(f, tar, f.wanted({wanted ? "bin/other" : "bin/ffmpeg"}));
            ASSERT_FALSE(r) << type;
            if (type != 'V' && type != 'A' && type != 'X') {
                EXPECT_EQ(r.error().message(), "unsafe archive entry refused: \"bin/other\"") << type;
            }
            // Checked only for the wanted odd entry. Otherwise m0 belongs to the good member,
            // which comes first and may have been written before the refusal.
            if (wanted) {
                EXPECT_FALSE(fs::exists(f.out / "m0")) << type;
            }
        }
    }
}

TEST(ArchiveTar, ExtensionHeadersAreFollowedToTheEntryTheyDescribe) {
    // A global pax header, a pax path and a GNU long name in front of plain files.
    const std::string long_name = "top/" + std::string(150, 'd') + "/ffmpeg";
    const std::string record = "path=" + long_name + "\n";
    // The length in a pax record counts itself. The record is 5 + 161 + 1 = 167 bytes, and three
    // digits and a space make it 171.
    std::string pax_record = std::to_string(record.size() + 4) + " " + record;
    ASSERT_EQ(pax_record.size(), record.size() + 4);  // a three-digit length
    const std::string gnu_name = "top/" + std::string(120, 'e') + "/ffprobe";
    // An extension header applies to the entry right after it: "cut" takes the pax path and "cut2"
    // the GNU long name. Both names exceed the 100 bytes of a tar name field, so they can be found
    // only through these headers.
    std::string tar = test::tar_member("pax_global_header", 'g', "22 comment=some words\n") +
                      test::tar_member("PaxHeader/x", 'x', pax_record) + test::tar_member("cut", '0', "ff") +
                      test::tar_member("././@LongLink", 'L', gnu_name + std::string(1, '\0')) +
                      test::tar_member("cut2", '0', "fp") + test::tar_member("top/", '5', "") + test::tar_end();
    Fixture f;
    auto w = f.wanted({long_name.c_str(), gnu_name.c_str()});
    auto r = run_raw_tar(f, tar, w);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(test::read_bytes(w[0].dest), "ff");
    EXPECT_EQ(test::read_bytes(w[1].dest), "fp");

    // The same chain ending in an entry of an unknown type is refused.
    Fixture g;
    std::string odd = test::tar_member("PaxHeader/x", 'x', pax_record) + test::tar_member("cut", 'Z', "ff") +
                      test::tar_end();
    // The message must quote the long name and not "cut": the type is judged on the entry the
    // headers lead to, under its final name.
    EXPECT_EQ(message_of(run_raw_tar(g, odd, g.wanted({long_name.c_str()}))),
              "unsafe archive entry refused: \"" + long_name + "\"");
}
