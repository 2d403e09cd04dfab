#include "app/ui/shell/fonts.h"

#include <errno.h>
#include <imgui.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/window_hooks.h"
#include "embedded/fonts.h"
#include "support/x_pixels.h"

#include "tests/app/ui/shell/window_run.h"
#include "core/utf8.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/seccomp.h"
#include "support/skip.h"
#include "support/workers.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::test::WindowEnv;
using cw::test::WindowRun;
using fonts::Family;

namespace {

constexpr Family kAll[] = {Family::Proportional, Family::Monospace, Family::Display, Family::Strong};

std::vector<char32_t> codepoints(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < s.size();)
        if (auto cp = cw::utf8::decode(s, pos)) out.push_back(*cp);
        else ++pos;
    return out;
}

bool has_glyph(Family f, char32_t cp) {
    ImFont* font = fonts::family(f);
    return font && font->FindGlyphNoFallback(static_cast<ImWchar>(cp)) != nullptr;
}

TEST(Fonts, DefinitionsAreTheFiveFontsInFourFamilies) {
    fonts::Definitions d = fonts::definitions();
    ASSERT_EQ(d.fonts.size(), 5u);
    const char* names[] = {"display", "regular", "strong", "fallback-jp", "fallback-emoji"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.fonts[i].name, names[i]);
        ASSERT_GE(d.fonts[i].bytes.size(), 4u) << names[i];
        std::string_view magic(reinterpret_cast<const char*>(d.fonts[i].bytes.data()), 4);
        // TrueType, OpenType, or a collection of them (Noto Sans CJK, whose face 0 is Japanese).
        EXPECT_TRUE(magic == std::string_view("\0\1\0\0", 4) || magic == "OTTO" || magic == "ttcf") << names[i];
        EXPECT_EQ(d.fonts[i].collection_index, 0);
    }
    using V = std::vector<std::string_view>;
    ASSERT_EQ(d.families.size(), 4u);
    EXPECT_EQ(d.families[0].fonts, (V{"regular", "fallback-jp", "fallback-emoji"}));
    EXPECT_EQ(d.families[1].fonts, (V{"regular", "fallback-jp", "fallback-emoji"}));
    EXPECT_EQ(d.families[2].fonts, (V{"display", "regular", "fallback-jp", "fallback-emoji"}));
    EXPECT_EQ(d.families[3].fonts, (V{"strong", "regular", "fallback-jp", "fallback-emoji"}));
}

// The start atlas built ahead, before any window or toolkit context exists, is the one install()
// takes (the window's thread builds none), and it is what a build on the window's thread makes;
// one never taken goes with uninstall(), and the next install() builds its own.
TEST(Fonts, TheStartAtlasBuiltAheadIsTheOneInstalled) {
    struct Facts {
        int width = 0, height = 0;
        std::vector<int> glyphs;  // of each family
        bool operator==(const Facts&) const = default;
    };
    auto& log = cw::test::log_capture();
    auto built_here = [&] {
        return log.has(cw::log::Level::Debug, "Clipwright::ui::fonts", "the start atlas is built on the window's thread");
    };
    auto installed = [&](bool ahead) {
        if (ahead) fonts::prepare();
        ImGuiContext* ctx = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
        log.clear();
        fonts::install(ImGui::GetIO());
        EXPECT_EQ(built_here(), !ahead) << (ahead ? "taken from the build ahead" : "built here");
        Facts f{ImGui::GetIO().Fonts->TexWidth, ImGui::GetIO().Fonts->TexHeight, {}};
        for (Family family : kAll) f.glyphs.push_back(fonts::family(family) ? fonts::family(family)->Glyphs.Size : -1);
        fonts::uninstall();
        ImGui::DestroyContext(ctx);
        return f;
    };
    const Facts here = installed(false), ahead = installed(true);
    EXPECT_GT(here.width, 0);
    EXPECT_GT(here.glyphs[0], 90);
    EXPECT_EQ(ahead, here);
    EXPECT_TRUE(cw::test::quiet_workers_named("cwr-start-fonts"));
    fonts::prepare();
    fonts::uninstall();
    EXPECT_TRUE(cw::test::quiet_workers_named("cwr-start-fonts"));
    EXPECT_EQ(installed(false), here);
}

// The window asks for text's glyphs while drawing it; they arrive in a later atlas.
TEST(Fonts, MissingGlyphsAreAddedAndTextIsNeverAltered) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    const std::string text = "日本語 ☂ 🎬\xEF\xB8\x8F 𠀋 é";
    const std::string copy = text;
    WindowRun w;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    bool latin_at_start = false, missing_at_start = true, checked = false;
    int frames_after = 0;
    // Looked at in the last frame: the glyph service ends with the window.
    auto check = [&] {
        checked = true;
        for (Family fam : kAll) {
            for (char32_t cp : codepoints("日本語☂🎬𠀋é")) {
                if (cp > 0xFFFF && !fonts::full_unicode()) continue;  // the 16-bit build cannot hold them
                EXPECT_TRUE(has_glyph(fam, cp)) << "U+" << std::hex << static_cast<unsigned>(cp) << " family "
                                                << static_cast<int>(fam);
            }
            // The emoji presentation selector takes no room and draws nothing.
            const ImFontGlyph* sel = fonts::family(fam)->FindGlyphNoFallback(static_cast<ImWchar>(0xFE0F));
            ASSERT_NE(sel, nullptr);
            EXPECT_FALSE(sel->Visible);
            EXPECT_EQ(sel->AdvanceX, 0.0f);
        }
    };
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) {
            latin_at_start = has_glyph(Family::Proportional, 'A') && has_glyph(Family::Strong, U'é');
            missing_at_start = !has_glyph(Family::Proportional, U'語');
        }
        ImGui::Begin("text");
        fonts::note_text(text);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PushFont(fonts::family(Family::Display));
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopFont();
        ImGui::End();
        if (!fonts::pending() && ++frames_after >= 2) {
            check();
            f.waker.close();
        } else {
            f.waker.repaint_after(std::chrono::milliseconds(20));
        }
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    EXPECT_TRUE(latin_at_start);
    EXPECT_TRUE(missing_at_start);
    EXPECT_EQ(text, copy);
    EXPECT_TRUE(checked);
#if CLIPWRIGHT_IMGUI_FROM_SOURCE
    EXPECT_TRUE(fonts::full_unicode());
#endif
}

std::string cjk_run(char32_t first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) cw::utf8::append(s, first + static_cast<char32_t>(i));
    return s;
}

// Small text of the interface languages is drawn from a bake at its own size, not from the
// 16-pixel bake scaled down (which thins a colon or a bar to nothing); other text keeps the main
// bake. The start atlas has no such bakes: they come with the first rebuild, off the window's thread.
// A whole size no view drew before is baked once text is drawn at it; a fractional one cannot be
// (the builder rasterises whole pixel heights) and is listed as drawn scaled.
TEST(Fonts, SmallTextIsDrawnFromABakeAtItsOwnSize) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    struct Case {
        Family family;
        float size;
        std::string_view text;
        bool baked;
    };
    const Case cases[] = {
        {Family::Proportional, 12, "Space: Play/Pause  |  Arrows: Seek  |  F5: Refresh", true},
        {Family::Strong, 18, "Drop to open", true},
        {Family::Proportional, 19, "first drawn at 19 px", true},
        {Family::Strong, 23, "first drawn at 23 px", true},
        {Family::Proportional, 13, "Espace : Lecture/Pause — « Flèches » œ ñ…", true},
        {Family::Monospace, 13, "ffmpeg -i clip.mp4 -c copy cut.mp4", true},
        {Family::Strong, 11, "AI-Powered Video Editor", true},
        {Family::Display, 22, "Clipwright", true},
        {Family::Proportional, 13, "bad\xEF\xBF\xBD.mp4 ← →", true},
        {Family::Proportional, 13, "clip 日本語.mp4", false},
        {Family::Proportional, 13, "clip 🎬.mp4", false},
        {Family::Proportional, 13, "tab\there", false},
        {Family::Proportional, 17.5f, "no bake at this size", false},
        {Family::Proportional, 60, "larger than any bake", false},
    };
    WindowRun w;
    w.every_size_baked = false;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    bool none_at_start = false, asked = false, checked = false;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) {
            ImFont* base = fonts::family(Family::Proportional);
            none_at_start = fonts::sized(base, 13, "Ready") == base;
        }
        if (fonts::pending()) {
            f.waker.repaint_after(std::chrono::milliseconds(10));
            return;
        }
        // Once the first bakes are in, text is drawn at every size: the whole sizes without a
        // bake are asked for, and come with the next rebuild.
        if (!asked) {
            for (const Case& c : cases) fonts::sized(fonts::family(c.family), c.size, c.text);
            asked = true;
            f.waker.repaint();
            return;
        }
        checked = true;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text));
            ImFont* base = fonts::family(c.family);
            ImFont* drawn = fonts::sized(base, c.size, c.text);
            if (c.baked) {
                EXPECT_NE(drawn, base);
                EXPECT_FLOAT_EQ(drawn->FontSize, c.size);
            } else {
                EXPECT_EQ(drawn, base);
            }
        }
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    EXPECT_TRUE(none_at_start);
    EXPECT_TRUE(checked);
    std::vector<float> unbaked;
    for (const fonts::UnbakedSize& u : fonts::unbaked_sizes()) unbaked.push_back(u.size);
    EXPECT_EQ(unbaked, (std::vector<float>{17.5f, 60}));
}

// Text drawn at every whole size of every family (a subtitle following a window's resizes, say)
// gets bakes up to a bound, the rest drawn scaled and listed; the atlas stays within its size
// and a glyph seen afterwards still comes in.
TEST(Fonts, BakesOnDemandAreBoundedAndLeaveRoomForNewGlyphs) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    constexpr Family kDrawn[] = {Family::Proportional, Family::Strong, Family::Display};
    WindowRun w;
    w.every_size_baked = false;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    int phase = 0;
    std::size_t baked = 0, scaled = 0;
    bool new_glyph = false;
    int atlas_height = 0;
    w.frame = [&](shell::Frame& f) {
        if (fonts::pending()) {
            f.waker.repaint_after(std::chrono::milliseconds(10));
            return;
        }
        if (phase == 0) {
            for (Family family : kDrawn)
                for (int size = 8; size <= 40; ++size) fonts::sized(fonts::family(family), float(size), "Word gap");
        } else if (phase == 1) {
            for (Family family : kDrawn)
                for (int size = 8; size <= 40; ++size) {
                    ImFont* base = fonts::family(family);
                    (fonts::sized(base, float(size), "Word gap") != base || base->FontSize == float(size) ? baked : scaled)++;
                }
            fonts::note_text("日本");
        } else {
            new_glyph = has_glyph(Family::Proportional, U'日') && has_glyph(Family::Strong, U'本');
            atlas_height = ImGui::GetIO().Fonts->TexHeight;
            f.waker.close();
            return;
        }
        ++phase;
        f.waker.repaint();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    // More than the views' own sizes (17 in this range, and the three main bakes), fewer than all.
    EXPECT_GT(baked, 20u);
    EXPECT_LT(baked, 3u * 33u);
    EXPECT_EQ(baked + scaled, 3u * 33u);
    // The list of sizes drawn scaled is bounded too.
    EXPECT_FALSE(fonts::unbaked_sizes().empty());
    EXPECT_LE(fonts::unbaked_sizes().size(), scaled);
    EXPECT_TRUE(new_glyph);
    EXPECT_LE(atlas_height, 4096);
}

TEST(Fonts, FiveHundredNewGlyphsDoNotStallTheWindow) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    const std::string text = cjk_run(0x5000, 500);
    WindowRun w;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    int asked_at = 0, drawn_while_building = 0, swapped_at = 0;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) {
            fonts::note_text(text);
            asked_at = w.frames;
        }
        ImGui::Begin("many");
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::End();
        bool in = has_glyph(Family::Proportional, 0x5000) && has_glyph(Family::Proportional, 0x5000 + 499);
        if (!in && fonts::pending()) ++drawn_while_building;
        if (in && !swapped_at) {
            swapped_at = w.frames;
            for (char32_t cp = 0x5000; cp < 0x5000 + 500; ++cp)
                EXPECT_TRUE(has_glyph(Family::Strong, cp)) << static_cast<unsigned>(cp);
            f.waker.close();
            return;
        }
        f.waker.repaint_after(std::chrono::milliseconds(5));
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    // Frames went on with the old atlas while the new one was built, and it came in later.
    EXPECT_GE(drawn_while_building, 1);
    EXPECT_GT(swapped_at, asked_at + 1);
}

TEST(Fonts, AnAtlasPastItsBoundKeepsTheOldOneAndSaysSo) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::LogCapture& logs = cw::test::fresh_log_capture();
    // Every CJK ideograph and Hangul syllable at once: more than 4096² pixels in three families.
    const std::string text = cjk_run(0x3400, 0x4DBF - 0x3400 + 1) + cjk_run(0x4E00, 0x9FFF - 0x4E00 + 1) +
                             cjk_run(0xAC00, 0xD7A3 - 0xAC00 + 1);
    WindowRun w;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    bool asked = false, kept = false, added = true;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 2) {
            fonts::note_text("☂");
        }
        if (w.frames >= 2 && !fonts::pending() && !asked) {
            fonts::note_text(text);
            asked = true;
        }
        if (asked && !fonts::pending()) {
            kept = has_glyph(Family::Proportional, U'☂');
            added = has_glyph(Family::Proportional, 0x4E00);
            f.waker.close();
            return;
        }
        f.waker.repaint_after(std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(w.run(std::chrono::seconds(100)));
    EXPECT_FALSE(w.timed_out);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(added);
    EXPECT_EQ(logs.count_containing("the glyph atlas is full"), 1u);
}

// Where no thread can start, the new atlas is built on the window's thread: the glyphs still
// come, with one warning.
TEST(Fonts, WithoutAThreadTheAtlasIsBuiltOnTheWindowsThread) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // Mesa's rasteriser and shader cache would want threads of their own.
    cw::test::EnvVar lp("LP_NUM_THREADS", "0");
    cw::test::EnvVar cache("MESA_SHADER_CACHE_DISABLE", "true");
    int code = cw::test::run_refusing({{SYS_clone3, EAGAIN}}, [] {
        ::alarm(60);  // a window that never closes ends the child
        cw::test::LogCapture& logs = cw::test::fresh_log_capture();
        bool drawn = false;
        int frames = 0;
        shell::Options o = WindowRun::default_options();
        shell::Hooks hooks;
        window_hooks::attach(hooks);
        hooks.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
        hooks.frame = [&](shell::Frame& f) {
            ++frames;
            fonts::note_text("日本語 ☂ 日本");
            ImGui::Begin("no thread");
            ImGui::TextUnformatted("日本語 ☂ 日本");
            ImGui::End();
            drawn = has_glyph(Family::Proportional, U'本') && has_glyph(Family::Proportional, U'☂');
            if (drawn || frames > 50) f.waker.close();
            else f.waker.repaint_after(std::chrono::milliseconds(20));
        };
        if (!shell::run(o, hooks)) return 2;
        if (!drawn) return 3;
        return logs.count_containing("no thread for the glyph atlas (") == 1 ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << "2: no window, 3: glyphs never came, 4: not one warning, 101: killed";
}

}  // namespace

namespace {

// The font's own advance of a space at `size` pixels (the height from its ascender to its
// descender, as the toolkit sizes fonts), unhinted and unrounded, read from the file by FreeType.
float font_space_advance(std::string_view file, float size) {
    auto bytes = cw::embedded::fonts::find(file);
    FT_Library library = nullptr;
    if (!bytes || FT_Init_FreeType(&library) != 0) return 0;
    float advance = 0;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes->data()), FT_Long(bytes->size()), 0, &face) == 0) {
        FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(size * 64), 0, 0};
        if (FT_Request_Size(face, &req) == 0 && FT_Load_Char(face, ' ', FT_LOAD_NO_HINTING) == 0)
            advance = float(face->glyph->linearHoriAdvance) / 65536.0f;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return advance;
}

// Where each letter's stem stands in one row band of a picture: the columns whose ink (light on
// the dark ground, the most of the band's rows) peaks above both neighbours.
std::vector<int> stems(const cw::test::Png& picture, records::Rect r) {
    std::vector<int> ink;
    const int x0 = std::max(int(r.min.x) - 2, 0), x1 = std::min(int(r.max.x) + 2, picture.width);
    for (int x = x0; x < x1; ++x) {
        int most = 0;
        for (int y = std::max(int(r.min.y), 0); y < std::min(int(r.max.y), picture.height); ++y)
            most = std::max<int>(most, picture.at(x, y)[0]);
        ink.push_back(most);
    }
    std::vector<int> peaks;
    for (std::size_t i = 0; i < ink.size(); ++i) {
        const int left = i > 0 ? ink[i - 1] : 0, right = i + 1 < ink.size() ? ink[i + 1] : 0;
        if (ink[i] > 40 && ink[i] > left && ink[i] >= right) peaks.push_back(x0 + int(i));
    }
    return peaks;
}

}  // namespace

// Small text keeps words apart: in a real window, for each size the views draw at and both
// weights, the second stem of "l l" stands a space's advance further than in "ll", the font's
// own advance or, below 16 pixels, at least 3 pixels; the layout measures the same.
TEST(Fonts, ASpaceInSmallTextAdvancesAsTheBakesPromise) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    struct Case {
        Family family;
        const char* file;
        float size;
        records::Rect tight, spaced;
    };
    std::vector<Case> cases;
    for (float size : {11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f})
        for (auto [family, file] : {std::pair{Family::Proportional, "Manrope-Regular.ttf"},
                                    std::pair{Family::Strong, "Manrope-SemiBold.ttf"}})
            cases.push_back({family, file, size, {}, {}});
    WindowRun w;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    std::optional<cw::test::Png> picture;
    int drawn_at = 0;
    w.frame = [&](shell::Frame& f) {
        if (fonts::pending()) {
            f.waker.repaint_after(std::chrono::milliseconds(10));
            return;
        }
        kit::begin_frame(nullptr);
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(640, 400), IM_COL32(0, 0, 0, 255));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case& c = cases[i];
            const ImVec2 at(20 + float(i % 2) * 200, 20 + float(i / 2) * 28);
            auto label = [&](ImVec2 p, std::string_view s) {
                text::draw(dl, fonts::family(c.family), c.size, p, IM_COL32(255, 255, 255, 255), s);
                return records::texts().back().rect;
            };
            c.tight = label(at, "ll");
            c.spaced = label(ImVec2(at.x + 80, at.y), "l l");
        }
        kit::end_frame();
        if (drawn_at == 0) {
            drawn_at = w.frames;
            f.waker.repaint();
            return;
        }
        // The frame before this one is on the screen.
        picture = cw::test::window_picture(fmt::format("{:#x}", cw::test::x11_window()));
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    ASSERT_TRUE(picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {}", c.file, c.size));
        const std::vector<int> tight = stems(*picture, c.tight), spaced = stems(*picture, c.spaced);
        ASSERT_EQ(tight.size(), 2u);
        ASSERT_EQ(spaced.size(), 2u);
        const float gap = float((spaced[1] - spaced[0]) - (tight[1] - tight[0]));
        const float advance = font_space_advance(c.file, c.size);
        ASSERT_GT(advance, 0);
        // Below 16 pixels the bakes widen the font's 2-pixel space to 3, so that words stand
        // apart from letters that sit 0 to 1 pixel apart; larger text keeps the font's own.
        const float promised = c.size < 16 ? std::max(advance, 3.0f) : advance;
        EXPECT_NEAR(gap, promised, 1.0f);
        EXPECT_GE(gap, c.size < 16 ? 3.0f : 2.0f);
        // The layout measures the space the window paints.
        const float measured = (c.spaced.max.x - c.spaced.min.x) - (c.tight.max.x - c.tight.min.x);
        EXPECT_NEAR(measured, gap, 1.0f);
    }
}

// A line holding a character the small bakes lack (an emoji, a sign of another script) or a tab
// keeps the word gaps of its neighbours: in a real window its words stand as far apart as in a
// plain line, and the layout measures and wraps it as it is drawn.
TEST(Fonts, ALineWithATabOrAnEmojiKeepsItsWordGaps) {
    WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    struct Case {
        float size;
        std::string extra;  // after the words, far enough not to touch them
        records::Rect tight, spaced;
        float measured = 0;
    };
    std::vector<Case> cases;
    for (float size : {12.0f, 13.0f, 15.0f})
        for (const char* extra : {"", "\tx", "    \U0001F3AC", "    \u65E5"}) cases.push_back({size, extra, {}, {}});
    const std::string long_line = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "ffmpeg -i clip.mp4 \U0001F3AC -t 1 -c copy ";
        return s;
    }();
    WindowRun w;
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    std::optional<cw::test::Png> picture;
    std::vector<std::string> rows;
    int drawn_at = 0;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) fonts::note_text("\U0001F3AC\u65E5");
        if (fonts::pending() || !has_glyph(Family::Proportional, 0x1F3AC) || !has_glyph(Family::Proportional, 0x65E5)) {
            f.waker.repaint_after(std::chrono::milliseconds(10));
            return;
        }
        kit::begin_frame(nullptr);
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(640, 400), IM_COL32(0, 0, 0, 255));
        ImFont* font = fonts::family(Family::Proportional);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case& c = cases[i];
            const ImVec2 at(20 + float(i % 2) * 300, 20 + float(i / 2) * 28);
            auto label = [&](ImVec2 p, const std::string& s) {
                text::draw(dl, font, c.size, p, IM_COL32(255, 255, 255, 255), s);
                // Only the two letters' part of what was drawn.
                records::Rect r = records::texts().back().rect;
                r.max.x = r.min.x + text::measure(font, c.size, s.substr(0, s.find(c.extra.empty() ? "\x01" : c.extra))).x;
                return r;
            };
            c.tight = label(at, "ll" + c.extra);
            c.spaced = label(ImVec2(at.x + 120, at.y), "l l" + c.extra);
            c.measured = text::measure(font, c.size, "l l" + c.extra).x - text::measure(font, c.size, "ll" + c.extra).x;
        }
        rows = text::wrap(font, 13, long_line, 300, 0);
        for (const auto& row : rows)
            EXPECT_LE(text::measure(font, 13, row).x, 300.0f) << "a row wider than its wrap: " << row;
        kit::end_frame();
        if (drawn_at == 0) {
            drawn_at = w.frames;
            f.waker.repaint();
            return;
        }
        picture = cw::test::window_picture(fmt::format("{:#x}", cw::test::x11_window()));
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    ASSERT_TRUE(picture);
    EXPECT_GT(rows.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} px, then {:?}", c.size, c.extra));
        const std::vector<int> tight = stems(*picture, c.tight), spaced = stems(*picture, c.spaced);
        ASSERT_EQ(tight.size(), 2u);
        ASSERT_EQ(spaced.size(), 2u);
        const float gap = float((spaced[1] - spaced[0]) - (tight[1] - tight[0]));
        EXPECT_GE(gap, 3.0f) << "the bakes' space below 16 pixels";
        EXPECT_NEAR(c.measured, gap, 1.0f) << "the layout measures the space the window paints";
    }
}
