// The list's columns in browsers of several widths, in a real window: the name always keeps room
// to be read, and a narrow list gives up the Modified column, then the Size column, with their
// sort cells, rather than drawing the name into nothing.
#include "tests/app/ui/files_view/window.h"

#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace fs = std::filesystem;

namespace {

// The recorded text drawn last with exactly these words.
std::optional<records::Text> drawn(std::string_view words) {
    // An empty result stands for a column the list gave up, so the test reads presence from the
    // optional alone.
    const auto& all = records::texts();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->text == words) return *it;
    return std::nullopt;
}

bool overlap(const records::Rect& a, const records::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

}  // namespace

TEST(FilesColumnsWindow, TheNameKeepsRoomAndNarrowListsGiveUpColumns) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    const std::string name = "holiday at the sea, the whole day.mp4";
    touch(dir / name, 30);
    Shown s(dir.path());
    const fv::Row* row = s.row(name);
    ASSERT_TRUE(row);
    const std::string size = row->size_text, date = row->date_text;
    // An empty text could not be searched for among the drawn ones, so both columns need words
    // before their absence can mean anything.
    ASSERT_FALSE(size.empty());
    ASSERT_FALSE(date.empty());
    const std::string size_label(cw::i18n::t("FileBrowser.Size")), date_label(cw::i18n::t("FileBrowser.Modified"));

    struct Seen {
        float width;
        std::optional<records::Text> name, size, date, size_label, date_label;
    };
    // The steps below hold references to this vector and to the page, so both have to outlive
    // run.run().
    std::vector<Seen> seen;
    Page page;
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    // The widths go from widest to narrowest, which the checks on front() and back() rely on. Each
    // lambda copies its width because the steps run after this loop has ended.
    for (float width : {1033.0f, 520.0f, 400.0f, 330.0f, 280.0f, 240.0f})
        run.steps.push_back({"a list " + std::to_string(int(width)) + " wide",
                             [&page, width](shell::Frame&) { page.max.x = page.min.x + width; },
                             [&, width](shell::Frame&) {
                                 seen.push_back({width, drawn(name), drawn(size), drawn(date), drawn(size_label),
                                                 drawn(date_label)});
                                 return true;
                             }});
    run.run();
    // One record for each width; this also keeps front() and back() off an empty vector.
    ASSERT_EQ(seen.size(), 6u);
    for (const Seen& w : seen) {
        SCOPED_TRACE(w.width);
        ASSERT_TRUE(w.name);
        // The clip is the part of the name that can show, while its rect may reach beyond it. A
        // name 250 wide needs 100 of room, one 80 wide only its own 80.
        const float room = w.name->clip.max.x - w.name->clip.min.x;
        EXPECT_GE(room, std::min(100.0f, w.name->rect.max.x - w.name->rect.min.x)) << "the name can be read";
        EXPECT_EQ(w.size.has_value(), w.size_label.has_value()) << "the size column with its sort cell";
        EXPECT_EQ(w.date.has_value(), w.date_label.has_value()) << "the date column with its sort cell";
        if (w.date) {
            EXPECT_TRUE(w.size) << "Modified goes first";
        }
        for (const auto* other : {&w.size, &w.date})
            if (*other) { EXPECT_FALSE(overlap(w.name->clip, (*other)->rect)) << (*other)->text << " over the name"; }
    }
    EXPECT_TRUE(seen.front().size && seen.front().date) << "a wide list shows every column";
    EXPECT_FALSE(seen.back().size || seen.back().date) << "the narrowest shows the name alone";
}
