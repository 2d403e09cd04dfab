/*
 * Checks what happens to a catalogue once it is parsed: lookups, its JSON cache form, the key that
 * ties it to an executable, and load, which joins these. The load tests mostly run shell scripts
 * in place of ffmpeg that add a line to calls.log at each start, so the line count tells whether
 * the cache was used: a full build adds eleven lines, a cache hit none. Each test works in its own
 * temporary folder, but the log capture outlives a test and is cleared before the load whose
 * messages matter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>

#include "core/ffmpeg/catalog.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::catalog;
namespace fs = std::filesystem;
using cw::test::TempDir;

namespace {

// Log target under which the catalogue's messages are looked up in the capture.
constexpr const char* kTarget = "clipwright_core::ffmpeg::catalog";

// Each start is logged by one echo, so the number of newlines is the number of starts.
std::size_t line_count(const fs::path& p) {
    const auto text = cw::test::read_bytes(p);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A stand-in ffmpeg that records every start in calls.log beside it and runs the real one.
fs::path counting_ffmpeg(const fs::path& dir) {
    const auto p = dir / "ffmpeg";
    // The inner ffmpeg is looked up on PATH, so the script's folder must not be on it, or the
    // script would start itself. With exec the real program takes over the process, and its exit
    // status is the one the caller sees.
    cw::test::write_script(p, "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\nexec ffmpeg \"$@\"\n");
    return p;
}

// A stand-in that answers from fixed texts; `help` decides the "-h full" answer.
fs::path scripted_ffmpeg(const fs::path& dir, const std::string& help_case) {
    const auto p = dir / "ffmpeg";
    // help_case is pasted unquoted into the script as the body of a case branch, so it must be
    // complete shell code, such as a printf command or "exit 1". The encoder listing fails in
    // every variant, which lets the tests tell a tolerated failure from one that blocks storing.
    cw::test::write_script(p,
                           "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
                           "case \"$*\" in\n"
                           "  *'-h full'*) " + help_case + " ;;\n"
                           "  *-encoders*) exit 1 ;;\n"
                           "  *-filters*) printf 'Filters:\\n ..C scdet V->V Detect video scene change\\n' ;;\n"
                           "  *) exit 0 ;;\n"
                           "esac\n");
    return p;
}

// The options hold the conflicts the arity test needs: -c twice with opposite answers, -nostats
// listed beside -stats, and -b and -flagx outside the main options.
Catalog small_catalog() {
    Catalog c;
    c.encoders = {{"libx264", "V....D", Kind::Video, "libx264 H.264"}, {"aac", "A....D", Kind::Audio, "AAC"}};
    c.filters = {{"scale", "TSC", std::nullopt, "V->V Scale"}, {"scdet", "..C", std::nullopt, "V->V Scene"}};
    c.protocols = {{"file", "IO", std::nullopt, ""}};
    c.options = {{"-c", true, true},     {"-stats", false, true}, {"-y", false, true},
                 {"-nostats", false, true}, {"-b", true, false},  {"-flagx", false, false},
                 {"-c", false, false}};
    return c;
}

}  // namespace

TEST(CatalogQueries, HasFilterAndOptionArity) {
    const auto c = small_catalog();
    EXPECT_TRUE(c.has_filter("scdet"));
    // Filter names are compared with case.
    EXPECT_FALSE(c.has_filter("SCDET"));
    EXPECT_FALSE(Catalog{}.has_filter("scale"));

    // Three answers are possible: true for an option that takes a value, false for a plain flag,
    // and nullopt for one the catalogue cannot vouch for.
    EXPECT_EQ(c.option_arity("-c"), true);           // the first record counts
    EXPECT_EQ(c.option_arity("-stats"), false);
    EXPECT_EQ(c.option_arity("-nostats"), false);    // listed itself
    // Without its "no", -noy becomes -y, a main option that takes no value, so the negated form is
    // a flag as well. -noc fails this because -c takes a value, and -no because nothing is left
    // after the prefix.
    EXPECT_EQ(c.option_arity("-noy"), false);        // negated main flag
    EXPECT_EQ(c.option_arity("-no"), std::nullopt);
    EXPECT_EQ(c.option_arity("-noc"), std::nullopt);  // takes a value
    EXPECT_EQ(c.option_arity("-noflagx"), std::nullopt);  // not a main option
    EXPECT_EQ(c.option_arity("-zzz"), std::nullopt);
    EXPECT_EQ(c.option_arity("nostats"), std::nullopt);
}

TEST(CatalogCacheFile, WrittenCompactInFieldOrderAndReadBack) {
    Catalog c;
    c.encoders = {{"libx264", "V....D", Kind::Video, "H.264"}};
    c.filters = {{"scale", "TSC", std::nullopt, "V->V Scale"}};
    c.options = {{"-c", true, true}};
    // The key's fields are the layout, path, length and modification time, in that order.
    const Cached cached{{2, "/usr/bin/ffmpeg", 10, 20}, c};
    const auto text = to_json_text(cached);
    // The comparison is byte for byte, so reordering fields, adding spaces or leaving out an empty
    // list breaks it. An entry without a kind is written with null, not without the field.
    EXPECT_EQ(text,
              R"({"key":{"layout":2,"path":"/usr/bin/ffmpeg","len":10,"modified":20},"catalog":{"encoders":[{"name":)"
              R"("libx264","flags":"V....D","kind":"Video","description":"H.264"}],"decoders":[],"filters":[{"name":)"
              R"("scale","flags":"TSC","kind":null,"description":"V->V Scale"}],"muxers":[],"demuxers":[],"bsfs":[],)"
              R"("hwaccels":[],"pix_fmts":[],"protocols":[],"buildconf":[],"options":[{"name":"-c","takes_value":)"
              R"(true,"main":true}]}})");
    // JSON white space around the document is accepted.
    auto back = from_json_text(" \r\n" + text + "\t\n");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->key, cached.key);
    EXPECT_EQ(back->catalog, c);
}

TEST(CatalogCacheFile, ReaderForms) {
    // Nine empty lists shared by the texts below, so that each one spells out only options and
    // encoders.
    const std::string lists = R"("decoders":[],"filters":[],"muxers":[],"demuxers":[],"bsfs":[],"hwaccels":[],)"
                              R"("pix_fmts":[],"protocols":[],"buildconf":[])";
    // Arrays for records, keys in another order, unknown keys, an absent kind.
    const std::string forms = R"({"extra":1,"catalog":{"options":[["-c",true,true]],)" + lists +
                              R"(,"encoders":[["x","V",null,"d"],{"description":"e","name":"y","flags":"A"}]},)"
                              R"("key":[2,"/p",1,2]})";
    auto r = from_json_text(forms);
    ASSERT_TRUE(r) << r.error();
    // A record given as an array is read by position, in the same order as the writer's fields.
    EXPECT_EQ(r->key, (Key{2, "/p", 1, 2}));
    ASSERT_EQ(r->catalog.encoders.size(), 2u);
    // A missing kind reads like null. Other fields are not optional, as the failing texts below
    // show.
    EXPECT_FALSE(r->catalog.encoders[1].kind);
    EXPECT_EQ(r->catalog.options[0], (CliOption{"-c", true, true}));

    // A key without layout reads as layout 0.
    auto no_layout = from_json_text(R"({"key":{"path":"/p","len":1,"modified":2},"catalog":{"options":[],)" + lists +
                                    R"(,"encoders":[]}})");
    ASSERT_TRUE(no_layout) << no_layout.error();
    // A missing layout is no read error; whether the layout fits is decided when load compares
    // keys.
    EXPECT_EQ(no_layout->key.layout, 0u);

    // why is a fragment the error message must contain. An empty one is found in any message, so
    // those rows only check that reading fails.
    struct Bad {
        std::string text;
        const char* why;
    };
    // Several rows have an empty catalogue, which would be an error too, yet the message must name
    // the fault in the key that comes before it. The other rows cover a repeated field, an unknown
    // kind, a negative length, text after the document and a leading byte order mark.
    const Bad bad[] = {
        {R"({"key":{"layout":2,"path":"/p","len":1},"catalog":{}})", "missing field `modified`"},
        {R"({"key":{"layout":2,"path":"/p","len":1,"modified":2},"catalog":{"options":[],)" + lists + "}}",
         "missing field `encoders`"},
        {R"({"key":{"layout":2,"path":"/p","len":1,"len":1,"modified":2},"catalog":{}})", "duplicate"},
        {R"({"key":[2,"/p",1,2],"catalog":{"options":[],)" + lists + R"(,"encoders":[["x","V","Data","d"]]}})",
         "kind"},
        {R"({"key":[2,"/p",-1,2],"catalog":{}})", "len"},
        {R"({"key":[2,"/p",1,2],"catalog":{}} x)", ""},
        {"\xEF\xBB\xBF{}", ""},
    };
    for (const auto& b : bad) {
        auto e = from_json_text(b.text);
        // Must stop here on success, because error() below may only be read when there is no
        // value.
        ASSERT_FALSE(e) << b.text;
        EXPECT_NE(e.error().find(b.why), std::string::npos) << e.error();
    }
}

TEST(CatalogKey, CanonicalPathSizeAndTime) {
    TempDir dir;
    const auto exe = dir / "ffmpeg";
    cw::test::write_bytes(exe, "12345");
    fs::create_symlink(exe, dir / "link");
    auto k = key_of(exe);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->layout, kLayout);
    EXPECT_EQ(k->len, 5u);
    EXPECT_EQ(k->path, fs::canonical(exe).string());
    // The link gives an equal key because the path is resolved first and the size and time are
    // those of the target.
    EXPECT_EQ(key_of(dir / "link"), k);
    EXPECT_FALSE(key_of(dir / "missing"));
    // The first element is the access time, the second the modification time. The key holds
    // nanoseconds since the epoch: 1 second and 5 nanoseconds give 1 * 1'000'000'000 + 5 =
    // 1'000'000'005.
    struct timespec times[2] = {{1, 5}, {1, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
    EXPECT_EQ(key_of(exe)->modified, 1'000'000'005u);
}

// The installed ffmpeg through a stand-in that counts its starts.
TEST(CatalogLoad, RealFfmpegBuiltOnceThenReadFromTheCache) {
    TempDir dir;
    const auto ffmpeg = counting_ffmpeg(dir.path());
    // None of these nested folders exists yet; load has to create them.
    const auto cache = dir / "data" / "cache" / "ffmpeg";
    const auto c = load(ffmpeg, cache);
    // One start for each of the catalogue's eleven lists: ten listings and the full help.
    EXPECT_EQ(line_count(dir / "calls.log"), 11u);
    auto lib = std::find_if(c.encoders.begin(), c.encoders.end(), [](const Entry& e) { return e.name == "libx264"; });
    ASSERT_NE(lib, c.encoders.end());
    EXPECT_EQ(lib->kind, Kind::Video);
    EXPECT_TRUE(c.has_filter("scdet"));
    EXPECT_EQ(c.option_arity("-c"), true);
    EXPECT_EQ(c.option_arity("-hide_banner"), false);
    EXPECT_FALSE(c.muxers.empty());
    EXPECT_FALSE(c.demuxers.empty());
    ASSERT_TRUE(fs::exists(cache / "catalog.json"));

    auto& logs = cw::test::log_capture();
    // Drops the messages of the first load, so the one checked below can only come from the
    // second.
    logs.clear();
    const auto again = load(ffmpeg, cache);
    EXPECT_EQ(line_count(dir / "calls.log"), 11u);  // no child started
    EXPECT_EQ(again, c);
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, kTarget,
                         "catalog of " + ffmpeg.string() + " read from " + cache.string()));
    // The same executable through a symbolic link shares the key.
    fs::create_symlink(ffmpeg, dir / "link");
    // The script finds its log folder through the path it was started by. The link lies in the
    // same folder, so a start through it would show up in the same calls.log.
    EXPECT_EQ(load(dir / "link", cache), c);
    EXPECT_EQ(line_count(dir / "calls.log"), 11u);
    // No temporary file may be left beside the stored catalogue.
    for (const auto& e : fs::directory_iterator(cache)) EXPECT_EQ(e.path().filename(), "catalog.json");
}

TEST(CatalogLoad, ChangedExecutableOrBadCacheIsRebuiltAndReplaced) {
    TempDir dir;
    const auto ffmpeg = scripted_ffmpeg(dir.path(), "printf 'Main options:\\n-c codec  codec name\\n'");
    const auto cache = dir / "cache";
    auto c = load(ffmpeg, cache);
    EXPECT_EQ(line_count(dir / "calls.log"), 11u);
    EXPECT_TRUE(c.encoders.empty());  // only -encoders failed: still stored
    EXPECT_TRUE(c.has_filter("scdet"));
    ASSERT_TRUE(fs::exists(cache / "catalog.json"));
    // The stored catalogue is used although its encoder list is empty: a failed listing is not
    // tried again while the key matches.
    load(ffmpeg, cache);
    EXPECT_EQ(line_count(dir / "calls.log"), 11u);

    // A new modification time.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    // Content and size stay as they were; the time alone makes the stored key stale, and the count
    // goes from 11 to 22.
    ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
    load(ffmpeg, cache);
    EXPECT_EQ(line_count(dir / "calls.log"), 22u);
    EXPECT_EQ(from_json_text(cw::test::read_bytes(cache / "catalog.json"))->key.modified, 1000'000'000'000u);

    // The lambdas run while the array is built, so they start from the good file that the last
    // load stored, before the loop overwrites it. Each changes one thing: the layout, or the
    // options list, under a key that otherwise still matches.
    const std::string bad_caches[] = {
        "{not json",
        // layout 1
        [&] {
            auto cached = from_json_text(cw::test::read_bytes(cache / "catalog.json")).value();
            cached.key.layout = 1;
            return to_json_text(cached);
        }(),
        // no options
        [&] {
            auto cached = from_json_text(cw::test::read_bytes(cache / "catalog.json")).value();
            cached.catalog.options.clear();
            return to_json_text(cached);
        }(),
    };
    std::size_t expected = 22;
    // Every bad file must cost exactly one rebuild and be replaced by a good one, which is read
    // back to make sure.
    for (const auto& bad : bad_caches) {
        cw::test::write_bytes(cache / "catalog.json", bad);
        EXPECT_EQ(load(ffmpeg, cache), c);
        expected += 11;
        EXPECT_EQ(line_count(dir / "calls.log"), expected);
        auto stored = from_json_text(cw::test::read_bytes(cache / "catalog.json"));
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(stored->catalog, c);
    }

    // The same file under another canonical path (a hard link): a key of its own.
    const auto other = dir / "same-file";
    // A hard link shares size and modification time with the original, and canonicalising does not
    // turn one name into the other, so the path is what separates the keys.
    fs::create_hard_link(ffmpeg, other);
    EXPECT_EQ(load(other, cache), c);
    expected += 11;
    EXPECT_EQ(line_count(dir / "calls.log"), expected);
    EXPECT_EQ(from_json_text(cw::test::read_bytes(cache / "catalog.json"))->key.path, fs::canonical(other).string());

    // A replaced executable of another size, with the modification time it had.
    cw::test::write_script(ffmpeg, cw::test::read_bytes(ffmpeg) + "# replaced\n");
    // Has to come after the write, which sets a new modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
    EXPECT_EQ(load(ffmpeg, cache), c);
    expected += 11;
    EXPECT_EQ(line_count(dir / "calls.log"), expected);
    const auto replaced = from_json_text(cw::test::read_bytes(cache / "catalog.json"));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->key.len, fs::file_size(ffmpeg));
    EXPECT_EQ(replaced->key.modified, 1000'000'000'000u);
    EXPECT_EQ(replaced->key.path, fs::canonical(ffmpeg).string());
}

TEST(CatalogLoad, FailedReplacementLeavesNoTemporaryFile) {
    TempDir dir;
    const auto ffmpeg = scripted_ffmpeg(dir.path(), "printf 'Main options:\\n-c codec  codec name\\n'");
    const auto cache = dir / "cache";
    // A folder where the file belongs: unreadable as a cache, and the rename over it fails.
    fs::create_directories(cache / "catalog.json" / "inside");
    auto& logs = cw::test::log_capture();
    logs.clear();
    const auto c = load(ffmpeg, cache);
    // Failing to store costs only the cache; the caller still gets the full catalogue.
    EXPECT_EQ(c.option_arity("-c"), true);
    const auto msgs = logs.messages(kTarget);
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const std::string& m) {
        // Only the start is compared, as the rest of the message is left open.
        return m.starts_with("catalog not stored: ");
    }));
    for (const auto& e : fs::directory_iterator(cache)) EXPECT_EQ(e.path().filename(), "catalog.json");
    EXPECT_TRUE(fs::is_directory(cache / "catalog.json"));
}

TEST(CatalogLoad, UnreadOptionsAreNeitherCachedNorStored) {
    TempDir dir;
    const auto ffmpeg = scripted_ffmpeg(dir.path(), "exit 1");
    const auto cache = dir / "cache";
    fs::create_directories(cache);
    // Not valid JSON, so it cannot serve as a cache, yet it must survive untouched because this
    // load has nothing fit to store.
    cw::test::write_bytes(cache / "catalog.json", "old");
    auto& logs = cw::test::log_capture();
    logs.clear();
    const auto c = load(ffmpeg, cache);
    EXPECT_TRUE(c.options.empty());
    EXPECT_TRUE(c.has_filter("scdet"));
    EXPECT_EQ(cw::test::read_bytes(cache / "catalog.json"), "old");
    // Both failures are logged, but only the unread help keeps the catalogue from being stored;
    // the encoder failure alone does not, as the rebuild test shows.
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "ffmpeg -h full answered with a failure"));
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "ffmpeg -encoders answered with a failure"));
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "catalog of " + ffmpeg.string() + " not cached: -h full unread"));

    // Help that lists nothing.
    TempDir other;
    // This help exits with success but has no section title, so no option is found. That counts as
    // unread too, and no file is written.
    const auto empty_help = scripted_ffmpeg(other.path(), "echo nothing");
    logs.clear();
    EXPECT_TRUE(load(empty_help, other / "cache").options.empty());
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "ffmpeg -h full listed no option"));
    EXPECT_FALSE(fs::exists(other / "cache" / "catalog.json"));

    // A program that cannot start.
    logs.clear();
    // An executable that is missing gives an empty catalogue, not an error the caller must handle.
    EXPECT_EQ(load(other / "missing", other / "cache"), Catalog{});
    EXPECT_EQ(logs.messages(kTarget).size(), 12u);  // eleven run failures and the not-cached note
}

TEST(CatalogLoad, NoCacheFolderMeansMemoryOnly) {
    TempDir dir;
    const auto ffmpeg = scripted_ffmpeg(dir.path(), "printf 'Main options:\\n-c codec  codec name\\n'");
    const auto a = load(ffmpeg, std::nullopt);
    const auto b = load(ffmpeg, std::nullopt);
    EXPECT_EQ(a, b);
    // Nothing is remembered between the two calls either: 2 * 11 starts.
    EXPECT_EQ(line_count(dir / "calls.log"), 22u);
    // The script and its own log are the only files allowed, so load has written nothing beside
    // the executable.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "ffmpeg" || e.path().filename() == "calls.log") << e.path();
}

TEST(CatalogLoad, CacheFolderThatCannotBeMadeStillGivesTheCatalogue) {
    TempDir dir;
    const auto ffmpeg = scripted_ffmpeg(dir.path(), "printf 'Main options:\\n-c codec  codec name\\n'");
    // An ordinary file stands where a parent folder is needed, so creating the cache folder below
    // it must fail.
    cw::test::write_bytes(dir / "blocker", "a file");
    auto& logs = cw::test::log_capture();
    logs.clear();
    const auto c = load(ffmpeg, dir / "blocker" / "cache");
    // The listings are still read and returned; the folder error only shows up in the log.
    EXPECT_EQ(c.option_arity("-c"), true);
    const auto msgs = logs.messages(kTarget);
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [&](const std::string& m) {
        return m.starts_with("catalog folder " + (dir / "blocker" / "cache").string() + ": ");
    }));
}
