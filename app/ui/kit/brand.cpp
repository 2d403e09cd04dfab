/*
 * Draws the signature as one clickable area: small spaced lettering on the left, a raised pill
 * with logo and name on the right. brand_button measures both parts first, because the hit area
 * must be known before interact can report hover, focus and clicks, and then paints from that
 * response. The logo is decoded once, averaged down to the side the display needs and kept as one
 * texture per side. A click goes to the opener held here, which has to be installed beforehand.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/brand.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <imgui_internal.h>
#include <stb/stb_image.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"
#include "embedded/brand.h"

namespace cw::app::ui::brand {
namespace {

constexpr const char* kTarget = "Clipwright::ui::brand";
constexpr float kEyebrowSize = 11, kEyebrowSpacing = 0.9f, kNameSize = 13;

Opener& opener() {
    static Opener o;
    return o;
}

void open_site() {
    if (opener()) opener()(kSite);
    else log::warn(kTarget, "no opener for the site");
}

// Each character of the text on its own, with extra spacing after all but the last.
template <class F>
float each_char(std::string_view text, float size, float spacing, F&& at) {
    // Three characters 7 wide with a spacing of 0.9 are placed at 0, 7.9 and 15.8, and the width
    // returned is 22.8. Measuring and painting both run through here, so they cannot disagree.
    float x = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // At least one byte is taken, otherwise a length of 0 would keep the loop on the same spot
        // forever.
        std::size_t len = std::max<std::size_t>(1, utf8::char_len_at(text, pos));
        auto ch = text.substr(pos, len);
        at(x, ch);
        x += text::measure(fonts::font_of(fonts::Family::Strong), size, ch).x;
        pos += len;
        if (pos < text.size()) x += spacing;
    }
    return x;
}

// The ascent is given at the font's own size and is scaled to the drawn one: an ascent of 15 at
// size 20 puts the baseline 7.5 below the top for size 10.
float baseline(ImFont* font, float size, float top) { return top + font->Ascent * size / font->FontSize; }

// Textures of the logo by device-pixel side, made once each.
std::map<int, ImTextureID>& textures() {
    static std::map<int, ImTextureID> t;
    return t;
}

ImTextureID logo_texture(int n) {
    const auto& src = logo::source();
    if (!src) return nullptr;
    // The entry is made before the texture, so a null result is kept too and that side is not
    // tried again on each frame.
    auto [it, fresh] = textures().try_emplace(n, nullptr);
    if (fresh) {
        logo::Pixels px = logo::scaled(*src, n);
        it->second = texture::maker()(px.w, px.h, px.rgba);
    }
    return it->second;
}

}  // namespace

namespace logo {

const std::optional<Pixels>& source() {
    // The static initialiser runs once, failure included, so a logo that does not decode costs one
    // attempt.
    static const std::optional<Pixels> decoded = []() -> std::optional<Pixels> {
        auto bytes = embedded::brand::find("brand/logo-128.png");
        if (!bytes) {
            log::warn(kTarget, "embedded Lumadrift logo unreadable ({})", "not embedded");
            return std::nullopt;
        }
        int w = 0, h = 0, n = 0;
        // The final 4 asks for RGBA whatever the image holds, which the size of the copy below
        // relies on.
        unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()),
                                                    int(bytes->size()), &w, &h, &n, 4);
        if (!data) {
            log::warn(kTarget, "embedded Lumadrift logo unreadable ({})", stbi_failure_reason());
            return std::nullopt;
        }
        Pixels p{w, h, std::vector<std::uint8_t>(data, data + std::size_t(w) * h * 4)};
        stbi_image_free(data);
        return p;
    }();
    return decoded;
}

Pixels scaled(const Pixels& src, int n) {
    n = std::max(n, 1);
    Pixels out{n, n, std::vector<std::uint8_t>(std::size_t(n) * n * 4)};
    for (int y = 0; y < n; ++y) {
        // Source rows for one output row, at least one. From 128 to 48, row 0 takes rows 0 and 1,
        // and row 1 takes 2 to 4; when enlarging, the max lets a source row serve several output
        // rows.
        int y0 = y * src.h / n, y1 = std::max((y + 1) * src.h / n, y0 + 1);
        for (int x = 0; x < n; ++x) {
            int x0 = x * src.w / n, x1 = std::max((x + 1) * src.w / n, x0 + 1);
            double r = 0, g = 0, b = 0, a = 0;
            int count = 0;
            for (int sy = y0; sy < y1 && sy < src.h; ++sy)
                for (int sx = x0; sx < x1 && sx < src.w; ++sx) {
                    const std::uint8_t* p = &src.rgba[(std::size_t(sy) * src.w + sx) * 4];
                    // Weighting by alpha keeps transparent pixels from tinting the edges: opaque
                    // red beside transparent black gives full red at alpha 128, not a dark red.
                    r += p[0] * double(p[3]);
                    g += p[1] * double(p[3]);
                    b += p[2] * double(p[3]);
                    a += p[3];
                    ++count;
                }
            std::uint8_t* o = &out.rgba[(std::size_t(y) * n + x) * 4];
            // A fully transparent block keeps the zeros it was created with, which also avoids
            // dividing by zero. Colours divide by the alpha sum, alpha by the pixel count.
            if (a > 0) {
                o[0] = std::uint8_t(std::lround(r / a));
                o[1] = std::uint8_t(std::lround(g / a));
                o[2] = std::uint8_t(std::lround(b / a));
                o[3] = std::uint8_t(std::lround(a / std::max(count, 1)));
            }
        }
    }
    return out;
}

}  // namespace logo

// Replaces the opener set before; with an empty one a click only logs a warning.
void set_opener(Opener o) { opener() = std::move(o); }

widgets::Response brand_button() {
    const std::string_view eyebrow = i18n::text_at(i18n::CURRENT, "Brand.By");
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    // A pass that paints nothing, for the width alone.
    const float eyebrow_w = each_char(eyebrow, kEyebrowSize, kEyebrowSpacing, [](float, std::string_view) {});
    const ImVec2 name_sz = text::measure(font, kNameSize, kName);
    const float pill_w = std::ceil(name_sz.x + 52);
    const float width = std::ceil(eyebrow_w) + 6 + pill_w;

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const widgets::Response r = widgets::interact({.id = kit::id_of("brand-button"),
                                                   .min = window->DC.CursorPos,
                                                   .max = window->DC.CursorPos + ImVec2(width, 30),
                                                   .node = {access::Role::Button, fmt::format("{} {}", eyebrow, kName)}});
    // Out of view, nothing is painted and a click is not acted on.
    if (!r.visible) return r;

    const theme::Palette& p = theme::current_palette();
    widgets::State s = widgets::State::of(r);
    ImDrawList* painter = window->DrawList;
    const ImVec2 pmin(r.max.x - pill_w, r.min.y);
    // Logo and name are placed from the returned face rather than the pill's rectangle, so they
    // stay on it wherever it is drawn.
    auto [fmin, fmax] = widgets::raised_control(
        painter, p, pmin, r.max, 10, p.accent,
        theme::mix(p.accent_pressed, p.accent_hover, std::clamp(s.hover, 0.0f, 1.0f)), p.brand_shade, s);
    const float fcy = (fmin.y + fmax.y) * 0.5f;
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    // The texture is made in device pixels, 36 a side at a scale of 1.5, while its place on screen
    // stays 24 units.
    if (ImTextureID tex = logo_texture(std::max(1, int(std::lround(24 * scale))))) {
        // Snapped to whole device pixels so the logo is not blurred: at a scale of 1.5, 10.5
        // becomes 15.75, rounds to 16 and returns as 10.67.
        ImVec2 lmin(std::round((fmin.x + 9) * scale) / scale, std::round((fcy - 12) * scale) / scale);
        records::draw_texture(painter, "lumadrift-logo", tex, lmin, lmin + ImVec2(24, 24));
    }
    const float name_top = std::round(fcy - name_sz.y * 0.5f);
    text::draw(painter, font, kNameSize, ImVec2(fmin.x + 39, name_top), theme::to_u32(p.on_accent), kName);
    // The eyebrow, engraved, its baseline on the name's.
    const float eyebrow_top = baseline(font, kNameSize, name_top) - font->Ascent * kEyebrowSize / font->FontSize;
    auto engraved = [&](float dy, theme::Color colour) {
        each_char(eyebrow, kEyebrowSize, kEyebrowSpacing, [&](float x, std::string_view ch) {
            painter->AddText(fonts::sized(font, kEyebrowSize, ch), kEyebrowSize, ImVec2(r.min.x + x, eyebrow_top + dy),
                             theme::to_u32(colour), ch.data(), ch.data() + ch.size());
        });
    };
    // The offset copy goes first, so that the muted lettering lies on top of it.
    engraved(p.engrave_dy, p.engrave);
    engraved(0, p.muted);
    // Recorded once as a whole, although its characters are painted singly and twice over.
    records::text(eyebrow, {ImVec2(r.min.x, eyebrow_top), ImVec2(r.min.x + eyebrow_w, eyebrow_top + name_sz.y)},
                  records::clip_of(painter));
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(window, ImRect(r.min, r.max));
    // The ring surrounds the pill alone, though the eyebrow belongs to the clickable area too.
    if (r.focused) widgets::ring_around(painter, pmin, r.max, 10);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (r.clicked) open_site();
    return r;
}

}  // namespace cw::app::ui::brand
