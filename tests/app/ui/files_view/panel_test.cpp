// Shortening a text from its start (the browser's path line) or its end (titles, notices, job rows)
// in the toolkit's real text layout.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/files_view/files_view.h"
#include "app/ui/kit/text.h"
#include "core/utf8.h"
#include "tests/app/ui/kit/frames.h"

using namespace cw;
namespace fv = cw::app::ui::files_view;

namespace {

// Checks how the file browser shortens text that is wider than its room, from the start or from
// the end. Room and result are measured with the same font at 12.5, so an expected width is the
// exact width of the expected string. Fixed cases set the edges (empty text, exact fit, no room),
// and a sweep over widths checks valid UTF-8 and that nothing longer would have fitted.
struct FilesElide : test::KitFrames {
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    float width(std::string_view t) const { return app::ui::text::measure(font, 12.5f, t).x; }
};

TEST_F(FilesElide, FromTheStartKeepsTheLongestEndThatFits) {
    const std::string path = "/home/user/Vidéos/projet été/2024/rushes/jour 3";
    const std::string tail = "rushes/jour 3";
    struct Case {
        std::string text;
        float room;
        std::string want;
    };
    const Case cases[] = {
        {"", 0, ""},
        {path, width(path), path},
        {path, width(path) + 100, path},
        {path, width("…" + tail), "…" + tail},
        {path, width("…" + tail) + 0.5f, "…" + tail},
        {path, width("…"), "…"},
        {path, 0, "…"},
        {"a", 0, "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(fv::elide_start(font, 12.5f, c.text, c.room), c.want) << c.text << " in " << c.room;
    // Between the table's widths: always whole characters, never wider than the room unless
    // the ellipsis alone is.
    for (float room = 0; room < width(path); room += 3) {
        const std::string got = fv::elide_start(font, 12.5f, path, room);
        EXPECT_TRUE(utf8::is_valid(got)) << room;
        if (got != "…") {
            EXPECT_LE(width(got), room) << got;
        }
        // Skips results with at most one byte of path after the ellipsis. Elsewhere the kept end
        // is shorter than the path, so at least one character stands before it.
        if (got != path && got.size() > std::string("…").size() + 1) {
            // One character more would not fit.
            const std::string rest = got.substr(std::string("…").size());
            const std::size_t at = path.size() - rest.size();
            // One byte back may land inside a character: for "é" (C3 A9) it lands on A9, and the
            // loop steps on to C3, so the longer candidate is valid UTF-8 too.
            std::size_t before = at - 1;
            while (before > 0 && (static_cast<unsigned char>(path[before]) & 0xC0) == 0x80) --before;
            EXPECT_GT(width("…" + path.substr(before)), room) << got;
        }
    }
}

TEST_F(FilesElide, FromTheEndKeepsTheLongestStartThatFits) {
    const std::string title = "Navigateur de fichiers";
    EXPECT_EQ(fv::elide_end(font, 12.5f, title, width(title)), title);
    EXPECT_EQ(fv::elide_end(font, 12.5f, title, width("Navigateur…")), "Navigateur…");
    EXPECT_EQ(fv::elide_end(font, 12.5f, title, 0), "…");
    EXPECT_EQ(fv::elide_end(font, 12.5f, "", 0), "");
    // Each "é" is two bytes, so a cut counted in bytes could leave half of one.
    EXPECT_EQ(fv::elide_end(font, 12.5f, "ééé", width("é…")), "é…") << "whole characters only";
}

}  // namespace
