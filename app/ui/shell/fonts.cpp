#include "app/ui/shell/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"
#include "embedded/fonts.h"

namespace cw::app::ui::fonts {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBatchInterval = std::chrono::milliseconds(100);
constexpr int kAtlasMax = 4096;
constexpr char32_t kVariationSelector16 = 0xFE0F;

// Baked at start: Latin, general punctuation, currency signs and the replacement character.
constexpr std::pair<char32_t, char32_t> kStartRanges[] = {
    {0x0020, 0x024F}, {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0xFFFD, 0xFFFD}};

std::span<const std::uint8_t> bytes_of(std::string_view file) {
    auto found = embedded::fonts::find(file);
    if (!found) return {};
    return {reinterpret_cast<const std::uint8_t*>(found->data()), found->size()};
}

constexpr int kFamilies = 4;
int index_of(Family f) { return static_cast<int>(f); }

// Text is also baked at the sizes the views draw it at, for the characters of the three interface
// languages: scaling the 16-pixel bake down to 12 or 13 thins strokes a pixel wide (a colon, a
// bar, a period) into near nothing. Other characters draw from the main bake, scaled.
constexpr ImWchar kSizedRanges[] = {0x0020, 0x007E, 0x00A0, 0x017F, 0x2010, 0x203A, 0x2190, 0x2193, 0xFFFD, 0xFFFD, 0};
// The sizes the views draw at, baked with the first rebuild. A whole size in kBakeRange that is
// not here is baked when text is first drawn at it (with the next rebuild), up to kMaxBakes
// bakes in all: even all of them at the largest size keep the atlas well inside its bound, so
// that glyphs seen later still find room. The builder rasterises whole pixel heights only, so a
// fractional size never has a bake of its own and draws scaled (unbaked_sizes() lists it).
constexpr float kProportionalSizes[] = {11, 12, 13, 14, 15, 17};
constexpr float kStrongSizes[] = {11, 12, 13, 14, 15, 17, 18, 20};
constexpr float kDisplaySizes[] = {18, 20, 22};
constexpr float kBakeRange[] = {8, 40};
constexpr std::size_t kMaxBakes = 32;
// Manrope's space is 0.2 em, and the toolkit sizes a font by its ascender-to-descender height,
// so below 16 pixels a space is 2 pixels while letters stand 0 to 1 pixel apart: words run
// together ("Cutaclip"). The bakes under kWideSpaceBelow widen the space (and the no-break
// space) to kMinWordGap whole pixels (0.27 to 0.37 em there); larger text keeps the font's own.
constexpr float kWideSpaceBelow = 16;
constexpr float kMinWordGap = 3;

std::span<const float> sizes_of(Family f) {
    switch (f) {
    case Family::Proportional: return kProportionalSizes;
    case Family::Strong: return kStrongSizes;
    case Family::Display: return kDisplaySizes;
    case Family::Monospace: break;
    }
    return {};
}

using BakeSizes = std::array<std::vector<float>, kFamilies>;

// A family's font baked at one more size.
struct SizedFont {
    float size = 0;
    ImFont* font = nullptr;
};
using SizedFonts = std::vector<SizedFont>;

// One atlas and what it was built from. The ranges live as long as the atlas reads them.
struct Built {
    ImFontAtlas* atlas = nullptr;
    std::vector<ImWchar> ranges;
    ImFont* fonts[kFamilies] = {};
    SizedFonts sized[kFamilies];
    bool fits = false;

    Built() = default;
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    ~Built() {
        if (atlas) IM_DELETE(atlas);
    }
    ImFontAtlas* release() {
        ImFontAtlas* a = atlas;
        atlas = nullptr;
        return a;
    }
};

std::vector<ImWchar> to_ranges(const std::vector<char32_t>& sorted) {
    std::vector<ImWchar> r;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        r.push_back(static_cast<ImWchar>(sorted[i]));
        r.push_back(static_cast<ImWchar>(sorted[j]));
        i = j + 1;
    }
    r.push_back(0);
    return r;
}

// U+FE0F (emoji presentation) takes no room and draws nothing.
void add_invisible_selector(ImFont* font) {
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(kVariationSelector16))) return;
    font->AddGlyph(nullptr, static_cast<ImWchar>(kVariationSelector16), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    font->BuildLookupTable();
}

ImFont* add_font(ImFontAtlas* atlas, const Font& font, float size, bool merge, const ImWchar* ranges,
                 std::string_view family) {
    ImFontConfig cfg;
    cfg.FontData = const_cast<std::uint8_t*>(font.bytes.data());
    cfg.FontDataSize = static_cast<int>(font.bytes.size());
    // "Owned" spares the atlas a copy of megabytes per font; it is handed back right after the
    // font is added, before the atlas could free the embedded bytes.
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = font.collection_index;
    cfg.SizePixels = size;
    cfg.MergeMode = merge;
    cfg.GlyphRanges = ranges;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%.*s %.*s %g", static_cast<int>(family.size()), family.data(),
                  static_cast<int>(font.name.size()), font.name.data(), static_cast<double>(size));
    ImFont* added = atlas->AddFont(&cfg);
    atlas->ConfigData.back().FontDataOwnedByAtlas = false;
    return added;
}

const Font* font_named(const Definitions& defs, std::string_view name) {
    for (const Font& f : defs.fonts)
        if (f.name == name && !f.bytes.empty()) return &f;
    return nullptr;
}

// Gives a small bake's space (and no-break space) at least kMinWordGap of advance.
void widen_word_gap(ImFont* font) {
    bool changed = false;
    for (ImWchar c : {ImWchar(0x20), ImWchar(0xA0)})
        if (auto* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(c)); g && g->AdvanceX < kMinWordGap) {
            g->AdvanceX = kMinWordGap;
            changed = true;
        }
    if (changed) font->BuildLookupTable();
}

// Builds every family over the same code points, with the bakes at `sizes` when given.
// Any thread: touches no ImGui context.
std::unique_ptr<Built> build(const Definitions& defs, const std::vector<char32_t>& codepoints, const BakeSizes* sizes) {
    auto b = std::make_unique<Built>();
    b->ranges = to_ranges(codepoints);
    b->atlas = IM_NEW(ImFontAtlas)();
    b->atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    b->atlas->FontBuilderFlags = 0;
    b->atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (const FamilyDefinition& fam : defs.families) {
        // The monospace family has the same fonts at the same size: it shares the proportional one.
        if (fam.family == Family::Monospace) continue;
        ImFont* first = nullptr;
        for (std::string_view name : fam.fonts) {
            const Font* font = font_named(defs, name);
            if (!font) continue;
            ImFont* added = add_font(b->atlas, *font, fam.size, first != nullptr, b->ranges.data(), fam.name);
            if (!first) first = added;
        }
        b->fonts[index_of(fam.family)] = first;
        if (!sizes) continue;
        for (float size : (*sizes)[index_of(fam.family)]) {
            ImFont* at_size = nullptr;
            for (std::string_view name : fam.fonts)
                if (const Font* font = font_named(defs, name)) {
                    ImFont* added = add_font(b->atlas, *font, size, at_size != nullptr, kSizedRanges, fam.name);
                    if (!at_size) at_size = added;
                }
            if (at_size) b->sized[index_of(fam.family)].push_back({size, at_size});
        }
    }
    b->fonts[index_of(Family::Monospace)] = b->fonts[index_of(Family::Proportional)];
    b->sized[index_of(Family::Monospace)] = b->sized[index_of(Family::Proportional)];
    if (!b->atlas->Build()) return b;
    b->fits = b->atlas->TexWidth <= kAtlasMax && b->atlas->TexHeight <= kAtlasMax;
    if (!b->fits) return b;
    for (ImFont* f : b->fonts)
        if (f) add_invisible_selector(f);
    for (int i = 0; i < kFamilies; ++i)
        if (i != index_of(Family::Monospace))
            for (const SizedFont& f : b->sized[i])
                if (f.size < kWideSpaceBelow) widen_word_gap(f.font);
    // The RGBA copy the GL backend uploads, made here rather than on the window thread.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    b->atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    return b;
}

// A build running on its own thread.
struct Job {
    std::atomic<bool> done{false};
    std::unique_ptr<Built> result;
    std::vector<char32_t> added;  // the batch it adds
    std::jthread thread;
};

bool skipped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000) || cp == kVariationSelector16 ||
           cp > IM_UNICODE_CODEPOINT_MAX;
}

struct Service {
    Definitions defs;
    std::vector<bool> known = std::vector<bool>(0x110000, false);  // in the atlas, asked for, or given up
    std::vector<char32_t> in_atlas;                                // sorted
    std::vector<char32_t> waiting;                                 // asked for, no build yet
    std::unique_ptr<Job> job;
    std::optional<Clock::time_point> last_start;
    ImFont* current[kFamilies] = {};
    SizedFonts sized[kFamilies];
    // The sizes each family is baked at (monospace uses proportional's).
    BakeSizes bake_sizes;
    // The start atlas leaves the bakes at the views' sizes to the first rebuild, off the window's
    // thread, so that they cost the first frame nothing; a size first drawn later asks again.
    bool sizes_wanted = true;
    std::function<void(std::chrono::nanoseconds)> repaint_after;
    bool warned_full = false;
    bool warned_thread = false;
};

std::unique_ptr<Service> g_service;
// The start atlas being built ahead of the window; `built` is written by its thread, read after
// the join.
struct Prepared {
    std::jthread thread;
    std::unique_ptr<Built> built;
};
std::unique_ptr<Prepared> g_prepared;
std::function<void(std::chrono::nanoseconds)> g_repaint;
// Sizes text was drawn at that can have no bake of their own, since the last install().
std::vector<UnbakedSize> g_unbaked;

// The characters every atlas starts with.
std::vector<char32_t> start_codepoints() {
    std::vector<char32_t> all;
    for (auto [first, last] : kStartRanges)
        for (char32_t cp = first; cp <= last; ++cp) all.push_back(cp);
    return all;
}

void swap_in(ImGuiIO& io, Service& s, std::unique_ptr<Built> b) {
    // The GL texture exists once the backend drew a frame; renew it for the new atlas then.
    bool had_texture = io.Fonts && io.Fonts->TexID != ImTextureID{};
    if (had_texture) ImGui_ImplOpenGL3_DestroyFontsTexture();
    if (io.Fonts) IM_DELETE(io.Fonts);
    io.Fonts = b->release();
    for (int i = 0; i < kFamilies; ++i) {
        s.current[i] = b->fonts[i];
        s.sized[i] = b->sized[i];
    }
    io.FontDefault = s.current[index_of(Family::Proportional)];
    if (had_texture) ImGui_ImplOpenGL3_CreateFontsTexture();
}

void start_job(Service& s) {
    auto job = std::make_unique<Job>();
    job->added = std::move(s.waiting);
    s.waiting.clear();
    s.sizes_wanted = false;
    std::vector<char32_t> all = s.in_atlas;
    all.insert(all.end(), job->added.begin(), job->added.end());
    std::sort(all.begin(), all.end());
    Job* j = job.get();
    auto repaint = s.repaint_after;
    auto work = [j, defs = s.defs, all = std::move(all), sizes = s.bake_sizes, repaint] {
        j->result = build(defs, all, &sizes);
        j->done.store(true, std::memory_order_release);
        if (repaint) repaint(std::chrono::nanoseconds::zero());
    };
    if (auto started = thread::start("cwr-glyph-atlas", work)) {
        j->thread = std::move(started).value();
    } else {
        // The frame waits for this one build instead.
        if (!s.warned_thread)
            log::warn("Clipwright::ui::fonts", "no thread for the glyph atlas ({}): it is built on the window's thread",
                      started.error().message());
        s.warned_thread = true;
        work();
    }
    s.last_start = Clock::now();
    s.job = std::move(job);
}

// True when the new atlas came in.
bool finish_job(Service& s) {
    std::unique_ptr<Job> job = std::move(s.job);
    if (job->thread.joinable()) job->thread.join();
    std::unique_ptr<Built> b = std::move(job->result);
    if (!b || !b->fits || !b->atlas || !b->atlas->IsBuilt()) {
        // Those glyphs stay out (they draw as the replacement glyph); the atlas keeps its size.
        if (!s.warned_full)
            log::warn("Clipwright::ui::fonts", "the glyph atlas is full ({}×{} at most): {} new characters draw as the replacement glyph",
                      kAtlasMax, kAtlasMax, job->added.size());
        s.warned_full = true;
        return false;
    }
    std::vector<char32_t> merged;
    merged.reserve(s.in_atlas.size() + job->added.size());
    std::merge(s.in_atlas.begin(), s.in_atlas.end(), job->added.begin(), job->added.end(), std::back_inserter(merged));
    s.in_atlas = std::move(merged);
    swap_in(ImGui::GetIO(), s, std::move(b));
    return true;
}

}  // namespace

Definitions definitions() {
    Definitions d;
    d.fonts = {
        {"display", bytes_of("Manrope-ExtraBold.ttf"), 0},
        {"regular", bytes_of("Manrope-Regular.ttf"), 0},
        {"strong", bytes_of("Manrope-SemiBold.ttf"), 0},
        {"fallback-jp", bytes_of("NotoSansCJK-Regular.ttc"), 0},
        {"fallback-emoji", bytes_of("Symbola_hint.ttf"), 0},
    };
    auto with_fallbacks = [](std::vector<std::string_view> own) {
        own.push_back("fallback-jp");
        own.push_back("fallback-emoji");
        return own;
    };
    d.families = {
        {Family::Proportional, "proportional", 16, with_fallbacks({"regular"})},
        {Family::Monospace, "monospace", 16, with_fallbacks({"regular"})},
        {Family::Display, "display", 24, with_fallbacks({"display", "regular"})},
        {Family::Strong, "strong", 16, with_fallbacks({"strong", "regular"})},
    };
    return d;
}

void set_repaint(std::function<void(std::chrono::nanoseconds)> repaint_after) {
    g_repaint = std::move(repaint_after);
    if (g_service) g_service->repaint_after = g_repaint;
}

void prepare() {
    if (g_prepared) return;
    auto p = std::make_unique<Prepared>();
    Prepared* raw = p.get();
    auto started =
        thread::start("cwr-start-fonts", [raw] { raw->built = build(definitions(), start_codepoints(), nullptr); });
    if (!started) return;
    raw->thread = std::move(started).value();
    g_prepared = std::move(p);
}

void install(ImGuiIO& io) {
    // Taken before uninstall(), which drops a prepared atlas as one nobody took.
    std::unique_ptr<Prepared> prepared = std::exchange(g_prepared, nullptr);
    uninstall();
    std::unique_ptr<Built> b;
    if (prepared) {
        prepared->thread.join();
        b = std::move(prepared->built);
    }
    if (b) log::debug("Clipwright::ui::fonts", "the start atlas was built ahead of the window");
    else log::debug("Clipwright::ui::fonts", "the start atlas is built on the window's thread");
    auto s = std::make_unique<Service>();
    s->defs = definitions();
    s->repaint_after = g_repaint;
    for (Family f : {Family::Proportional, Family::Display, Family::Strong}) {
        std::span<const float> table = sizes_of(f);
        s->bake_sizes[index_of(f)].assign(table.begin(), table.end());
    }
    g_unbaked.clear();
    s->in_atlas = start_codepoints();
    for (char32_t cp : s->in_atlas) s->known[cp] = true;
    if (!b) b = build(s->defs, s->in_atlas, nullptr);
    g_service = std::move(s);
    if (!b->fits || !b->atlas->IsBuilt()) {
        log::error("Clipwright::ui::fonts", "the start fonts could not be built");
        return;
    }
    swap_in(io, *g_service, std::move(b));
}

void uninstall() {
    // A prepared atlas nobody took goes too: install() after this builds afresh.
    if (auto p = std::exchange(g_prepared, nullptr)) p->thread.join();
    if (!g_service) return;
    if (g_service->job && g_service->job->thread.joinable()) g_service->job->thread.join();
    g_service.reset();
}

ImFont* family(Family f) { return g_service ? g_service->current[index_of(f)] : nullptr; }

ImFont* font_of(Family f) {
    ImFont* font = family(f);
    return font ? font : ImGui::GetFont();
}

namespace {

// Whether every character of `text` is in `font` (line feeds draw no glyph).
bool covers(const ImFont* font, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
            ++pos;
            continue;
        }
        std::optional<char32_t> cp = utf8::decode(text, pos);
        if (!cp || *cp > IM_UNICODE_CODEPOINT_MAX || !font->FindGlyphNoFallback(static_cast<ImWchar>(*cp))) return false;
    }
    return true;
}

}  // namespace

namespace {

// A family's text drawn at a size it has no bake at: the size is baked with the next rebuild when
// it can be, else it is listed (and logged once) as drawn scaled.
void ask_for_size(Service& s, int family, float size) {
    std::vector<float>& sizes = s.bake_sizes[family];
    auto same = [size](float other) { return std::abs(other - size) < 0.01f; };
    if (std::any_of(sizes.begin(), sizes.end(), same)) return;  // asked for already
    const bool whole = std::abs(size - std::round(size)) < 0.01f;
    std::size_t bakes = 0;
    for (const std::vector<float>& each : s.bake_sizes) bakes += each.size();
    if (whole && size >= kBakeRange[0] && size <= kBakeRange[1] && bakes < kMaxBakes) {
        sizes.push_back(std::round(size));
        s.sizes_wanted = true;
        if (s.repaint_after) s.repaint_after(std::chrono::nanoseconds::zero());
        return;
    }
    const Family f = static_cast<Family>(family);
    for (const UnbakedSize& u : g_unbaked)
        if (u.family == f && same(u.size)) return;
    if (g_unbaked.size() >= kMaxBakes) return;
    g_unbaked.push_back({f, size});
    log::warn("Clipwright::ui::fonts", "text drawn at {} pixels has no bake of its own: it is drawn scaled",
              static_cast<double>(size));
}

}  // namespace

ImFont* sized(ImFont* font, float size, std::string_view text) {
    Service* s = g_service.get();
    if (!s || !font) return font;
    for (int i = 0; i < kFamilies; ++i) {
        if (s->current[i] != font) continue;
        if (std::abs(font->FontSize - size) < 0.01f) return font;
        for (const SizedFont& f : s->sized[i])
            if (std::abs(f.size - size) < 0.01f) return f.font && covers(f.font, text) ? f.font : font;
        ask_for_size(*s, i, size);
        return font;
    }
    return font;
}

std::vector<UnbakedSize> unbaked_sizes() { return g_unbaked; }

void note_text(std::string_view text) {
    Service* s = g_service.get();
    if (!s) return;
    std::size_t pos = 0;
    bool added = false;
    while (pos < text.size()) {
        // Plain ASCII is baked at start: skip it without decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::optional<char32_t> cp = utf8::step(text, pos);
        if (!cp) continue;
        if (skipped(*cp) || s->known[*cp]) continue;
        s->known[*cp] = true;
        s->waiting.push_back(*cp);
        added = true;
    }
    if (added) std::sort(s->waiting.begin(), s->waiting.end());
    if (added && s->repaint_after) s->repaint_after(std::chrono::nanoseconds::zero());
}

bool before_frame() {
    Service* s = g_service.get();
    if (!s) return false;
    bool swapped = false;
    if (s->job && s->job->done.load(std::memory_order_acquire)) {
        swapped = finish_job(*s);
    }
    if (!s->job && (!s->waiting.empty() || s->sizes_wanted)) {
        Clock::time_point now = Clock::now();
        if (!s->last_start || now - *s->last_start >= kBatchInterval)
            start_job(*s);
        else if (s->repaint_after)
            s->repaint_after(kBatchInterval - (now - *s->last_start));
    }
    return swapped;
}

bool pending() { return g_service && (g_service->job || !g_service->waiting.empty() || g_service->sizes_wanted); }

bool full_unicode() { return sizeof(ImWchar) == 4; }

}  // namespace cw::app::ui::fonts
