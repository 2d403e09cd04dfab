#include "app/ui/kit/text.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace cw::app::ui::text {
namespace {

TEST(KitText, InvisibleControlsAreMadeVisible) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        {std::string("nul\0here", 8), "nul\u2400here"},
        {"bell\a", "bell\u2407"},
        {"esc\x1b[31mred", "esc\u241b[31mred"},
        {"del\x7f", "del\u2421"},
        {"cr\r", "cr\u240d"},
        {"c1 \u0085 next line", "c1 <U+0085> next line"},
        {"evil\u202Egpj.exe", "evil<U+202E>gpj.exe"},
        {"iso\u2066late\u2069", "iso<U+2066>late<U+2069>"},
        {"embed\u202Ax\u202C", "embed<U+202A>x<U+202C>"},
        // Characters that draw as nothing or as a plain space are named too: a name holding
        // one must not read as another name.
        {"a​b.mp4", "a<U+200B>b.mp4"},
        {"no break", "no<U+00A0>break"},
        {"join‍ed ⁠word﻿", "join<U+200D>ed <U+2060>word<U+FEFF>"},
        {"marks ‎ltr ‏rtl ؜alm", "marks <U+200E>ltr <U+200F>rtl <U+061C>alm"},
        {"soft­hyphen thin narrow line end", "soft<U+00AD>hyphen thin<U+2009>narrow<U+202F>line<U+2028>end"},
        {"tag󠁁 fillerㅤ", "tag<U+E0041> filler<U+3164>"},
        {"clip 🎬 final.mp4", "clip 🎬 final.mp4"},
        {"thumbs 👍️ up", "thumbs 👍️ up"},
        {"日本語", "日本語"},
        {"bad \xff byte", "bad \uFFFD byte"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(shown(in), want) << in;
}

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
        unsigned char* pixels;
        int w, h;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

TEST(KitText, WrapsIntoAtMostTheRowsAskedAndEndsInAnEllipsis) {
    Context c;
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const float size = font->FontSize;
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    float width = measure(font, size, "one two three").x + 1;

    auto all = wrap(font, size, words, width, 0);
    EXPECT_GT(all.size(), 3u);
    for (const auto& row : all) EXPECT_LE(measure(font, size, row).x, width) << row;

    auto two = wrap(font, size, words, width, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], all[0]);
    EXPECT_TRUE(two[1].ends_with("…")) << two[1];
    EXPECT_LE(measure(font, size, two[1]).x, width);

    auto fits = wrap(font, size, "short", width, 2);
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0], "short");

    auto lines = wrap(font, size, "a\n\nb", 1000, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "");

    // A width under one character still ends: one character a row.
    auto narrow = wrap(font, size, "abc", 0, 0);
    EXPECT_EQ(narrow.size(), 3u);
}

}  // namespace
}  // namespace cw::app::ui::text
