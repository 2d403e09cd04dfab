/*
 * Turns the design document embedded in the program into the colours and relief numbers the kit
 * draws with. The text is parsed once into a shared JSON tree; lookups walk it by section, key and
 * theme, and colour strings become premultiplied Color values. A whole Palette is gathered from
 * those lookups and kept per theme for the life of the process. A missing or malformed entry ends
 * the program instead of falling back to a default, so code that receives a Palette need not check
 * it. Packing for the toolkit is the last step and undoes the premultiplication.
 */
#include "app/ui/kit/theme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/log.h"
#include "embedded/design.h"

namespace cw::app::ui::theme {
namespace {

constexpr const char* kTarget = "Clipwright::ui::theme";

// The document is part of the program: a fault in it is a programming error.
[[noreturn]] void fatal(const std::string& text) {
    // Written to the log and to stderr, then flushed by hand: abort runs no destructors and need
    // not flush open streams.
    log::error(kTarget, "{}", text);
    std::fprintf(stderr, "Clipwright: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads exactly two characters and ignores the parse result, so the caller must have checked the
// length and is_hex first. "8F" gives 143.
std::uint8_t hex_pair(std::string_view s) {
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + 2, v, 16);
    return static_cast<std::uint8_t>(v);
}

// The result is a view into the caller's buffer. Input that is all blanks gives an empty view,
// which channel and decimal both refuse, so "rgba(1, ,2,1)" is no colour.
std::string_view trim(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One decimal component from 0 to 255. The end check refuses trailing characters such as "12a",
// and an unsigned from_chars takes no sign, so "-1" fails too. Leading zeros pass within three
// characters: "007" is 7.
std::optional<std::uint8_t> channel(std::string_view s) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc{} || end != s.data() + s.size() || v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

// A decimal number: digits with at most one point, digits on at least one side of it.
std::optional<double> decimal(std::string_view s) {
    // This scan runs first because from_chars would also take a minus sign, an exponent, "inf" and
    // "nan". ".5" and "1." pass; "." alone has no digit and is refused.
    bool digits = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') digits = true;
        else if (c == '.' && !point) point = true;
        else return std::nullopt;
    }
    if (!digits) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// c * a / 255 rounded to nearest, in integers. For c = 200, a = 128: m is 25600, the inner shift
// gives 100, and 25828 >> 8 gives 100 (exactly 100.39). The result never exceeds a.
std::uint8_t premultiplied(std::uint8_t c, std::uint8_t a) {
    unsigned m = unsigned(c) * a;
    return static_cast<std::uint8_t>((m + ((m + 128) >> 8) + 128) >> 8);
}

// With zero alpha the channels are dropped, so all fully transparent colours come out as the same
// default Color.
Color premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 0) return {};
    if (a == 255) return {r, g, b, a};
    return {premultiplied(r, a), premultiplied(g, a), premultiplied(b, a), a};
}

// Null when `obj` is no object or lacks the name. Otherwise the pointer leads into the caller's
// document and is good only while that document lives unchanged.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(name));
    return it == obj.end() ? nullptr : &*it;
}

// document -> section -> key (each an object) -> theme
const nlohmann::json* entry(const nlohmann::json& doc, std::string_view section, std::string_view key,
                            std::string_view theme) {
    const auto* s = member(doc, section);
    if (!s || !s->is_object()) return nullptr;
    const auto* k = member(*s, key);
    if (!k || !k->is_object()) return nullptr;
    // The value's own type is left unchecked here: token_in wants a string, relief_in a number.
    return member(*k, theme);
}

}  // namespace

// Accepts "#RRGGBB", "#RRGGBBAA" and "rgba(r, g, b, a)" with a from 0 to 1; blanks are allowed
// around the components but not around the whole text. The error carries no text, since token_in
// words the message with the entry's path. "#FF000080" gives {128, 0, 0, 128}.
Result<Color, std::string> parse_color(std::string_view text) {
    if (text.starts_with('#')) {
        auto digits = text.substr(1);
        if (digits.size() != 6 && digits.size() != 8) return err(std::string());
        for (char c : digits)
            if (!is_hex(c)) return err(std::string());
        auto r = hex_pair(digits.substr(0, 2)), g = hex_pair(digits.substr(2, 2)), b = hex_pair(digits.substr(4, 2));
        if (digits.size() == 6) return Color{r, g, b, 255};
        return premultiply(r, g, b, hex_pair(digits.substr(6, 2)));
    }
    if (text.starts_with("rgba(") && text.ends_with(')') && text.size() > 6) {
        // Drops the five characters of "rgba(" and the closing parenthesis, six in all.
        auto inner = text.substr(5, text.size() - 6);
        std::string_view parts[4];
        std::size_t n = 0;
        while (true) {
            auto comma = inner.find(',');
            // Tested before the store, so a fifth component is refused instead of written past the
            // array. A trailing comma yields one more, empty part.
            if (n == 4) return err(std::string());
            parts[n++] = trim(inner.substr(0, comma));
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        if (n != 4) return err(std::string());
        auto r = channel(parts[0]), g = channel(parts[1]), b = channel(parts[2]);
        auto a = decimal(parts[3]);
        // An alpha above 1 is refused, not clamped. 0.5 scales to 127.5 and rounds to 128.
        if (!r || !g || !b || !a || !(*a >= 0.0 && *a <= 1.0)) return err(std::string());
        double scaled = std::round(*a * 255.0);  // half away from zero
        auto alpha = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
        return premultiply(*r, *g, *b, alpha);
    }
    return err(std::string());
}

// A byte order mark and repeated keys are let through by the options; any parse error ends the
// process.
nlohmann::json parse_tokens(std::string_view text) {
    auto doc = json_strict::parse(text, {.refuse_bom = false, .refuse_duplicates = false});
    if (!doc) fatal(fmt::format("assets/design/tokens.json parses: {}", doc.error().message()));
    return std::move(doc.value());
}

// Parsed on the first call and kept until exit, so references and pointers into it stay good
// between calls.
const nlohmann::json& tokens() {
    static const nlohmann::json parsed = [] {
        auto text = embedded::design::find("design/tokens.json");
        if (!text) fatal("assets/design/tokens.json parses: the document is not embedded");
        return parse_tokens(*text);
    }();
    return parsed;
}

// A missing entry and one that is not a string give the same message; a string that parse_color
// refuses gives its own, quoting the value.
Color token_in(const nlohmann::json& doc, std::string_view section, std::string_view key, std::string_view theme) {
    const auto* e = entry(doc, section, key, theme);
    if (!e || !e->is_string()) fatal(fmt::format("tokens.json: no {}.{}.{}", section, key, theme));
    // get_ref throws on another type, so it relies on the is_string test above.
    const auto& s = e->get_ref<const std::string&>();
    auto c = parse_color(s);
    if (!c) fatal(fmt::format("tokens.json: {}.{}.{} is not a colour: « {} »", section, key, theme, s));
    return c.value();
}

// Integers and fractions are both accepted and narrowed to float, with no range check. A number
// written as a string is fatal.
float relief_in(const nlohmann::json& doc, std::string_view key, std::string_view theme) {
    const auto* e = entry(doc, "relief", key, theme);
    if (!e || !e->is_number()) fatal(fmt::format("tokens.json: no relief.{}.{}", key, theme));
    return static_cast<float>(e->get<double>());
}

// Walks the document and parses the colour string again on each call; palette() hands out values
// already converted.
Color token(std::string_view section, std::string_view key, std::string_view theme) {
    return token_in(tokens(), section, key, theme);
}

float relief(std::string_view key, std::string_view theme) { return relief_in(tokens(), key, theme); }

// Each key read here must exist for the given theme, or the process ends at the first one missing.
// A new field therefore needs its entry under both "pearl" and "graphite". Field names often
// differ from the keys: surface comes from "panel", sunken from "well", text from "ink-1".
Palette read_in(const nlohmann::json& doc, std::string_view theme) {
    Palette p;
    p.ground = token_in(doc, "colors", "bg", theme);
    p.ground_top = token_in(doc, "gradients", "bg-top", theme);
    p.ground_bottom = token_in(doc, "gradients", "bg-bottom", theme);
    p.surface = token_in(doc, "colors", "panel", theme);
    p.surface_top = token_in(doc, "gradients", "panel-top", theme);
    p.surface_bottom = token_in(doc, "gradients", "panel-bottom", theme);
    p.raised = token_in(doc, "colors", "panel-raised", theme);
    p.raised_top = token_in(doc, "gradients", "panel-raised-top", theme);
    p.raised_bottom = token_in(doc, "gradients", "panel-raised-bottom", theme);
    p.raised_hover = token_in(doc, "colors", "panel-raised-hover", theme);
    p.raised_hover_top = token_in(doc, "gradients", "panel-raised-hover-top", theme);
    p.raised_hover_bottom = token_in(doc, "gradients", "panel-raised-hover-bottom", theme);
    p.shade = token_in(doc, "colors", "shade", theme);
    p.glow = token_in(doc, "colors", "glow", theme);
    p.contact = token_in(doc, "colors", "contact", theme);
    p.lip = token_in(doc, "colors", "lip", theme);
    p.rim = token_in(doc, "colors", "rim", theme);
    p.brand_shade = token_in(doc, "colors", "brand-shade", theme);
    p.inset_shade = token_in(doc, "colors", "inset-shade", theme);
    p.inset_light = token_in(doc, "colors", "inset-light", theme);
    p.engrave = token_in(doc, "colors", "engrave", theme);
    // These three are plain numbers from the "relief" section, not colours.
    p.engrave_dy = relief_in(doc, "engrave_dy", theme);
    p.sheen = relief_in(doc, "sheen", theme);
    p.dusk = relief_in(doc, "dusk", theme);
    p.sunken = token_in(doc, "colors", "well", theme);
    p.sunken_top = token_in(doc, "gradients", "well-top", theme);
    p.sunken_bottom = token_in(doc, "gradients", "well-bottom", theme);
    p.screen_top = token_in(doc, "gradients", "screen-top", theme);
    p.screen_bottom = token_in(doc, "gradients", "screen-bottom", theme);
    p.line = token_in(doc, "colors", "line", theme);
    p.text = token_in(doc, "colors", "ink-1", theme);
    p.text_secondary = token_in(doc, "colors", "ink-2", theme);
    p.muted = token_in(doc, "colors", "ink-3", theme);
    p.brand = token_in(doc, "colors", "brand", theme);
    p.accent = token_in(doc, "colors", "brand-strong", theme);
    p.accent_hover = token_in(doc, "colors", "brand-hover", theme);
    p.accent_pressed = token_in(doc, "colors", "brand-pressed", theme);
    p.on_accent = token_in(doc, "colors", "on-brand", theme);
    p.control_on = token_in(doc, "colors", "control-on", theme);
    p.control_on_top = token_in(doc, "gradients", "control-on-top", theme);
    p.control_on_bottom = token_in(doc, "gradients", "control-on-bottom", theme);
    p.control_on_hollow_bottom = token_in(doc, "gradients", "control-on-hollow-bottom", theme);
    p.on_control = token_in(doc, "colors", "on-control", theme);
    p.on_edge = token_in(doc, "colors", "on-edge", theme);
    p.track_edge = token_in(doc, "colors", "track-edge", theme);
    p.brand_ink = token_in(doc, "colors", "brand-ink", theme);
    p.screen_ink = token_in(doc, "colors", "screen-ink", theme);
    p.focus = token_in(doc, "colors", "focus-ring", theme);
    p.info = token_in(doc, "colors", "info", theme);
    p.info_soft = token_in(doc, "colors", "info-soft", theme);
    p.info_soft_top = token_in(doc, "gradients", "info-soft-top", theme);
    p.info_soft_bottom = token_in(doc, "gradients", "info-soft-bottom", theme);
    p.danger = token_in(doc, "colors", "danger", theme);
    p.danger_soft = token_in(doc, "colors", "danger-soft", theme);
    p.danger_soft_top = token_in(doc, "gradients", "danger-soft-top", theme);
    p.danger_soft_bottom = token_in(doc, "gradients", "danger-soft-bottom", theme);
    p.danger_soft_hover = token_in(doc, "colors", "danger-soft-hover", theme);
    p.danger_soft_hover_top = token_in(doc, "gradients", "danger-soft-hover-top", theme);
    p.danger_soft_hover_bottom = token_in(doc, "gradients", "danger-soft-hover-bottom", theme);
    p.success = token_in(doc, "colors", "success", theme);
    p.success_soft = token_in(doc, "colors", "success-soft", theme);
    p.success_soft_top = token_in(doc, "gradients", "success-soft-top", theme);
    p.success_soft_bottom = token_in(doc, "gradients", "success-soft-bottom", theme);
    p.success_soft_hover = token_in(doc, "colors", "success-soft-hover", theme);
    p.success_soft_hover_top = token_in(doc, "gradients", "success-soft-hover-top", theme);
    p.success_soft_hover_bottom = token_in(doc, "gradients", "success-soft-hover-bottom", theme);
    p.gauge_edge = token_in(doc, "colors", "gauge-edge", theme);
    // Unlike the other top and bottom pairs, the trough and water ones are looked up in "colors",
    // not "gradients".
    p.trough_top = token_in(doc, "colors", "trough-top", theme);
    p.trough_bottom = token_in(doc, "colors", "trough-bottom", theme);
    p.water_top = token_in(doc, "colors", "water-top", theme);
    p.water_bottom = token_in(doc, "colors", "water-bottom", theme);
    p.gauge_halo = token_in(doc, "colors", "gauge-halo", theme);
    return p;
}

Palette Palette::read(std::string_view theme) { return read_in(tokens(), theme); }

// The names must match the theme keys in the document and the literals in palette().
std::string_view theme_name(ThemeKind kind) { return kind == ThemeKind::Pearl ? "pearl" : "graphite"; }

// A theme is read only when first asked for, so a fault in one theme's entries shows up at that
// moment, not at startup.
const Palette& palette(ThemeKind kind) {
    // Function statics: the first caller fills one, a concurrent caller waits, later reads
    // take no lock.
    if (kind == ThemeKind::Pearl) {
        static const Palette pearl = Palette::read("pearl");
        return pearl;
    }
    static const Palette graphite = Palette::read("graphite");
    return graphite;
}

// Packs red in the lowest byte and alpha in the highest, with straight alpha as ImGui expects.
// {128, 0, 0, 128} becomes 0x800000FF.
std::uint32_t to_u32(Color c) {
    if (c.a == 255) return c.r | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | 0xFF000000u;
    // Also keeps the division below from dividing by zero.
    if (c.a == 0) return 0;
    // Precision lost in premultiplying does not come back: at alpha 1 a channel of 200 was stored
    // as 1 and returns as 255.
    const float inv = 255.0f / float(c.a);
    auto straight = [inv](std::uint8_t v) -> std::uint32_t {
        // The cap matters for a Color whose channel exceeds its alpha: 200 at alpha 100 would give
        // 510 and spill into the next channel's bits.
        return std::min<std::uint32_t>(255, std::uint32_t(float(v) * inv + 0.5f));
    };
    return straight(c.r) | straight(c.g) << 8 | straight(c.b) << 16 | std::uint32_t(c.a) << 24;
}

}  // namespace cw::app::ui::theme
