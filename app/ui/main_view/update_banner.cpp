/*
 * Takes update answers into a banner state and draws that state as a strip with buttons. `receive`
 * filters and cleans an announcement before storing it; `height` gives the space that both the
 * caller's layout and `draw` use, so the two agree. `draw` only notes which button was clicked and
 * acts on it after the window has ended, since everything it paints refers to the stored
 * announcement. The settings hold the last check date and the ignored version, while "Later" lives
 * only in the banner.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/update_banner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/main_view/toast.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::update_banner {

namespace {

// A click on the strip must not lift it over the toast, hence `NoBringToFrontOnFocus`; `draw` sets
// the stacking itself.
constexpr ImGuiWindowFlags kStrip = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus;

// An outside text bounded and with its controls made visible.
std::string cleaned(std::string_view s, std::size_t max_chars) {
    // A UTF-8 character takes at most four bytes, so this first cut bounds the work without losing
    // characters that the second would keep: 64 characters allow 256 bytes.
    const std::string valid = utf8::lossy(utf8::cut_bytes(s, max_chars * 4));
    return text::shown(utf8::first_chars(valid, max_chars));
}

float notes_height(std::string_view notes, float wrap) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    return font->CalcTextSizeA(13, FLT_MAX, wrap, notes.data(), notes.data() + notes.size()).y;
}

}  // namespace

bool receive(UpdateBanner& banner, settings::Settings& settings, const update::CheckResult& answer,
             std::string_view today) {
    // Finding no release counts as a completed check and updates the date. Any other failure
    // leaves banner and settings untouched.
    if (!answer && answer.error().kind != update::Failure::Kind::NoRelease) return false;
    bool changed = false;
    if (settings.update_last_checked != today) {
        settings.update_last_checked = std::string(today);
        changed = true;
    }
    if (!answer) return changed;
    auto a = update::announcement(*answer, update::kVersion, settings.update_dismissed_version);
    // With nothing to announce, a banner already showing stays as it is; after "Later" new
    // announcements are dropped too, though the date above is still recorded.
    if (!a || banner.later) return changed;
    a->version = cleaned(a->version, kMaxVersion);
    if (a->notes) a->notes = cleaned(*a->notes, kMaxNotes);
    // The stored version is a cleaned one, so the new version is cleaned before this comparison. A
    // repeated answer for the same version keeps the notes unfolded; another version starts
    // folded.
    const bool same = banner.announcement && banner.announcement->version == a->version;
    banner.notes_open = same && banner.notes_open;
    banner.announcement = std::move(*a);
    return changed;
}

// A line break at either end is trimmed away and does not count. A single line of 120 characters
// is short, one of 121 is long.
bool long_notes(std::string_view notes) {
    const std::string_view t = utf8::trim(notes);
    return t.find('\n') != std::string_view::npos || utf8::count(t) >= 121;
}

// The result is a view into `notes`, which must outlive it. "Fixes\r\nMore" gives "Fixes".
std::string_view first_line(std::string_view notes) {
    std::string_view t = utf8::trim(notes);
    if (auto nl = t.find('\n'); nl != std::string_view::npos) t = t.substr(0, nl);
    if (t.ends_with('\r')) t.remove_suffix(1);
    return utf8::trim(t);
}

// The 40 is the card's margin of 20 on each side and the 36 its padding of 18 on each side, so a
// width of 800 gives 724. The floor of 1 matters because ImGui takes a wrap width of 0 as no
// wrapping.
float notes_wrap(float width) { return std::max(std::max(width - 40, 0.0f) - 36, 1.0f); }

float height_for(const UpdateBanner& banner, float laid_out) {
    if (!banner.announcement) return 0;
    const auto& notes = banner.announcement->notes;
    if (!banner.notes_open || !notes || !long_notes(*notes)) return kHeight;
    // The 98 adds up what `draw` places around the notes: 20 above the card, 18 of padding, the
    // row of 34, a gap of 8 and 18 of padding below. Notes 52.3 high give 53 + 98 = 151; notes 400
    // high give 140 + 98 = 238.
    return std::ceil(std::min(laid_out, kMaxNotesHeight)) + 98;
}

float height(const UpdateBanner& banner, float width) {
    if (!banner.announcement) return 0;
    const auto& notes = banner.announcement->notes;
    // The same test as in `height_for` comes first so that the notes are measured only when they
    // are unfolded.
    if (!banner.notes_open || !notes || !long_notes(*notes)) return kHeight;
    return height_for(banner, notes_height(*notes, notes_wrap(width)));
}

std::optional<std::string> link_to_open(const update::Announcement& a) {
    if (!a.link) return std::nullopt;
    auto address = update::on_lumadrift(*a.link);
    // The https test is made on the normalised address, the one that is returned and opened.
    if (!address || !address->starts_with("https://")) return std::nullopt;
    return address;
}

Outcome draw(UpdateBanner& banner, settings::Settings& settings, ThemeKind kind, ImVec2 top_left, float width,
             const LinkOpener& open_link) {
    Outcome out;
    if (!banner.announcement) return out;
    // This reference dies when the announcement is reset, so nothing may use `a` after the resets
    // at the end.
    const update::Announcement& a = *banner.announcement;
    const std::string& lang = settings.language;
    auto t = [&lang](std::string_view key) { return i18n::t_in(lang, key); };
    const theme::Palette& p = theme::palette(kind);
    const float h = height(banner, width);
    const bool long_ = a.notes && long_notes(*a.notes);

    ImGui::SetNextWindowPos(top_left);
    ImGui::SetNextWindowSize(ImVec2(width, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##update-banner", nullptr, kStrip);
    ImGui::PopStyleVar(2);
    // Over the main window, under the toast and any modal card.
    if (!kit::modal_open()) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        // Raising the strip has just put it over a toast drawn earlier in the frame; this restores
        // the toast. A toast drawn later raises itself.
        toast::keep_above();
    }
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(top_left, top_left + ImVec2(width, h), theme::to_u32(p.ground_top));
    const ImVec2 card_min = top_left + ImVec2(20, 20), card_max = top_left + ImVec2(std::max(width - 20, 20.0f), h);
    widgets::raised_card(painter, p, card_min, card_max, {.radius = 20, .top = p.surface_top, .bottom = p.surface_bottom});

    const ImVec2 row_min = card_min + ImVec2(18, 18);
    const float row_right = card_max.x - 18;
    const float row_mid = row_min.y + 17;

    // The buttons, right to left.
    struct Button {
        std::string_view label;
        widgets::Kind kind;
        int what;  // 0 see, 1 ignore, 2 later, 3 notes
    };
    std::vector<Button> buttons;
    if (a.link) buttons.push_back({t("Update.See"), widgets::Kind::Main, 0});
    buttons.push_back({t("Update.Ignore"), widgets::Kind::Plain, 1});
    buttons.push_back({t("Update.Later"), widgets::Kind::Plain, 2});
    if (long_) buttons.push_back({t(banner.notes_open ? "Update.HideNotes" : "Update.ShowNotes"), widgets::Kind::Plain, 3});
    float x = row_right;
    int clicked = -1;
    for (const Button& b : buttons) {
        x -= widgets::button_width(b.label, 0);
        ImGui::SetCursorScreenPos(ImVec2(x, row_min.y));
        if (widgets::button(b.label, b.kind, 0).clicked) clicked = b.what;
        x -= 8;
    }
    // The loop leaves `x` one gap too far left. With a right edge of 762 and widths of 80 and 70,
    // the buttons start at 682 and 604, `x` ends at 596, and this gives back 604.
    const float buttons_left = x + 8;

    // The dot and the title.
    painter->AddCircleFilled(ImVec2(row_min.x + 4, row_mid), 4, theme::to_u32(p.accent));
    const std::string title = i18n::fill(t("Update.Available"), std::array<std::string_view, 1>{a.version});
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const ImVec2 title_size = text::measure(strong, 14, title);
    const ImVec2 title_at(row_min.x + 18, std::round(row_mid - title_size.y * 0.5f));
    // In a narrow window the buttons can reach past the row's start; the `max` keeps the clip
    // rectangle from turning inside out.
    painter->PushClipRect(row_min, ImVec2(std::max(buttons_left - 8, row_min.x), row_min.y + 34), true);
    text::draw(painter, strong, 14, title_at, theme::to_u32(p.text), title);
    painter->PopClipRect();
    const ImRect title_rect(title_at, title_at + title_size);
    const ImGuiID title_id = kit::id_of("update-banner-title");
    ImGui::SetCursorScreenPos(title_at);
    ImGui::ItemSize(title_rect);
    if (ImGui::ItemAdd(title_rect, title_id)) (void)ImGui::ItemHoverable(title_rect, title_id);
    access::report({access::Role::Label, title});

    ImFont* prop = fonts::font_of(fonts::Family::Proportional);
    if (!banner.notes_open && a.notes) {
        const float left = title_at.x + title_size.x + 14;
        const float room = buttons_left - 8 - left;
        // A line wider than the room ends in "…" rather than under the buttons.
        const std::vector<std::string> rows = text::wrap(prop, 13, first_line(*a.notes), room, 1);
        const std::string_view line = rows.empty() ? std::string_view() : std::string_view(rows.front());
        if (room > 24 && !line.empty()) {
            const ImVec2 sz = text::measure(prop, 13, line);
            painter->PushClipRect(ImVec2(left, row_min.y), ImVec2(left + room, row_min.y + 34), true);
            text::draw(painter, prop, 13, ImVec2(left, std::round(row_mid - sz.y * 0.5f)), theme::to_u32(p.text_secondary),
                       line);
            painter->PopClipRect();
        }
    }
    if (banner.notes_open && long_) {
        const float wrap = notes_wrap(width);
        // The cap and rounding must match `height_for`, or the notes would not fit the strip;
        // taller notes scroll inside the child.
        const float nh = std::ceil(std::min(notes_height(*a.notes, wrap), kMaxNotesHeight));
        ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_min.y + 34 + 8));
        // ImGui reads a child height of 0 as all the remaining space, hence the floor of 1.
        ImGui::BeginChild("##update-notes", ImVec2(wrap, std::max(nh, 1.0f)), false);
        ImGui::PushFont(prop);
        // Scales the font to 13 points, the size at which `notes_height` measured the text.
        ImGui::SetWindowFontScale(13 / prop->FontSize);
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_u32(p.text_secondary));
        text::wrapped(*a.notes);
        ImGui::PopStyleColor();
        ImGui::SetWindowFontScale(1);
        ImGui::PopFont();
        ImGui::EndChild();
    }
    ImGui::End();

    switch (clicked) {
    case 0:
        // An empty `open_link` would throw when called, so it is tested along with the address.
        if (auto address = link_to_open(a); address && open_link) open_link(*address);
        break;
    case 1:
        // The version is copied before the reset, which destroys the announcement it comes from.
        settings.update_dismissed_version = a.version;
        banner.announcement.reset();
        out.settings_changed = true;
        break;
    case 2:
        banner.later = true;
        banner.announcement.reset();
        break;
    case 3: banner.notes_open = !banner.notes_open; break;
    default: break;
    }
    // The click changed the state after this frame was drawn, so another frame is needed to show
    // it.
    if (clicked >= 0) kit::request_repaint(0);
    return out;
}

}  // namespace cw::app::ui::update_banner
