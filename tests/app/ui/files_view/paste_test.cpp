// Copy, cut, paste and drops of the file browser over real files and folders: links, folders,
// names that collide, names that are not UTF-8, a file replaced while the job waits, moves across
// file systems, and a paste whose thread the kernel refuses.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/ui/files_view/files_view.h"
#include "support/said.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/seccomp.h"
#include "support/tempdir.h"
#include "tests/app/ui/files_view/fixture.h"

using namespace cw;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;
using test::entry_names;
using test::read_bytes;
using test::settle;
using test::write_bytes;
using Paths = std::vector<fs::path>;

namespace {

// Runs the browser's copy, cut, paste and drop on real files and checks the notice, the folder's
// entries and the clipboard that is left. A view gets a starter for its threads that counts jobs
// and can hold chosen ones at a gate, so a test can change files or navigate while a job waits.
// The usual order is to navigate and settle, copy, paste, open the gate and settle again. Expected
// reasons such as this one are built from the errno, so they match the system's own words.
const std::string kNoSuchFile = IoError::from_errno(ENOENT).message();

// The starter's function stands in for the real thread start, so the starter must live as long as
// the view. The trash is the system's, and moves between file systems really put files into it.
fv::FilesView browser(test::Starter& starter) {
    return fv::FilesView(starter.function(), std::make_shared<files::SystemTrash>());
}

// Selects the paths so that the selection lists them in this order: the first added last.
void select(fv::FilesView& v, const Paths& paths) {
    if (paths.empty()) return;
    // The selection lists the row added last first and the others in the order they were added.
    // For {a, b, c} the calls add b, c and then a, and the list reads a, b, c.
    for (std::size_t i = 1; i < paths.size(); ++i) v.add_to_selection(paths[i]);
    v.add_to_selection(paths[0]);
    // The assertion leaves only this helper when it fails; the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(v.selected_paths(), paths);
}

// The toolkit's clipboard, caught: what the browser put on the system clipboard.
struct ClipboardCatcher {
    // Static because ImGui takes a plain function pointer here: a lambda that captures nothing can
    // write only to something that does not belong to an instance.
    static inline std::string text;
    // Created in the member initialiser, before the constructor's body asks for the context's
    // settings.
    ImGuiContext* context = ImGui::CreateContext();
    ClipboardCatcher() {
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
        // The text outlives each catcher, so what an earlier test copied has to go first.
        text.clear();
        ImGui::GetIO().SetClipboardTextFn = [](void*, const char* t) { text = t; };
    }
    ~ClipboardCatcher() { ImGui::DestroyContext(context); }
};

}  // namespace

TEST(FilesViewClipboard, TextJoinsLossyPathsByNewlines) {
    // The byte FF cannot stand in UTF-8 text and becomes U+FFFD (EF BF BD), while spaces stay as
    // they are, without quotes. No newline follows the last path.
    const std::vector<std::pair<Paths, std::string>> cases = {
        {{}, ""},
        {{"/films/a.mp4"}, "/films/a.mp4"},
        {{"/films/take\xff.mp4", "/b", "c d"}, "/films/take\xef\xbf\xbd.mp4\n/b\nc d"},
    };
    for (const auto& [paths, text] : cases) EXPECT_EQ(fv::clipboard_text(paths), text);
}

TEST(FilesViewClipboard, PasteWithJoinsThePresentTexts) {
    using T = std::optional<i18n::Text>;
    using S = std::optional<std::string>;
    EXPECT_EQ(test::said(fv::paste_with(T("2 item(s) moved"), T("1 copied"))), S("2 item(s) moved \u00b7 1 copied"));
    EXPECT_EQ(test::said(fv::paste_with(T("2 item(s) moved"), std::nullopt)), S("2 item(s) moved"));
    EXPECT_EQ(test::said(fv::paste_with(std::nullopt, T("1 copied"))), S("1 copied"));
    // With neither part there is no notice at all, rather than an empty one.
    EXPECT_EQ(fv::paste_with(std::nullopt, std::nullopt), std::nullopt);
}

// A notice made in French reads in English once the interface is switched, the outside words in
// it (a file's name, the system's reason) kept as they came.
TEST(FilesViewClipboard, ANoticeReadsInTheLanguageShownNow) {
    // The language is a global setting. It is set back to English further down, both for the
    // second reading and because other tests here compare English notices.
    i18n::CURRENT = i18n::FRENCH;
    // Joins two parts, each made of a key and its arguments, so the result must keep both parts
    // translatable and not settle on a string yet.
    const auto notice = fv::paste_with(i18n::Text::of("FileBrowser.PastedCount", {"2"}),
                                       i18n::Text::of("FileBrowser.OriginalKept", {"1", "no trash"}));
    // The same notice is turned into a string twice, once in each language, without being built
    // again in between.
    const std::string french = *test::said(notice);
    i18n::CURRENT = i18n::ENGLISH;
    const std::string english = *test::said(notice);
    EXPECT_NE(french, english);
    EXPECT_EQ(english, i18n::tf("FileBrowser.PastedCount", {"2"}) + " \u00b7 " +
                           i18n::tf("FileBrowser.OriginalKept", {"1", "no trash"}));
}

TEST(FilesViewClipboard, CopyAndCutPutTheSelectionAside) {
    ClipboardCatcher system;
    test::Starter starter;
    test::SeenContext seen;
    auto v = browser(starter);
    // Nothing selected: nothing changes.
    v.copy(false, seen.context);
    // An empty selection must not even leave a notice such as "0 item(s)", and must not overwrite
    // the system clipboard with empty text.
    EXPECT_FALSE(v.notice);
    EXPECT_TRUE(v.clipboard.empty());
    EXPECT_EQ(system.text, "");

    v.add_to_selection("/films/a.mp4");
    v.add_to_selection("/films/b\xff.mp4");
    v.add_to_selection("/films/c.mp4");
    v.copy(false, seen.context);
    const std::string text = "/films/c.mp4\n/films/a.mp4\n/films/b\xef\xbf\xbd.mp4";  // the row added last first
    EXPECT_EQ(cw::test::said(v.notice), std::string("3 item(s) copied to clipboard"));
    EXPECT_EQ(system.text, text);
    // The marker is the same lossy text as on the system clipboard. A later paste compares the two
    // to see whether the clipboard still holds this copy.
    EXPECT_EQ(v.clipboard_marker, text);
    // The paths to paste keep their bytes. Rebuilt from the clipboard's text, the path of b would
    // hold U+FFFD and name a file that does not exist.
    EXPECT_EQ(v.clipboard, (Paths{"/films/c.mp4", "/films/a.mp4", "/films/b\xff.mp4"}));  // the raw bytes
    EXPECT_FALSE(v.cut);
    EXPECT_TRUE(seen.asked());

    // Drops the selection, so the next copy takes only d.mp4. The paths already put aside are then
    // replaced, not added to.
    v.forget();
    v.add_to_selection("/films/d.mp4");
    v.copy(true, seen.context);
    EXPECT_EQ(cw::test::said(v.notice), std::string("1 item(s) marked for move"));
    EXPECT_EQ(v.clipboard, (Paths{"/films/d.mp4"}));
    EXPECT_TRUE(v.cut);
    EXPECT_EQ(system.text, "/films/d.mp4");

    // The keyboard's paste goes ahead only with the marker's text.
    EXPECT_TRUE(v.paste_matches("/films/d.mp4"));
    // The comparison is exact: one newline at the end is enough to make it foreign text.
    EXPECT_FALSE(v.paste_matches("/films/d.mp4\n"));
    EXPECT_FALSE(v.paste_matches("something else"));
    v.clipboard_marker.reset();  // no marker stored: the clipboard's own text
    EXPECT_TRUE(v.paste_matches("/films/d.mp4"));
}

// One operation on real paths, its job held back until `meanwhile` has run.
TEST(FilesViewPaste, TableOfRealPaths) {
    enum class Op { Copy, Cut, Drop };
    struct Dirs {
        fs::path src, dst;
    };
    struct Case {
        const char* name;
        Op op;
        std::function<Paths(const Dirs&)> make;  // builds the entries; the paths to put aside or drop
        std::function<void(const Dirs&)> meanwhile;
        // A function and not a string, because a notice can name a path in the temporary folder,
        // which is known only once the case runs.
        std::function<std::optional<std::string>(const Dirs&)> notice;
        std::vector<std::string> dst_names;
        std::function<Paths(const Dirs&)> kept;  // the browser's clipboard afterwards
        bool into_src = false;                    // the source folder is the destination
    };
    auto none = [](const Dirs&) { return Paths{}; };
    auto nothing = [](const Dirs&) {};
    // The returned function keeps its own copy of the text, since it is called long after `says`
    // has returned.
    auto says = [](std::string t) { return [t](const Dirs&) { return std::optional<std::string>(t); }; };
    const std::vector<Case> cases = {
        {"a file and a folder", Op::Copy,
         [](const Dirs& d) {
             write_bytes(d.src / "clip.mp4", "clip");
             fs::create_directories(d.src / "show" / "inner");
             write_bytes(d.src / "show" / "inner" / "e1.mkv", "e1");
             return Paths{d.src / "clip.mp4", d.src / "show"};
         },
         nothing, says("2 item(s) pasted"), {"clip.mp4", "show"}, none},
        {"names that collide", Op::Copy,
         [](const Dirs& d) {
             // "clip (1).mp4" is taken too, so the new file has to go on to "clip (2).mp4". The
             // number goes before the extension; "notes" has none, so it becomes "notes (1)".
             write_bytes(d.src / "clip.mp4", "new");
             write_bytes(d.src / "notes", "new");
             write_bytes(d.dst / "clip.mp4", "old");
             write_bytes(d.dst / "clip (1).mp4", "old");
             write_bytes(d.dst / "notes", "old");
             return Paths{d.src / "clip.mp4", d.src / "notes"};
         },
         nothing, says("2 item(s) pasted"), {"clip (1).mp4", "clip (2).mp4", "clip.mp4", "notes", "notes (1)"},
         none},
        {"into its own folder", Op::Copy,
         [](const Dirs& d) {
             write_bytes(d.src / "clip.mp4", "clip");
             return Paths{d.src / "clip.mp4"};
         },
         nothing, says("1 item(s) pasted"), {"clip (1).mp4", "clip.mp4"}, none, true},
        {"a link to a file and a dangling link", Op::Copy,
         [](const Dirs& d) {
             // A link that is itself pasted is followed to its target. The dangling one therefore
             // fails with the reason for a file that does not exist, and it alone stays on the
             // clipboard for another try.
             write_bytes(d.src / "target.mp4", "target");
             fs::create_symlink(d.src / "target.mp4", d.src / "link.mp4");
             fs::create_symlink(d.src / "nowhere.mp4", d.src / "dangling.mp4");
             return Paths{d.src / "link.mp4", d.src / "dangling.mp4"};
         },
         nothing, says("1 of 2 pasted: " + kNoSuchFile), {"link.mp4"},
         [](const Dirs& d) { return Paths{d.src / "dangling.mp4"}; }},
        {"a name that is not UTF-8", Op::Copy,
         [](const Dirs& d) {
             write_bytes(d.src / "take\xff.mp4", "raw");
             return Paths{d.src / "take\xff.mp4"};
         },
         nothing, says("1 item(s) pasted"), {"take\xff.mp4"}, none},
        {"files replaced while the job waits", Op::Copy,
         [](const Dirs& d) {
             // Both files are regular when they are copied and change only while the job is held,
             // so the job has to look at them again when it runs. What was known at the time of
             // the copy no longer holds.
             write_bytes(d.src / "a.mp4", "first");
             write_bytes(d.src / "b.mp4", "first");
             return Paths{d.src / "a.mp4", d.src / "b.mp4"};
         },
         [](const Dirs& d) {
             write_bytes(d.src / "a.mp4", "second");
             fs::remove(d.src / "b.mp4");
             // Opening a named pipe for reading waits until something opens it for writing, which
             // nothing here does.
             ASSERT_EQ(::mkfifo((d.src / "b.mp4").c_str(), 0600), 0);  // a copy must not wait on it
         },
         [](const Dirs& d) {
             return std::optional<std::string>("1 of 2 pasted: " + (d.src / "b.mp4").string() +
                                               " is neither a file nor a folder");
         },
         {"a.mp4"}, [](const Dirs& d) { return Paths{d.src / "b.mp4"}; }},
        {"three items, one removed first", Op::Copy,
         [](const Dirs& d) {
             // The failing item stands in the middle, so c.mp4 in the destination shows that the
             // job goes on after a failure.
             for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) write_bytes(d.src / n, n);
             return Paths{d.src / "a.mp4", d.src / "b.mp4", d.src / "c.mp4"};
         },
         [](const Dirs& d) { fs::remove(d.src / "b.mp4"); }, says("2 of 3 pasted: " + kNoSuchFile),
         {"a.mp4", "c.mp4"}, [](const Dirs& d) { return Paths{d.src / "b.mp4"}; }},
        {"a folder into itself", Op::Copy,
         [](const Dirs& d) {
             fs::create_directories(d.dst / "show");
             // The destination is dst/in and the item is dst itself, so a plain recursive copy
             // would keep finding what it had just written. The folder "show" must remain the only
             // entry.
             return Paths{d.dst.parent_path()};
         },
         nothing, says("0 of 1 pasted: cannot copy a folder into itself"), {"show"},
         [](const Dirs& d) { return Paths{d.dst.parent_path()}; }},
        {"a move, one removed first", Op::Cut,
         [](const Dirs& d) {
             for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) write_bytes(d.src / n, n);
             return Paths{d.src / "a.mp4", d.src / "b.mp4", d.src / "c.mp4"};
         },
         [](const Dirs& d) { fs::remove(d.src / "b.mp4"); }, says("2 of 3 moved: " + kNoSuchFile),
         {"a.mp4", "c.mp4"}, [](const Dirs& d) { return Paths{d.src / "b.mp4"}; }},
        {"a move into its own folder", Op::Cut,
         [](const Dirs& d) {
             // The file is already where it should go, so its name must not get a number. The
             // notice expected is still the one from the cut, as this paste has nothing to report.
             write_bytes(d.src / "a.mp4", "a");
             return Paths{d.src / "a.mp4"};
         },
         nothing, says("1 item(s) marked for move"), {"a.mp4"}, none, true},
        {"a drop of a link, a folder and a taken name", Op::Drop,
         [](const Dirs& d) {
             write_bytes(d.src / "target.mp4", "t");
             fs::create_symlink(d.src / "target.mp4", d.src / "link.mp4");
             fs::create_directories(d.src / "show");
             write_bytes(d.src / "show" / "e1.mkv", "e1");
             write_bytes(d.src / "clip.mp4", "new");
             write_bytes(d.dst / "clip.mp4", "old");
             // The link arrives under its own name, the folder with it, and clip.mp4 gets a number
             // because the destination already has one.
             return Paths{d.src / "link.mp4", d.src / "show", d.src / "clip.mp4"};
         },
         nothing, says("3 item(s) copied here"), {"clip (1).mp4", "clip.mp4", "link.mp4", "show"}, none},
        {"a drop of two, one missing", Op::Drop,
         [](const Dirs& d) {
             write_bytes(d.src / "a.mp4", "a");
             // The missing path comes first, so a job that stopped at its first failure would copy
             // nothing. Drops leave the browser's clipboard empty, even for items that failed.
             return Paths{d.src / "gone.mp4", d.src / "a.mp4"};
         },
         nothing, says("1 of 2 copied here: " + kNoSuchFile), {"a.mp4"}, none},
        {"a drop of one that fails", Op::Drop,
         [](const Dirs& d) { return Paths{d.src / "gone.mp4"}; }, nothing, says("Drop failed: " + kNoSuchFile), {},
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir top;
        fs::create_directories(top / "src");
        fs::create_directories(top / "dst" / "in");
        // In its own folder, source and destination are the same path; otherwise the destination
        // lies one level down, which the case of a folder copied into itself needs.
        Dirs d{top / "src", c.into_src ? top / "src" : top / "dst" / "in"};
        const Paths paths = c.make(d);
        test::Starter starter;
        // Jobs count from 0: the first listing is 0, the paste or drop is 1, and the listing after
        // it is 2.
        starter.held = {1};  // the job after the first listing
        test::SeenContext seen;
        auto v = browser(starter);
        v.navigate(d.dst, seen.context);
        ASSERT_TRUE(settle(v));
        if (c.op == Op::Drop) {
            v.dropped(paths, d.dst, seen.context);
        } else {
            select(v, paths);
            v.copy(c.op == Op::Cut, seen.context);
            v.paste(seen.context);
            // The paths are taken off the clipboard as soon as the paste starts, not when it ends.
            // That is why a second paste finds nothing even while the first is still held.
            EXPECT_TRUE(v.clipboard.empty());
            v.paste(seen.context);  // one-shot: the second finds nothing to paste
            EXPECT_EQ(starter.started->load(), 2u);
        }
        EXPECT_TRUE(v.pending);
        // Work is pending, but no folder is being opened; the view keeps the two apart.
        EXPECT_FALSE(v.pending_folder);
        c.meanwhile(d);
        starter.gate->open();
        ASSERT_TRUE(settle(v));
        EXPECT_EQ(cw::test::said(v.notice), c.notice(d));
        EXPECT_EQ(entry_names(d.dst), c.dst_names);
        EXPECT_EQ(v.clipboard, c.kept(d));
        if (!v.clipboard.empty()) {
            // The marker covers all the paths of the first try, though the clipboard keeps only
            // the failed ones. The system clipboard still holds the full text, so a marker of the
            // failed paths alone would no longer match it.
            EXPECT_EQ(v.clipboard_marker, fv::clipboard_text(paths));  // the same paste can retry
            EXPECT_EQ(v.cut, c.op == Op::Cut);
            EXPECT_TRUE(v.paste_matches(fv::clipboard_text(paths)));
        }
        // Three starts: the first listing, the job and the new listing. The second paste added
        // none.
        EXPECT_EQ(starter.started->load(), 3u);  // listed again after the answer
    }
}

TEST(FilesViewPaste, ContentsArriveWhole) {
    test::TempDir src, dst;
    write_bytes(src / "take\xff.mp4", "raw bytes");
    fs::create_directories(src / "show" / "inner");
    write_bytes(src / "show" / "inner" / "e1.mkv", "episode");
    // The link's target is relative, so inside the copied folder it points to the copied episode
    // and not back to the source.
    fs::create_symlink("inner/e1.mkv", src / "show" / "latest.mkv");
    test::Starter starter;
    test::SeenContext seen;
    auto v = browser(starter);
    v.navigate(dst.path(), seen.context);
    ASSERT_TRUE(settle(v));
    v.dropped({src / "take\xff.mp4", src / "show"}, dst.path(), seen.context);
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(read_bytes(dst / "take\xff.mp4"), "raw bytes");
    EXPECT_EQ(read_bytes(dst / "show" / "inner" / "e1.mkv"), "episode");
    EXPECT_EQ(fs::read_symlink(dst / "show" / "latest.mkv"), fs::path("inner/e1.mkv"));  // a link inside stays one
    // The row shows U+FFFD for the bad byte while the file on disk keeps it.
    EXPECT_EQ(test::row_names(v), (std::vector<std::string>{"show", "take\xef\xbf\xbd.mp4"}));
}

TEST(FilesViewPaste, ACopyDuringAPasteSurvivesThePutBack) {
    test::TempDir src, dst;
    write_bytes(src / "a.mp4", "a");
    write_bytes(src / "newer.mp4", "n");
    test::Starter starter;
    starter.held = {1};
    test::SeenContext seen;
    auto v = browser(starter);
    v.navigate(dst.path(), seen.context);
    ASSERT_TRUE(settle(v));
    // gone.mp4 is never created, so the paste fails in part and has a path to put back on the
    // clipboard.
    select(v, {src / "a.mp4", src / "gone.mp4"});
    v.copy(false, seen.context);
    v.paste(seen.context);
    // Done while the paste is held: a cut of another file fills the clipboard that the paste has
    // just emptied.
    v.forget();
    v.add_to_selection(src / "newer.mp4");
    v.copy(true, seen.context);
    starter.gate->open();
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(cw::test::said(v.notice), "1 of 2 pasted: " + kNoSuchFile);
    // Putting gone.mp4 back here would throw away the user's newer choice. The mode and the marker
    // must also be those of the newer cut, or the next paste would copy where a move was asked
    // for.
    EXPECT_EQ(v.clipboard, (Paths{src / "newer.mp4"}));
    EXPECT_TRUE(v.cut);
    EXPECT_EQ(v.clipboard_marker, (src / "newer.mp4").string());
}

// A paste that a navigation overtakes still shows its notice; the listing stays the new folder's.
TEST(FilesViewPaste, APasteOvertakenByANavigationKeepsItsNotice) {
    test::TempDir src, dst, other;
    write_bytes(src / "a.mp4", "a");
    write_bytes(other / "o.mp4", "o");
    test::Starter starter;
    // Holds the paste, which is the job after the first listing. The navigation that follows it is
    // not held and can finish first.
    starter.held = {1};
    test::SeenContext seen;
    auto v = browser(starter);
    v.navigate(dst.path(), seen.context);
    ASSERT_TRUE(settle(v));
    v.add_to_selection(src / "a.mp4");
    v.copy(false, seen.context);
    v.paste(seen.context);
    v.navigate(other.path(), seen.context);
    // The overtaken paste is kept among the workers, so its answer can still be taken in later.
    EXPECT_EQ(v.workers.size(), 1u);
    // Polls by hand until the new folder is shown, because the paste is still held at the gate at
    // this point.
    ASSERT_TRUE(test::eventually([&] {
        v.poll();
        return v.folder == other.path();
    }));
    starter.gate->open();
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(cw::test::said(v.notice), std::string("1 item(s) pasted"));
    EXPECT_EQ(v.folder, other.path());
    EXPECT_EQ(test::row_names(v), (std::vector<std::string>{"o.mp4"}));
    // The file still goes to the folder that was shown when the paste began, not to the one shown
    // when it ended.
    EXPECT_EQ(entry_names(dst.path()), (std::vector<std::string>{"a.mp4"}));
}

TEST(FilesViewPaste, PasteAndDropsWaitWhileAnotherFolderOpens) {
    test::TempDir src, dst, other;
    write_bytes(src / "a.mp4", "a");
    test::Starter starter;
    starter.held = {1, 3};
    test::SeenContext seen;
    auto v = browser(starter);
    v.navigate(dst.path(), seen.context);
    ASSERT_TRUE(settle(v));
    v.add_to_selection(src / "a.mp4");
    v.copy(false, seen.context);
    v.navigate(other.path(), seen.context);  // held
    // Removes the notice left by the copy, so that the one checked next can only come from the
    // drop.
    v.notice.reset();
    seen.clear();
    v.dropped({src / "a.mp4"}, dst.path(), seen.context);
    EXPECT_EQ(cw::test::said(v.notice), std::string("A folder is opening: try again"));
    EXPECT_TRUE(seen.asked());
    v.notice.reset();
    v.paste(seen.context);
    EXPECT_EQ(cw::test::said(v.notice), std::string("A folder is opening: try again"));
    // A refused paste must not use up the clipboard, as the user is told to try again.
    EXPECT_EQ(v.clipboard, (Paths{src / "a.mp4"}));
    // Only the two listings have started; neither the drop nor the paste got as far as a thread.
    EXPECT_EQ(starter.started->load(), 2u);
    starter.gate->open();
    ASSERT_TRUE(settle(v));
    EXPECT_TRUE(entry_names(dst.path()).empty());

    // A pending listing of the shown folder itself does not hold a drop back.
    v.refresh_now();
    // The refresh is the third start and the drop the fourth, so the drop begins at once while the
    // listing is still pending. The folder being listed is also the target, so there is no doubt
    // about where the files belong.
    v.dropped({src / "a.mp4"}, other.path(), seen.context);
    EXPECT_EQ(starter.started->load(), 4u);
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(cw::test::said(v.notice), std::string("1 item(s) copied here"));
    EXPECT_EQ(test::row_names(v), (std::vector<std::string>{"a.mp4"}));
    EXPECT_TRUE(entry_names(dst.path()).empty());
}

// Cut across file systems: two clean moves and one whose original cannot go to the trash.
TEST(FilesViewPaste, AMoveWhoseOriginalStays) {
    const fs::path& data = test::trash_home();  // on the temporary folder's file system
    struct Case {
        const char* name;
        bool read_only;  // else the original lies where the trash refuses (a system mount)
    };
    for (const Case& c : {Case{"system mount", false}, Case{"read-only folder", true}}) {
        SCOPED_TRACE(c.name);
        // Root may write in a folder of mode 555, so the original would go to the trash and the
        // case would show nothing.
        if (c.read_only && ::geteuid() == 0) {
            std::printf("skipped the read-only folder: root writes in it\n");
            continue;
        }
        test::TempDir tmp;
        test::TempDir shm("cw-shm", "/dev/shm");
        struct stat a{}, b{};
        ::stat(tmp.path().c_str(), &a);
        ::stat(shm.path().c_str(), &b);
        // On a single file system a move is a rename with no original left behind, so there is
        // nothing to check.
        if (a.st_dev == b.st_dev) {
            std::printf("skipped: one file system\n");
            continue;
        }
        // System mount: the two clean moves are renames within the temporary folder, the third
        // comes from /dev/shm. Read-only: all three go to /dev/shm, the third from a folder of
        // mode 555.
        fs::path from = tmp / "from", kept_dir = c.read_only ? tmp / "locked" : shm.path();
        fs::path to = c.read_only ? shm / "to" : tmp / "to";
        fs::create_directories(from);
        fs::create_directories(kept_dir);
        fs::create_directories(to);
        // The trash keeps files from other runs, and a name taken from the temporary folder lets
        // this run find its own file in it.
        const std::string one = "one-" + tmp.path().filename().string() + ".mp4";  // unique in the trash
        write_bytes(from / one, "1");
        write_bytes(from / "two.mp4", "2");
        write_bytes(kept_dir / "three.mp4", "3");
        // Taking a file out of a folder needs write permission on the folder, so three.mp4 can be
        // read and copied but not moved to the trash. The mode changes only after the file has
        // been written.
        if (c.read_only) ::chmod(kept_dir.c_str(), 0555);
        test::Starter starter;
        test::SeenContext seen;
        auto& log = test::fresh_log_capture();
        auto v = browser(starter);
        v.navigate(to, seen.context);
        ASSERT_TRUE(settle(v));
        select(v, {from / one, from / "two.mp4", kept_dir / "three.mp4"});
        v.copy(true, seen.context);
        v.paste(seen.context);
        ASSERT_TRUE(settle(v));
        // Only the beginning is compared, since the trash's own reason follows it and differs
        // between the two cases.
        const std::string prefix =
            "2 item(s) moved \u00b7 1 copied, but the original stayed in place: Error during a `trash` operation: ";
        ASSERT_TRUE(v.notice);
        EXPECT_EQ(v.notice->str().substr(0, prefix.size()), prefix);
        EXPECT_EQ(entry_names(to), (std::vector<std::string>{one, "three.mp4", "two.mp4"}));
        EXPECT_EQ(read_bytes(kept_dir / "three.mp4"), "3");
        EXPECT_TRUE(entry_names(from).empty());
        // The copy did arrive, so putting the path back would make the next paste create a second
        // one.
        EXPECT_TRUE(v.clipboard.empty());  // the kept one is not put back
        EXPECT_EQ(log.count_containing("file browser: " + (kept_dir / "three.mp4").string() + " was copied to " +
                                       (to / "three.mp4").string() + ", its original stayed ("),
                  1u);
        // Here the clean moves cross file systems too, so each is a copy followed by sending the
        // original to the trash, where the first is looked up. The folder's mode is then restored
        // so that its contents can be deleted.
        if (c.read_only) {
            EXPECT_EQ(read_bytes(data / "Trash" / "files" / one), "1");
            ::chmod(kept_dir.c_str(), 0755);
        }
    }
}

// The kernel refuses new threads: nothing starts, the aside paths stay for another try.
TEST(FilesViewPaste, ARefusedThreadKeepsTheClipboard) {
    test::TempDir dir, dst;
    write_bytes(dir / "a.mp4", "a");
    const std::string again = IoError::from_errno(EAGAIN).message();
    // A thread can be started through either system call, so both are refused. The function
    // reports by number: 1 to 5 tell which check failed, and 0 means that all held.
    int code = test::run_refusing({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}}, [&] {
        fv::FilesView v(fv::start_thread, std::make_shared<files::SystemTrash>());
        test::SeenContext seen;
        // Set directly, because navigating would need a thread for the listing and none can start
        // here.
        v.folder = dst.path();
        v.add_to_selection(dir / "a.mp4");
        v.copy(true, seen.context);
        const std::optional<std::string> marker = v.clipboard_marker;
        v.paste(seen.context);
        if (cw::test::said(v.notice) != "Nothing pasted, the files are still to paste: " + again) return 1;
        // The paths, the cut mode and the marker must all be as before the paste, so the same
        // paste can go ahead once threads are available again.
        if (v.clipboard != Paths{dir / "a.mp4"} || !v.cut || v.clipboard_marker != marker) return 2;
        // A view left pending would wait for an answer from a thread that was never started.
        if (v.pending) return 3;
        v.dropped({dir / "a.mp4"}, dst.path(), seen.context);
        if (cw::test::said(v.notice) != "Drop failed: " + again) return 4;
        if (v.pending || !entry_names(dst.path()).empty()) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
}
