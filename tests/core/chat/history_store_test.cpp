// Chat history files on real temporary folders: the format, the strict reader and its
// refusals, the cap, set-aside copies with their purge, clearing, and planted files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/chat/history_store.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::chat::history_store;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

namespace {

// Log checks filter on this target, so messages from other modules do not disturb the counts.
constexpr const char* kTarget = "clipwright_core::chat::history_store";

// The time defaults to 1 for tests where it does not matter; comparisons of messages still include
// it.
StoredMessage user(std::string text, std::int64_t at = 1) { return {StoredRole::User, std::move(text), at}; }
StoredMessage assistant(std::string text, std::int64_t at = 1) { return {StoredRole::Assistant, std::move(text), at}; }
StoredMessage action(std::string text, std::int64_t at = 1) { return {StoredRole::Action, std::move(text), at}; }

// Each test gets a fresh temporary folder. The members are initialised in order, and video and
// store are built from dir, so dir has to stay first.
struct History : ::testing::Test {
    TempDir dir{"cw-history"};
    fs::path video = dir / "clip.mp4";
    HistoryStore store{dir / "history"};

    // The video has to exist before key() is called: an existing file gives its canonical path as
    // the key, a missing one the path as written.
    void SetUp() override { write_bytes(video, "x"); }
    std::string key() const { return video_key(video); }
    fs::path file() const { return HistoryStore::file_of(store.folder(), key()); }
    std::string name() const { return file().filename().string(); }
    // Writes behind the store's back, so the store has no mark for the file until it loads it or
    // is told through mark_unread.
    void plant(std::string_view bytes) const {
        fs::create_directories(store.folder());
        write_bytes(file(), bytes);
    }
    // A file of this video with these messages, as the store writes it.
    std::string valid(const std::vector<StoredMessage>& messages, std::uint32_t version = kVersion) const {
        // Passing another version gives a file that is well formed in everything but its format
        // number.
        return serialise(HistoryFile{version, key(), messages});
    }
    std::vector<std::string> entries() const { return test::entry_names(store.folder()); }
    // Matches on the prefix alone, so it also returns names that set_aside_copies rejects, such as
    // one ending in ".unreadable-letters". Its count can therefore be higher than the one clear
    // reports.
    std::vector<std::string> copies() const {
        std::vector<std::string> out;
        for (const std::string& n : entries())
            if (n.rfind(name() + ".unreadable-", 0) == 0) out.push_back(n);
        return out;
    }
};

}  // namespace

TEST_F(History, WritesCompactJsonInKeyOrderAndReadsItBack) {
    // The text mixes a quote, a backslash, a line feed, a control character and a non-ASCII
    // letter, and the time is negative, so both escaping and sign have to survive.
    const std::vector<StoredMessage> conversation{user("cut \"a\"\\b\n\x01 é", -5), assistant("ok", 1700000000),
                                                   action("done", 9)};
    ASSERT_TRUE(store.save(video, conversation));
    const std::string expected = fmt::format(
        R"({{"version":1,"video":"{}","messages":[{{"role":"user","text":"cut \"a\"\\b\n\u0001 é","at":-5}},)"
        R"({{"role":"assistant","text":"ok","at":1700000000}},{{"role":"action","text":"done","at":9}}]}})",
        key());
    EXPECT_EQ(read_bytes(file()), expected);
    // A second store object does the reading, so the conversation has to come from the disk and
    // not from anything the first one remembers.
    EXPECT_EQ(HistoryStore(store.folder()).load(video), conversation);
}

TEST_F(History, KeysAndFileNames) {
    // The name is 69 characters long and lies directly in the history folder; the path that serves
    // as the key is not spelled out in it.
    EXPECT_EQ(file().filename().string().size(), 64u + 5u);
    EXPECT_EQ(file().parent_path(), store.folder());
    // A link and a relative spelling of an existing video give its canonical key.
    fs::create_symlink(video, dir / "link.mp4");
    // The link and the "." spelling both resolve to the same real file, so one video does not end
    // up with two histories.
    EXPECT_EQ(video_key(dir / "link.mp4"), video_key(dir / "." / "clip.mp4"));
    EXPECT_EQ(video_key(dir / "link.mp4"), fs::canonical(video).string());
    // A missing video keeps the path as given: two spellings, two files.
    fs::path gone = dir / "gone.mp4";
    EXPECT_EQ(video_key(gone), gone.string());
    EXPECT_NE(HistoryStore::file_of(store.folder(), video_key(gone)),
              HistoryStore::file_of(store.folder(), video_key(dir / "." / "gone.mp4")));
    // The byte 0xFF is not valid UTF-8. It is replaced by U+FFFD, bytes EF BF BD, so the key can
    // be stored as JSON text.
    EXPECT_EQ(video_key(fs::path("/nowhere/bad\xff.mp4")), "/nowhere/bad\xEF\xBF\xBD.mp4");
}

TEST_F(History, MissingFileLoadsEmptySilentlyAndUnmarked) {
    auto& logs = test::fresh_log_capture();
    // A video without history is the normal first case: no warning, and no mark, because there is
    // nothing a later save would have to set aside.
    EXPECT_TRUE(store.load(video).empty());
    EXPECT_TRUE(logs.messages(kTarget).empty());
    EXPECT_FALSE(store.is_marked(file()));
}

TEST_F(History, StrictReaderRefusalsByCategory) {
    const std::string k = key();
    struct Case {
        const char* what;
        std::string bytes;
        const char* category;
    };
    const std::string msg = R"({"role":"user","text":"t","at":1})";
    // Eof means the bytes end too early, Syntax that they are not a single JSON text, Data that
    // the JSON does not fit the format. The numbers sit just past their limits:
    // 9223372036854775808 is 2^63, one above the largest signed 64-bit time, and 4294967296 is
    // 2^32. The 100000 nested brackets must end in an error and not in an exhausted stack.
    const std::vector<Case> cases{
        {"empty file", "", "Eof"},
        {"only white space", "  \n ", "Eof"},
        {"cut short", R"({"version":1,"video":")", "Eof"},
        {"second object after the first", valid({}) + valid({}), "Syntax"},
        {"text after the object", valid({}) + " x", "Syntax"},
        {"byte-order mark", "\xEF\xBB\xBF" + valid({}), "Syntax"},
        {"not JSON", "hello", "Syntax"},
        {"repeated key in the file", R"({"version":1,"version":1,"video":")" + k + R"(","messages":[]})", "Data"},
        {"repeated key in a message",
         R"({"version":1,"video":")" + k + R"(","messages":[{"role":"user","role":"user","text":"t","at":1}]})",
         "Data"},
        {"role system", R"({"version":1,"video":")" + k + R"(","messages":[{"role":"system","text":"t","at":1}]})",
         "Data"},
        {"missing key", R"({"version":1,"messages":[]})", "Data"},
        {"time not whole", R"({"version":1,"video":")" + k + R"(","messages":[{"role":"user","text":"t","at":1.5}]})",
         "Data"},
        {"time out of range",
         R"({"version":1,"video":")" + k + R"(","messages":[{"role":"user","text":"t","at":9223372036854775808}]})",
         "Data"},
        {"version negative", R"({"version":-1,"video":")" + k + R"(","messages":[]})", "Data"},
        {"version above 32 bits", R"({"version":4294967296,"video":")" + k + R"(","messages":[]})", "Data"},
        {"an array", "[1,\"" + k + "\",[]]", "Data"},
        {"nested far too deep", std::string(100000, '[') + std::string(100000, ']'), "Data"},
        {"text not a string", R"({"version":1,"video":")" + k + R"(","messages":[{"role":"user","text":2,"at":1}]})",
         "Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plant(c.bytes);
        // The capture is renewed for each case, so the single warning expected below belongs to
        // this case alone.
        auto& logs = test::fresh_log_capture();
        EXPECT_FALSE(store.read(file(), k));
        auto warned = logs.messages(kTarget, log::Level::Warn);
        ASSERT_EQ(warned.size(), 1u);
        // rfind with position 0 is a "starts with" test. It stops before the line and column,
        // which differ from case to case; the next check looks for the path after them.
        EXPECT_EQ(warned[0].rfind(fmt::format("chat history corrupt, ignored ({} at line ", c.category), 0), 0u)
            << warned[0];
        EXPECT_NE(warned[0].find("): " + file().string()), std::string::npos) << warned[0];
        // Parsing the same bytes without a file has to give the same category, so the log line and
        // the parser's error cannot drift apart.
        auto parsed = parse(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().category_name(), c.category);
    }
}

TEST_F(History, ReaderStopsAtLineAndColumn) {
    // Success is reported as {0, 0}, which none of the expected positions uses, so an input
    // accepted by mistake fails the comparison.
    auto at = [](std::string_view bytes) {
        auto p = parse(bytes);
        return p ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{p.error().line, p.error().column};
    };
    EXPECT_EQ(at(""), (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(at("{}x"), (std::pair<std::size_t, std::size_t>{1, 3}));
    EXPECT_EQ(at("{\n\n  x"), (std::pair<std::size_t, std::size_t>{3, 3}));
}

TEST_F(History, UnknownKeysAndAnyKeyOrderAreRead) {
    const std::string k = key();
    // Unknown keys are skipped in the file object and in a message, whatever they hold. Repeated
    // or missing known keys are still refused, as the cases of the strict reader show.
    plant(R"({"extra":[{"deep":true}],"messages":[{"at":3,"x":null,"text":"hi","role":"user"}],"video":")" + k +
          R"(","version":1})");
    auto& logs = test::fresh_log_capture();
    EXPECT_EQ(store.read(file(), k), (std::vector<StoredMessage>{user("hi", 3)}));
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget, "chat history read: 1 message(s)"));
}

TEST_F(History, SizeCapAtExactlyTheLimit) {
    std::string body = valid({user("hello")});
    // White space after the object is allowed, so padding with spaces changes the size and leaves
    // the content as it was.
    std::string at_cap = body + std::string(kMaxFileBytes - body.size(), ' ');
    ASSERT_EQ(at_cap.size(), 524288u);
    plant(at_cap);
    EXPECT_EQ(store.read(file(), key()), (std::vector<StoredMessage>{user("hello")}));

    // One more space makes 524289 bytes. The JSON is the same, so only its size can be the reason
    // for the refusal: the limit itself still fits, one byte more does not.
    plant(at_cap + " ");
    auto& logs = test::fresh_log_capture();
    EXPECT_FALSE(store.read(file(), key()));
    EXPECT_TRUE(logs.has(log::Level::Warn, kTarget,
                         "chat history too large (524289 bytes), ignored: " + file().string()));
}

TEST_F(History, OlderVersionIsSetAsideAndRewritten) {
    const std::string old = valid({user("from before")}, 2);
    plant(old);
    auto& logs = test::fresh_log_capture();
    EXPECT_TRUE(store.load(video).empty());
    EXPECT_TRUE(logs.has(log::Level::Warn, kTarget, "chat history of format 2 (expected 1), ignored: " + file().string()));
    // The refused load leaves a mark, and the mark is what makes the next save move the file aside
    // before it writes.
    EXPECT_TRUE(store.is_marked(file()));

    ASSERT_TRUE(store.save(video, {user("new")}));
    auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    // The empty suffix: "<name>.unreadable-<seconds>".
    EXPECT_EQ(kept[0].find('-', (name() + ".unreadable-").size()), std::string::npos);
    // The old file is kept byte for byte, so nothing is lost by starting a new history under the
    // same name.
    EXPECT_EQ(read_bytes(store.folder() / kept[0]), old);
    EXPECT_EQ(read_bytes(file()), valid({user("new")}));
    // A successful save removes the mark; otherwise the next save would set aside the file this
    // one has just written.
    EXPECT_FALSE(store.is_marked(file()));
    EXPECT_EQ(store.load(video), (std::vector<StoredMessage>{user("new")}));
}

TEST_F(History, AnotherVideosFileIsRefusedAndSetAsideNotOverwritten) {
    // The file sits at the path derived from this video's key but names another video inside. The
    // reader compares the two, so the file name alone does not decide whose history it is.
    const std::string foreign = serialise(HistoryFile{kVersion, "/elsewhere/other.mp4", {user("theirs")}});
    plant(foreign);
    auto& logs = test::fresh_log_capture();
    EXPECT_TRUE(store.load(video).empty());
    EXPECT_TRUE(logs.has(log::Level::Warn, kTarget, "chat history of another video, ignored: " + file().string()));
    ASSERT_TRUE(store.save(video, {user("mine")}));
    ASSERT_EQ(copies().size(), 1u);
    // The other video's messages survive in the copy, although the load returned none of them.
    EXPECT_EQ(read_bytes(store.folder() / copies()[0]), foreign);
}

TEST_F(History, MarksAreSharedByClonesAndMarkUnreadProtectsAFile) {
    const std::string unseen = valid({user("never shown")});
    plant(unseen);
    // A clone shares its marks with the original in both directions: view sets the mark, store
    // sees it and acts on it in save. A new store on the same folder knows nothing of it, so marks
    // live in memory and not on the disk.
    HistoryStore view = store.clone();
    view.mark_unread(video);
    EXPECT_TRUE(store.is_marked(file()));
    EXPECT_FALSE(HistoryStore(store.folder()).is_marked(file()));
    // This save was preceded by no load. Without the mark it would have replaced messages that the
    // user never saw.
    ASSERT_TRUE(store.save(video, {user("replacement")}));
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(read_bytes(store.folder() / copies()[0]), unseen);
    // A load that reads the file removes the mark.
    view.mark_unread(video);
    EXPECT_EQ(view.load(video).size(), 1u);
    EXPECT_FALSE(store.is_marked(file()));
}

TEST(HistoryCap, KeepsTheNewestFittingPartFromAUserMessage) {
    // Roles alternate from user, and each text is the message's index, so the first text that
    // remains tells how many messages were dropped. Only message 0 takes its role from the
    // parameter.
    auto many = [](std::size_t n, StoredRole first) {
        std::vector<StoredMessage> m;
        for (std::size_t i = 0; i < n; ++i)
            m.push_back({i % 2 == 0 ? StoredRole::User : StoredRole::Assistant, std::to_string(i),
                         static_cast<std::int64_t>(i)});
        if (!m.empty()) m[0].role = first;
        return m;
    };
    struct Case {
        const char* what;
        std::vector<StoredMessage> in;
        std::size_t kept;
        std::string first_text;
    };
    // Both leading actions go, because a kept part has to open with a user message; that leaves
    // "q" and "a". A conversation without a user message is therefore dropped whole.
    std::vector<StoredMessage> starts_with_action{action("ran"), action("ran again"), user("q"), assistant("a")};
    std::vector<StoredMessage> no_user{assistant("a"), action("b")};
    // 201 messages: the newest 200 start at message 1, an assistant one, so it goes too.
    std::vector<StoredMessage> odd = many(201, StoredRole::User);
    // The assistant text alone is as large as the file may be, so only the three messages after it
    // can stay. The action among them leads and goes too, which leaves "after" and "fine".
    std::vector<StoredMessage> huge{user("old"), assistant(std::string(kMaxFileBytes, 'x')), action("x"),
                                    user("after"), assistant("fine")};
    // Here the oversized message is the user's own. Its answer "a" cannot stand first without it,
    // so only "b" remains.
    std::vector<StoredMessage> huge_user{user(std::string(kMaxFileBytes, 'x')), assistant("a"), user("b")};
    const std::vector<Case> cases{
        {"200 short messages stay", many(200, StoredRole::User), 200, "0"},
        {"201: newest 200, leading assistant dropped", odd, 199, "2"},
        {"leading action messages", starts_with_action, 2, "q"},
        {"no user message at all", no_user, 0, ""},
        {"a message too big for the file", huge, 2, "after"},
        {"a user message too big for the file", huge_user, 1, "b"},
        {"nothing", {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StoredMessage> m = c.in;
        cap(m, "/v/clip.mp4");
        ASSERT_EQ(m.size(), c.kept);
        if (!m.empty()) { EXPECT_EQ(m[0].text, c.first_text); }
        // Messages are kept or dropped whole, never shortened to fit.
        for (const StoredMessage& s : m) EXPECT_TRUE(s.text.size() < kMaxFileBytes) << "no text is cut";
    }
}

TEST_F(History, ASavedConversationNearTheLimitStaysUnderIt) {
    // Messages whose escaping doubles their size: the weight counts bytes of the JSON.
    std::vector<StoredMessage> m;
    // The 160 texts hold 320000 characters, under the limit of 524288. As JSON each quote and line
    // feed takes two bytes, 640000 in all, so a cap that counted unescaped text would let the file
    // grow too large.
    for (int i = 0; i < 80; ++i) {
        m.push_back(user(std::string(2000, '"')));
        m.push_back(assistant(std::string(2000, '\n')));
    }
    ASSERT_TRUE(store.save(video, m));
    EXPECT_LT(fs::file_size(file()), kMaxFileBytes);
    auto back = store.load(video);
    // Something has to remain: a save that dropped the whole conversation would also stay under
    // the limit. The first message kept is a user's, and the newest one is still the last.
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.front().role, StoredRole::User);
    EXPECT_EQ(back.back().text, m.back().text);
}

TEST_F(History, SetAsideFailsWhenEveryNameOfTheSecondIsTaken) {
    plant("broken");
    // Sets the mark directly, without a load, so that the save below has to move the file first.
    store.mark_unread(video);
    // Every name for a few seconds around now, so that the clock may tick meanwhile.
    const std::int64_t now = unix_now();
    // Takes four seconds' worth of names, from now to now + 3. Counter 0 is written without a
    // suffix and the others as "-1", "-2" and so on up to kMaxSetAsideCounter, the same forms the
    // store tries.
    for (std::int64_t t = now; t <= now + 3; ++t)
        for (std::uint64_t n = 0; n <= kMaxSetAsideCounter; ++n)
            write_bytes(store.folder() / fmt::format("{}.unreadable-{}{}", name(), t, n ? fmt::format("-{}", n) : ""),
                        "taken");
    auto saved = store.save(video, {user("new")});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(std::errc::file_exists));
    // This member tells a file that could not be moved aside from a failed write of the new one;
    // for a refused folder it stays unset.
    ASSERT_TRUE(saved.error().not_set_aside);
    EXPECT_EQ(saved.error().message(),
              "the unreadable file could not be set aside: no free name to keep " + file().string() + " aside");
    // When the old file cannot be kept, save writes nothing. The file and its mark both stay, so a
    // later save will try to set it aside again.
    EXPECT_EQ(read_bytes(file()), "broken");
    EXPECT_TRUE(store.is_marked(file()));
}

TEST_F(History, SetAsideOfNothingIsNoError) {
    // Two levels: the call succeeds, and the value inside says that nothing was moved. A file that
    // is already gone does not stop a save.
    auto aside = store.set_aside(file());
    ASSERT_TRUE(aside);
    EXPECT_FALSE(*aside);
}

TEST_F(History, CopyNamesThatParse) {
    fs::create_directories(store.folder());
    const std::string n = name();
    struct Case {
        std::string suffix;
        // Time and counter expected from the name, or nullopt when the name must not be listed as
        // a copy.
        std::optional<std::pair<std::int64_t, std::uint64_t>> copy;
    };
    // A name without a counter reads as counter 0. Signs, empty parts and letters are refused, and
    // so are numbers past their type: 2^63 for the time and 2^64 for the counter, while 2^64 - 1
    // is still accepted.
    const std::vector<Case> cases{
        {".unreadable-100", std::pair<std::int64_t, std::uint64_t>{100, 0}},
        {".unreadable-100-3", std::pair<std::int64_t, std::uint64_t>{100, 3}},
        {".unreadable-0-18446744073709551615", std::pair<std::int64_t, std::uint64_t>{0, UINT64_MAX}},
        {".unreadable-", std::nullopt},
        {".unreadable-abc", std::nullopt},
        {".unreadable--1", std::nullopt},
        {".unreadable-+5", std::nullopt},
        {".unreadable-5-", std::nullopt},
        {".unreadable-5-x", std::nullopt},
        {".unreadable-5--1", std::nullopt},
        {".unreadable-9223372036854775808", std::nullopt},
        {".unreadable-5-18446744073709551616", std::nullopt},
        {".unusable-5", std::nullopt},
    };
    for (const Case& c : cases) write_bytes(store.folder() / (n + c.suffix), "x");
    // A copy that belongs to another history file in the same folder must not be listed for this
    // one.
    write_bytes(store.folder() / "other.json.unreadable-5", "x");
    auto listed = set_aside_copies(file());
    ASSERT_TRUE(listed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // Copies are looked up by path, so the test does not depend on the order in which they are
        // listed.
        auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const SetAsideCopy& s) { return s.path == store.folder() / (n + c.suffix); });
        ASSERT_EQ(found != listed->end(), c.copy.has_value());
        if (c.copy) { EXPECT_EQ(std::pair(found->time, found->counter), *c.copy); }
    }
    // Only the first three names parse; the total also proves that the other file's copy was left
    // out.
    EXPECT_EQ(listed->size(), 3u);
    // A folder that cannot be listed is an error and not an empty list.
    EXPECT_FALSE(set_aside_copies(dir / "missing" / "x.json"));
}

TEST_F(History, SaveKeepsTheNewCopyAndTheTwoNewestOlderOnes) {
    plant("broken");
    store.mark_unread(video);
    const std::string n = name();
    // Copies are ordered by time and then by counter, so (100, 3) is newer than (100, 0), and both
    // are newer than 99. The name ending in letters is no copy and takes no part in the purge.
    for (const char* s : {".unreadable-100-3", ".unreadable-100", ".unreadable-99", ".unreadable-letters"})
        write_bytes(store.folder() / (n + s), s);
    // An old copy that is a folder (something planted, set aside whole) is never emptied.
    fs::create_directory(store.folder() / (n + ".unreadable-98"));
    // The content keeps the folder from being removed as an empty one. With time 98 it is the
    // oldest copy, so the purge does try it.
    write_bytes(store.folder() / (n + ".unreadable-98") / "inside", "kept");
    auto& logs = test::fresh_log_capture();
    ASSERT_TRUE(store.save(video, {user("new")}));
    auto kept = copies();
    EXPECT_EQ(kept.size(), 5u);  // the new copy, (100, 3), (100, 0), the folder and the entry that is no copy
    EXPECT_FALSE(fs::exists(store.folder() / (n + ".unreadable-99")));
    EXPECT_EQ(read_bytes(store.folder() / (n + ".unreadable-98") / "inside"), "kept");
    // The folder is the one copy that could not be removed. This is logged, and the save still
    // succeeds, since the new history is already in place.
    EXPECT_EQ(logs.count_containing("old unreadable chat history not removed ("), 1u);
    EXPECT_TRUE(fs::exists(store.folder() / (n + ".unreadable-100-3")));
    EXPECT_TRUE(fs::exists(store.folder() / (n + ".unreadable-100")));
    EXPECT_TRUE(fs::exists(store.folder() / (n + ".unreadable-letters")));
}

TEST_F(History, Clearing) {
    const std::string n = name();
    fs::create_directories(store.folder());
    // Two names that parse as copies and one that does not; the last must be neither counted nor
    // deleted.
    write_bytes(store.folder() / (n + ".unreadable-5"), "a");
    write_bytes(store.folder() / (n + ".unreadable-6-1"), "b");
    write_bytes(store.folder() / (n + ".unreadable-zz"), "no copy");
    // No file, two copies: nothing deleted, two counted.
    auto cleared = store.clear(video);
    ASSERT_TRUE(cleared);
    // The result is the number of set-aside copies that remain, so the caller can tell that older
    // conversations are still on the disk. The name ending in zz is left out.
    EXPECT_EQ(*cleared, 2u);
    EXPECT_EQ(entries().size(), 3u);

    // A readable file is deleted.
    ASSERT_TRUE(store.save(video, {user("q")}));
    cleared = store.clear(video);
    ASSERT_TRUE(cleared);
    // A deleted file adds nothing to the count: it is still the same two copies.
    EXPECT_EQ(*cleared, 2u);
    EXPECT_FALSE(fs::exists(file()));

    // An unusable one is set aside and counted.
    plant("{");
    cleared = store.clear(video);
    ASSERT_TRUE(cleared);
    // The broken file became a third copy instead of being deleted, since its content could not be
    // read.
    EXPECT_EQ(*cleared, 3u);
    EXPECT_FALSE(fs::exists(file()));
    // One more than clear reported, because copies() also matches the name ending in zz.
    EXPECT_EQ(copies().size(), 4u);
    EXPECT_FALSE(store.is_marked(file()));
}

TEST_F(History, ClearingAnUnusableFileInAnEmptyFolderCountsItsCopy) {
    // Valid JSON, but an array and not the expected object, so it is unusable. With no earlier
    // copies, the count of 1 can only come from the copy that clear makes itself.
    plant("[]");
    auto cleared = store.clear(video);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 1u);
}

TEST(HistoryLegacy, TheEarlierEditionsFolderIsNeverWritten) {
    struct Case {
        const char* folder;
        bool legacy;
    };
    // The name has to match a whole path component, with letter case ignored, and it may be the
    // last one. A longer name that merely begins with it, such as one ending in "2" or ".old",
    // does not count.
    for (const Case& c : std::vector<Case>{{"/home/u/.local/share/Wrightclip/history", true},
                                           {"/home/u/.local/share/wRIGHTclip/history", true},
                                           {"relative/WRIGHTCLIP", true},
                                           {"/home/u/.local/share/Clipwright/history", false},
                                           {"/home/u/Wrightclip2/history", false},
                                           {"/home/u/Wrightclip.old/history", false}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(HistoryStore::is_legacy(c.folder), c.legacy);
    }

    TempDir dir{"cw-history"};
    fs::path video = dir / "clip.mp4";
    write_bytes(video, "x");
    HistoryStore store{dir / "wrightClip" / "history"};
    auto saved = store.save(video, {user("q")});
    ASSERT_FALSE(saved);
    // The temporary folder is writable, so this error comes from the store's own rule and not from
    // the file system. The refusal happens before anything is set aside, hence the unset member
    // below.
    EXPECT_TRUE(saved.error().is(std::errc::permission_denied));
    EXPECT_EQ(saved.error().message(), "the old version's folder is never written");
    EXPECT_FALSE(saved.error().not_set_aside);
    auto cleared = store.clear(video);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message(), "the old version's folder is never written");
    // Neither call created even the parent folder, so the refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(dir / "wrightClip"));
    // Reading is allowed there.
    const std::string key = video_key(video);
    write_bytes(dir / "hist.json", serialise(HistoryFile{kVersion, key, {user("old")}}));
    EXPECT_EQ(store.read(dir / "hist.json", key), (std::vector<StoredMessage>{user("old")}));
}

TEST_F(History, PlantedFilesAtTheHistoryPath) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing; the folder is
        // passed so that a case can place files outside the history folder.
        void (*plant)(const fs::path& file, const fs::path& dir);
    };
    // Opening a pipe to read normally waits for a writer, and /dev/zero never ends, so a reader
    // that trusted the path would hang on the first two cases. A folder cannot be read as a file,
    // and the last link leads to bytes that are no history.
    const std::vector<Case> cases{
        {"named pipe", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"link to an endless device", [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); }},
        {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }},
        {"link to a corrupt file elsewhere",
         [](const fs::path& f, const fs::path& d) {
             write_bytes(d / "outside.json", "not json");
             fs::create_symlink(d / "outside.json", f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir sub{"cw-history"};
        HistoryStore s{sub / "history"};
        fs::create_directories(s.folder());
        // The key is that of the fixture's video, which all cases share; only the history folder
        // is new for each.
        const fs::path f = HistoryStore::file_of(s.folder(), key());
        c.plant(f, sub.path());
        auto& logs = test::fresh_log_capture();
        EXPECT_TRUE(s.load(video).empty());
        // Exactly one warning and a mark, the same outcome as for a corrupt regular file.
        EXPECT_EQ(logs.messages(kTarget, log::Level::Warn).size(), 1u);
        EXPECT_TRUE(s.is_marked(f));
        // The planted entry moves aside whole (a link as a link); the new file is regular.
        ASSERT_TRUE(s.save(video, {user("q")}));
        EXPECT_EQ(s.load(video), (std::vector<StoredMessage>{user("q")}));
        // The new history and the entry that was set aside; nothing else is left behind, such as a
        // temporary file.
        EXPECT_EQ(test::entry_names(s.folder()).size(), 2u);
        // Only the last case creates this file. Writing through the link would have replaced its
        // content.
        if (fs::exists(sub / "outside.json")) { EXPECT_EQ(read_bytes(sub / "outside.json"), "not json"); }
    }
}

TEST(StoredMessageFromChat, PicturesBecomeLabels) {
    using providers::ChatMessage;
    using providers::ImageData;
    using providers::Role;
    // The bytes are no real picture and need not be, since only a label is stored in their place.
    const ImageData png = ImageData::make("image/png", "p");
    struct Case {
        const char* what;
        ChatMessage in;
        std::optional<StoredMessage> out;
    };
    // Each picture gives one label; labels are separated by spaces and follow the text on a new
    // line. Without text there is no leading line break. System messages are not stored at all,
    // and the 7 is the time passed in.
    const std::vector<Case> cases{
        {"user text and two pictures", {Role::User, "look", {png, png}},
         StoredMessage{StoredRole::User, "look\n[image jointe] [image jointe]", 7}},
        {"one picture alone", {Role::User, "", {png}}, StoredMessage{StoredRole::User, "[image jointe]", 7}},
        {"assistant text", {Role::Assistant, "ok", {}}, StoredMessage{StoredRole::Assistant, "ok", 7}},
        {"system message", {Role::System, "rules", {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StoredMessage::from_chat(c.in, 7), c.out);
    }
}

TEST(HistoryRunJob, ReportsASavesFailureOnceUntilItSucceeds) {
    TempDir dir{"cw-history"};
    fs::path video = dir / "clip.mp4";
    write_bytes(video, "x");
    // A regular file stands where a parent folder is needed, so creating the history folder fails
    // whatever the user's rights are.
    write_bytes(dir / "blocked", "a file where the folder should be");
    HistoryStore store{dir / "blocked" / "history"};
    // The caller owns this set and passes it to each call; it is how run_job remembers which
    // failures were already reported.
    ReportedSet reported;
    const Job save = SaveJob{video, {user("q")}};
    auto first = run_job(store, save, reported);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (HistoryNotice{HistoryNotice::Kind::WriteFailed, video, 0}));
    EXPECT_EQ(first->text_key(), "Chat.HistoryWriteFailed");
    // The same save fails again, but the failure is already in the set, so the user is not told
    // twice.
    EXPECT_FALSE(run_job(store, save, reported));

    // Once saved, the next failure is new again.
    fs::remove(dir / "blocked");
    // No notice this time because the save worked. Success also takes the video out of the set,
    // which is what allows a later failure to be reported again.
    EXPECT_FALSE(run_job(store, save, reported));
    EXPECT_TRUE(reported.empty());
    // The save created a real folder here. It is moved away and a file put in its place, so the
    // next save fails as the first one did.
    fs::rename(dir / "blocked", dir / "moved");
    write_bytes(dir / "blocked", "again");
    EXPECT_TRUE(run_job(store, save, reported));
}
