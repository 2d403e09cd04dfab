// The file browser's rows, row order and selection as tables; its listing jobs over real
// folders in a test HOME.
#include "app/ui/files_view/files_view.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/i18n.h"
#include "core/process.h"
#include "support/said.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "tests/app/ui/files_view/fixture.h"

using namespace cw;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;
using test::row_names;
using test::settle;
using test::write_bytes;

namespace {

fv::Row row(std::string name, std::uint8_t kind, std::uint64_t size = 0, std::optional<std::int64_t> seconds = {},
            std::uint32_t nanos = 0) {
    files::Entry e;
    e.name = name;
    e.path = fs::path("/films") / name;
    e.size = size;
    if (kind != fv::kFolder) e.kind = static_cast<media::MediaKind>(kind);
    if (seconds) e.modified = files::Time(std::chrono::seconds(*seconds)) + std::chrono::nanoseconds(nanos);
    return fv::row_of(std::move(e));
}

std::vector<std::string> names_of(const std::vector<fv::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

fv::FilesView browser(test::Starter* starter = nullptr) {
    return fv::FilesView(starter ? starter->function() : fv::StartThread(fv::start_thread),
                         std::make_shared<files::SystemTrash>());
}

}  // namespace

TEST(FilesViewRows, SizeTexts) {
    const std::uint64_t tb = 1ull << 40;
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10239, "10.0 KB"},  // 9.999 KB, rounded at one decimal
        {10240, "10 KB"},
        {1'048'575, "1024 KB"},  // rounded, still in KB
        {1'048'576, "1.0 MB"},
        {50'331'648, "48 MB"},
        {2048 * tb, "2048 TB"},
        {UINT64_MAX, "16777216 TB"},  // no unit past TB
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(fv::size_text(size, 0), text) << size;
    EXPECT_EQ(fv::size_text(4096, fv::kFolder), "");
}

TEST(FilesViewRows, EntriesBecomeRowsWithTheirTexts) {
    fv::Row folder = row("Été", fv::kFolder, 0, 1'700'000'000);
    EXPECT_EQ(folder.kind, fv::kFolder);
    EXPECT_EQ(folder.size_text, "");
    EXPECT_EQ(folder.folded, "été");
    EXPECT_EQ(folder.date_text, files::format_modified(*folder.modified));
    for (std::uint8_t kind : {0, 1, 2, 3}) {
        fv::Row r = row("CLIP.MKV", kind, 1536);
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.size_text, "1.5 KB");
        EXPECT_EQ(r.date_text, "");  // no modification time
        EXPECT_EQ(r.folded, "clip.mkv");
        EXPECT_EQ(r.path, fs::path("/films/CLIP.MKV"));
    }
}

// Folders first and always ascending; the column and the direction order the files, the name
// breaking ties the same way; rows that compare equal keep their order.
TEST(FilesViewRows, RowOrder) {
    using C = fv::SortColumn;
    const std::vector<fv::Row> input = {
        row("b.mp4", 0, 300, 20),      row("Zeta", fv::kFolder), row("a.mp4", 0, 300, 10, 5),
        row("clip.mp4", 0, 100),       row("alpha", fv::kFolder), row("c.mp4", 0, 200, 10, 5),
        row("Clip.mp4", 0, 100),       row("d.mp4", 0, 50, 10, 9),
    };
    struct Case {
        C column;
        bool ascending;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {C::Name, true, {"alpha", "Zeta", "a.mp4", "b.mp4", "c.mp4", "clip.mp4", "Clip.mp4", "d.mp4"}},
        {C::Name, false, {"alpha", "Zeta", "d.mp4", "clip.mp4", "Clip.mp4", "c.mp4", "b.mp4", "a.mp4"}},
        {C::Size, true, {"alpha", "Zeta", "d.mp4", "clip.mp4", "Clip.mp4", "c.mp4", "a.mp4", "b.mp4"}},
        {C::Size, false, {"alpha", "Zeta", "b.mp4", "a.mp4", "c.mp4", "clip.mp4", "Clip.mp4", "d.mp4"}},
        // No time first; equal times by name; nanoseconds count.
        {C::Modified, true, {"alpha", "Zeta", "clip.mp4", "Clip.mp4", "a.mp4", "c.mp4", "d.mp4", "b.mp4"}},
        {C::Modified, false, {"alpha", "Zeta", "b.mp4", "d.mp4", "c.mp4", "a.mp4", "clip.mp4", "Clip.mp4"}},
    };
    for (const Case& c : cases) {
        std::vector<fv::Row> rows = input;
        fv::sort_rows(rows, c.column, c.ascending);
        EXPECT_EQ(names_of(rows), c.order) << static_cast<int>(c.column) << " " << c.ascending;
        // The case twins keep whichever order they had.
        std::vector<fv::Row> swapped = input;
        std::swap(swapped[3], swapped[6]);
        fv::sort_rows(swapped, c.column, c.ascending);
        auto names = names_of(swapped);
        auto first = std::find(names.begin(), names.end(), "Clip.mp4");
        EXPECT_TRUE(first != names.end() && first + 1 != names.end() && *(first + 1) == "clip.mp4");
    }
    // A prefix comes first, and case folding uses the full Unicode mapping.
    std::vector<fv::Row> rows = {row("ÉCOLE.mp4", 0), row("ab.mp4", 0), row("ab", 0), row("école.mov", 0)};
    fv::sort_rows(rows, C::Name, true);
    EXPECT_EQ(names_of(rows), (std::vector<std::string>{"ab", "ab.mp4", "école.mov", "ÉCOLE.mp4"}));
}

TEST(FilesViewSelection, OrderWithoutRepeatsAndEqualityByComponents) {
    auto v = browser();
    v.add_to_selection("/a");
    v.add_to_selection("/b");
    v.add_to_selection("/a");
    EXPECT_EQ(v.selected_paths(), (std::vector<fs::path>{"/a", "/b"}));
    v.forget_path("/a");
    EXPECT_EQ(v.current, fs::path("/b"));
    EXPECT_TRUE(v.also_selected.empty());
    v.forget_path("/b");
    EXPECT_FALSE(v.current);

    // One entry under several spellings; letter case and a leading "." are other paths.
    struct Spelling {
        fs::path first, second;
        bool same;
    };
    const std::vector<Spelling> spellings = {
        {"/a/b", "/a//b/", true}, {"/a/b", "/a/./b", true},  {"a/b", "a/./b", true},
        {"/a/b", "/A/b", false},  {"a/b", "./a/b", false},   {"/a/b", "a/b", false},
    };
    for (const auto& [first, second, same] : spellings) {
        auto s = browser();
        s.add_to_selection(first);
        s.add_to_selection(second);
        EXPECT_EQ(s.selected_paths().size(), same ? 1u : 2u) << first << " " << second;
        s.forget_path(second);
        EXPECT_EQ(s.selected_paths().size(), same ? 0u : 1u) << first << " " << second;
    }
}

// ---- listing jobs ---------------------------------------------------------------------

// A HOME whose user folders name "Films" as the videos folder.
struct TestHome {
    test::TempDir dir{"cw-home"};
    test::EnvVar home{"HOME", dir.path().string()};
    test::EnvVar config{"XDG_CONFIG_HOME", (dir / ".config").string()};
    TestHome() {
        fs::create_directories(dir / ".config");
        fs::create_directories(dir / "Films");
        std::ofstream(dir / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";
        write_bytes(dir / "Films" / "take.mp4", "x");
    }
};

TEST(FilesViewJobs, AGoneRememberedFolderStartsInTheVideosFolder) {
    TestHome home;
    test::SeenContext seen;
    auto& log = test::fresh_log_capture();
    auto v = browser();
    v.start(home.dir / "gone", seen.context);
    ASSERT_TRUE(v.pending);
    EXPECT_FALSE(v.pending_folder);  // the start job is no navigation
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(v.folder, home.dir / "Films");
    EXPECT_EQ(row_names(v), (std::vector<std::string>{"take.mp4"}));
    EXPECT_TRUE(seen.asked());
    EXPECT_EQ(log.count_containing("the file browser passes over"), 1u);

    // Nothing listable at all: no folder, nothing else.
    test::TempDir empty;
    test::EnvVar nowhere("HOME", (empty / "missing").string());
    test::EnvVar no_config("XDG_CONFIG_HOME", (empty / "missing").string());
    auto none = browser();
    none.start(std::nullopt, seen.context);
    ASSERT_TRUE(settle(none));
    EXPECT_FALSE(none.folder);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_FALSE(none.unreadable);
}

// At start the remembered folder is most often the opened video's: following it while the
// start's listing runs lists it once; another folder is listed after the start's answer.
TEST(FilesViewJobs, FollowingTheStartsFolderListsItOnce) {
    test::TempDir a, b;
    write_bytes(a / "a.mp4", "a");
    write_bytes(b / "b.mp4", "b");
    struct Case {
        const test::TempDir* followed;
        std::size_t listings;
    } cases[] = {{&a, 1}, {&b, 2}};
    for (const Case& c : cases) {
        test::Starter starter;
        starter.held = {0};
        test::SeenContext seen;
        auto v = browser(&starter);
        v.start(a.path(), seen.context);
        v.follow(c.followed->path(), seen.context);
        starter.gate->open();
        ASSERT_TRUE(settle(v));
        EXPECT_EQ(v.folder, c.followed->path());
        EXPECT_EQ(row_names(v).size(), 1u);
        EXPECT_EQ(starter.names.size(), c.listings) << c.followed->path();
    }
}

// A's answer comes after B's and is dropped unsent: no repaint for it.
TEST(FilesViewJobs, ALaterAnswerOfAnEarlierNavigationIsDiscarded) {
    test::TempDir a, b;
    write_bytes(a / "a.mp4", "a");
    write_bytes(b / "b.mp4", "b");
    test::Starter starter;
    starter.held = {0};
    test::SeenContext seen;
    auto v = browser(&starter);
    v.navigate(a.path(), seen.context);
    v.navigate(b.path(), seen.context);
    EXPECT_TRUE(v.workers.empty());  // a navigation's receiver is dropped, not kept
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(v.folder, b.path());
    EXPECT_EQ(row_names(v), (std::vector<std::string>{"b.mp4"}));
    seen.clear();
    starter.gate->open();
    ASSERT_TRUE(test::eventually([&] { return starter.ended->load() == 2; }));
    v.poll();
    EXPECT_EQ(v.folder, b.path());
    EXPECT_EQ(row_names(v), (std::vector<std::string>{"b.mp4"}));
    EXPECT_FALSE(seen.asked());
    EXPECT_EQ(starter.names, (std::vector<std::string>{"file-browser", "file-browser"}));
}

TEST(FilesViewJobs, ARefreshKeepsTheSelectionAndThumbsAnotherFolderDropsThem) {
    test::TempDir dir, other;
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) write_bytes(dir / n, n);
    test::SeenContext seen;
    auto v = browser();
    v.navigate(dir.path(), seen.context);
    ASSERT_TRUE(settle(v));
    v.add_to_selection(dir / "a.mp4");
    v.add_to_selection(dir / "b.mp4");
    v.thumbs[fv::key_of(dir / "a.mp4")] = fv::Thumb{};
    v.requested.insert(fv::key_of(dir / "a.mp4"));
    v.renaming = fv::Renaming{dir / "a.mp4", "x", false};
    fs::remove(dir / "b.mp4");
    v.refresh_now();
    EXPECT_EQ(v.pending_folder, dir.path());
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(row_names(v), (std::vector<std::string>{"a.mp4", "c.mp4"}));
    EXPECT_EQ(v.selected_paths(), (std::vector<fs::path>{dir / "a.mp4"}));  // b is gone
    EXPECT_EQ(v.thumbs.size(), 1u);
    EXPECT_EQ(v.requested, (std::set<fs::path>{fv::key_of(dir / "a.mp4")}));  // unchanged: not asked again
    EXPECT_TRUE(v.renaming);
    EXPECT_EQ(v.retired.size(), 3u) << "the replaced listing waits for the next worker";

    v.navigate(other.path(), seen.context);
    EXPECT_TRUE(v.retired.empty()) << "handed to the worker, which frees it";
    EXPECT_TRUE(v.thumbs.empty());  // at once
    ASSERT_TRUE(settle(v));
    EXPECT_TRUE(v.selected_paths().empty());
    EXPECT_FALSE(v.renaming);
    EXPECT_TRUE(v.rows.empty());
}

// Lists `dir`, selects its file.mp4, lists `failing`: the failed folder is shown empty with the
// unreadable text until the next listing that works.
void expect_unreadable(const fs::path& dir, const fs::path& failing) {
    auto& log = test::fresh_log_capture();
    test::SeenContext seen;
    auto v = browser();
    v.navigate(dir, seen.context);
    ASSERT_TRUE(settle(v));
    v.add_to_selection(dir / "file.mp4");
    v.navigate(failing, seen.context);
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(v.folder, failing);
    EXPECT_TRUE(v.rows.empty());
    EXPECT_EQ(cw::test::said(v.unreadable), std::string("This folder cannot be read."));
    EXPECT_TRUE(v.selected_paths().empty());
    EXPECT_EQ(log.count_containing("the file browser cannot list "), 1u) << failing;
    v.navigate(dir, seen.context);
    ASSERT_TRUE(settle(v));
    EXPECT_FALSE(v.unreadable);
}

TEST(FilesViewJobs, AFailedListingShowsTheFolderEmptyWithTheUnreadableText) {
    test::TempDir dir;
    write_bytes(dir / "file.mp4", "x");
    for (const fs::path& failing : {dir / "missing", dir / "file.mp4"}) expect_unreadable(dir.path(), failing);
}

// The capabilities that let a process pass file permissions: whoever holds one (root) reads a
// folder of mode 000 anyway.
constexpr int kFilePowers[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

bool holds_file_powers() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    for (int cap : kFilePowers)
        if (data[CAP_TO_INDEX(cap)].effective & CAP_TO_MASK(cap)) return true;
    return false;
}

// In the child, before its exec: the powers above gone from its bounding and inheritable sets,
// so that the program it becomes never has them. It keeps its user, so it still reaches the
// test program wherever the build lies (a folder only its owner may enter).
int drop_file_powers(std::intptr_t) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return errno;
    for (int cap : kFilePowers) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return errno;
        data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
    }
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
    return 0;
}

TEST(FilesViewJobs, AFolderOfModeZeroIsUnreadable) {
    if (holds_file_powers()) {
        // This process reads a folder of mode 000: the test runs again, alone, in a child without
        // the powers that pass file permissions.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto cmd = process::command(fs::read_symlink("/proc/self/exe"));
        cmd.arg(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name())
            .std_out(process::Stdio::Pipe)
            .std_err(process::Stdio::Pipe)
            .add_pre_exec({drop_file_powers, 0});
        auto child = process::spawn(cmd);
        ASSERT_TRUE(child) << child.error().message();
        const std::string out = process::read_to_end(child->std_out.get()).value_or("");
        const std::string err = process::read_to_end(child->std_err.get()).value_or("");
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << out << err;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
        EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
        return;
    }
    test::TempDir dir;
    write_bytes(dir / "file.mp4", "x");
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0);
    expect_unreadable(dir.path(), dir / "locked");
    ::chmod((dir / "locked").c_str(), 0700);
}

TEST(FilesViewJobs, FollowStartsNothingForTheFolderBeingOpenedOrShown) {
    test::TempDir dir, other;
    test::Starter starter;
    test::SeenContext seen;
    auto v = browser(&starter);
    v.follow(dir.path(), seen.context);  // nothing to compare with
    EXPECT_EQ(starter.started->load(), 1u);
    v.follow(dir / "." / "", seen.context);  // the pending folder
    EXPECT_EQ(starter.started->load(), 1u);
    ASSERT_TRUE(settle(v));
    v.follow(dir.path(), seen.context);  // shown, nothing pending
    EXPECT_EQ(starter.started->load(), 1u);
    v.follow(other.path(), seen.context);
    EXPECT_EQ(starter.started->load(), 2u);
    v.follow(dir.path(), seen.context);  // the shown one, but another is opening
    EXPECT_EQ(starter.started->load(), 3u);
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(v.folder, dir.path());
}

TEST(FilesViewJobs, AJobWithoutAThreadChangesNothing) {
    test::TempDir dir;
    test::Starter starter;
    starter.refused = {"file-browser"};
    test::SeenContext seen;
    auto& log = test::fresh_log_capture();
    auto v = browser(&starter);
    v.navigate(dir.path(), seen.context);
    v.start(std::nullopt, seen.context);
    EXPECT_FALSE(v.pending);
    EXPECT_FALSE(v.context);
    EXPECT_EQ(log.messages(fv::kTarget, log::Level::Warn),
              (std::vector<std::string>(2, "file browser: no thread (" + IoError::from_errno(EAGAIN).message() + ")")));
}

// A worker that ends without an answer frees the slot and shows nothing.
TEST(FilesViewJobs, AWorkerGoneWithoutAnAnswerFreesTheSlot) {
    test::SeenContext seen;
    auto v = browser();
    auto rx = v.spawn([]() -> fv::Loaded { throw std::runtime_error("gone"); }, seen.context);
    ASSERT_TRUE(rx);
    v.take_pending_slot(std::move(*rx), std::nullopt, seen.context);
    ASSERT_TRUE(settle(v));
    EXPECT_FALSE(v.folder);
    EXPECT_FALSE(v.notice);
    EXPECT_FALSE(seen.asked());
}
