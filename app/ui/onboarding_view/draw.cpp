// The first-run page's drawing: the window over everything, the header, the step's card in its
// scroll area and the footer.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/page.h"
#include "app/ui/onboarding_view/onboarding_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"

namespace cw::app::ui::onboarding_view {
namespace {

constexpr float kTitleSize = 22, kSpinner = 16;

// Held at zero because ImGui's free width turns negative once the cursor is past the right edge,
// and the callers do arithmetic on it.
float avail() { return std::max(ImGui::GetContentRegionAvail().x, 0.0f); }

std::string filled(std::string_view lang, std::string_view key, std::string_view arg) {
    return i18n::fill(i18n::t_in(lang, key), std::array<std::string_view, 1>{arg});
}

// Ends the current window's available width `width` right of the cursor while it lives: the
// kit's fields fill the available width.
class Narrowed {
public:
    // ImGui takes the free width from ContentRegionRect, or from WorkRect inside tables and
    // columns, so both right edges move together. A negative `width` counts as zero.
    explicit Narrowed(float width) : w_(ImGui::GetCurrentWindow()), content_(w_->ContentRegionRect.Max.x), work_(w_->WorkRect.Max.x) {
        w_->ContentRegionRect.Max.x = w_->WorkRect.Max.x = w_->DC.CursorPos.x + std::max(width, 0.0f);
    }
    // Puts both edges back on the window saved at construction, whichever window is current by
    // then.
    ~Narrowed() {
        w_->ContentRegionRect.Max.x = content_;
        w_->WorkRect.Max.x = work_;
    }
    // Not copyable: a second object would put the edges back once more, at a moment nobody
    // expects.
    Narrowed(const Narrowed&) = delete;
    Narrowed& operator=(const Narrowed&) = delete;

private:
    ImGuiWindow* w_;
    float content_, work_;
};

// The raised card around the step: at least `height` high, taller when its rows need it. The
// rows are drawn first on the upper channel, then the card under them.
void card(float height, const std::function<void()>& body) {
    // The card's height is known only after its rows are laid out, yet it must lie beneath them,
    // hence the two channels. ImGui's draw list cannot nest such splits, so `body` must not split
    // this window's channels itself.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    const theme::Palette& p = theme::current_palette();
    // Corner and width are taken now, before `body` moves the cursor and the right edge is pulled
    // in.
    const ImVec2 min = window->DC.CursorPos;
    const float width = avail();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    float rows = 0;
    {
        const float content_right = window->ContentRegionRect.Max.x, work_right = window->WorkRect.Max.x;
        // Only the right edge needs moving; the left inset comes from the cursor, which the group
        // keeps as the start of its rows.
        window->ContentRegionRect.Max.x = window->WorkRect.Max.x = min.x + width - kCardInset;
        ImGui::SetCursorScreenPos(min + ImVec2(kCardInset, kCardInset));
        ImGui::BeginGroup();
        body();
        ImGui::EndGroup();
        // After EndGroup the last item is the group itself, so its size is the height of all the
        // rows together.
        rows = ImGui::GetItemRectSize().y;
        window->ContentRegionRect.Max.x = content_right;
        window->WorkRect.Max.x = work_right;
    }
    // Rows 200 high need 200 + 2 * 18 = 236, so a `height` of 226 gives way and the card is 236
    // high.
    const ImVec2 max = min + ImVec2(width, std::max(height, rows + 2 * kCardInset));
    // Channel 0 is merged beneath channel 1, which puts the card under rows that were drawn
    // earlier.
    dl->ChannelsSetCurrent(0);
    widgets::raised_card(
        dl, p, min, max,
        {.radius = kCardRadius, .top = p.raised_top, .bottom = p.raised_bottom, .shade = p.shade, .overhang = 24});
    dl->ChannelsMerge();
    // The rows moved the cursor. Going back to the corner and placing one item of the card's full
    // size makes the layout and the scroll area count the bottom inset too.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(max - min);
}

// Three quarters of a ring turning once a second on the kit's clock.
void spinner(ImDrawList* dl, ImVec2 min, theme::Color ink) {
    // 16 * 0.5 - 1.5 = 6.5: with the stroke 2 wide the ring reaches 7.5 from the centre and stays
    // inside its 16-wide box.
    const float r = kSpinner * 0.5f - 1.5f;
    const ImVec2 c = min + ImVec2(kSpinner * 0.5f, kSpinner * 0.5f);
    // Only the fraction of the second matters: at 2.25 the arc starts a quarter of the way round.
    const float start = float(std::fmod(kit::now(), 1.0) * 2 * std::numbers::pi);
    dl->PathArcTo(c, r, start, start + float(1.5 * std::numbers::pi), 24);
    dl->PathStroke(theme::to_u32(ink), 0, 2);
    // Each drawn frame asks for another, so the ring turns without any input, and the requests end
    // once it is no longer drawn.
    kit::request_repaint(1.0 / 30);
}

}  // namespace

std::string cell_label(const ProviderSpec& spec, std::string_view lang) {
    // Tested before the key need, so the custom entry keeps its translated label whatever that
    // need is.
    if (spec.id == "openai_compatible") return std::string(i18n::t_in(lang, "Onboarding.CustomProvider"));
    if (spec.key_need == providers::catalog::KeyNeed::Keyless)
        return fmt::format("{} · {}", spec.name, i18n::t_in(lang, "Onboarding.Local"));
    return std::string(spec.name);
}

void wrapped(std::string_view said, theme::Color colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // At least 1, so the wrapping below never gets a zero width.
    const float width = std::max(avail(), 1.0f);
    if (said.empty()) {
        ImGui::Dummy(ImVec2(width, 18));
        return;
    }
    // The rows go straight to the draw list, which leaves the layout untouched; the Dummy at the
    // end claims their space.
    const ImVec2 at = window->DC.CursorPos;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const std::vector<std::string> rows = text::wrap(font, 13, said, width, 0);
    // One probe text sets the height for every row, so the spacing does not depend on the letters
    // a row holds.
    const float h = text::measure(font, 13, "Ag").y;
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(window->DrawList, font, 13, ImVec2(at.x, at.y + float(i) * h), theme::to_u32(colour), rows[i]);
    // With rows 15 high, one row still takes 18 and two take 30.
    ImGui::Dummy(ImVec2(width, std::max(18.0f, h * float(std::max<std::size_t>(rows.size(), 1)))));
}

std::optional<Action> OnboardingView::show(const Repaint& wake, std::string_view lang) {
    // The ground, and the page's own window over the whole viewport, which takes every click
    // no control takes.
    const page::Page pg = page::begin("onboarding");
    const ImVec2 o = pg.origin, size = pg.size;
    ImDrawList* dl = pg.draw;
    const theme::Palette& p = theme::current_palette();
    std::optional<Action> result;

    // The footer's parts first: the listing text's height decides the footer row's.
    const std::string_view skip_label = i18n::t_in(lang, "Onboarding.Skip");
    static constexpr std::array<std::string_view, 3> kPrimary{"Onboarding.Continue", "Onboarding.Save", "Onboarding.Finish"};
    // The clamp keeps the index inside the array should `step` ever leave 0 to 2.
    const std::string_view primary_label = i18n::t_in(lang, kPrimary[std::size_t(std::clamp(step, 0, 2))]);
    const float skip_w = widgets::button_width(skip_label, kButtonMin);
    const float primary_w = widgets::button_width(primary_label, kButtonMin);
    // The page's width depends on the window's width alone, so this first call can pass a zero
    // body. The width is needed to wrap the listing text, whose height the real layout below needs
    // in turn.
    const float page_w = layout(size.x, size.y, 0, kButtonHeight).width;
    const bool listing = step == 1 && save_pending;
    std::vector<std::string> listing_rows;
    float footer_h = kButtonHeight;
    ImFont* regular = fonts::font_of(fonts::Family::Proportional);
    const float row_h = text::measure(regular, 13, "Ag").y;
    if (listing) {
        // The 40 is the spinner (16), the gap after it (8), the gap between the buttons (8) and 8
        // left before them. A page 640 wide with two buttons of 110 leaves 380 for the text.
        const float wrap = std::max(40.0f, page_w - skip_w - primary_w - 40);
        listing_rows = text::wrap(regular, 13, i18n::t_in(lang, "Onboarding.ListingModels"), wrap, 0);
        footer_h = std::max(kButtonHeight, row_h * float(std::max<std::size_t>(listing_rows.size(), 1)));
    }
    // The same estimate goes to the card below, so in a tall enough window the scroll area is
    // exactly as high as the card's minimum.
    const Layout l = layout(size.x, size.y, body_estimate(), footer_h);
    const float left = o.x + l.left, right = left + l.width;

    // The header.
    ImFont* display = fonts::font_of(fonts::Family::Display);
    const std::string_view title = i18n::t_in(lang, "Onboarding.Title");
    const float band_top = o.y + kMargin;
    text::draw(dl, display, kTitleSize,
               ImVec2(left, std::round(band_top + (kHeaderBand - text::measure(display, kTitleSize, title).y) * 0.5f)),
               theme::to_u32(p.text), title);
    const std::string counter = filled(lang, "Onboarding.Step", std::to_string(step + 1));
    const ImVec2 counter_size = text::measure(regular, 13, counter);
    text::draw(dl, regular, 13, ImVec2(right - counter_size.x, std::round(band_top + (kHeaderBand - counter_size.y) * 0.5f)),
               theme::to_u32(p.muted), counter);

    // The body, in its scroll area between the header and the footer.
    if (l.body_height >= 1) {
        page::begin_body("onboarding-scroll", ImVec2(left, o.y + l.body_top), l.width, l.body_height, kGap);
        // The lambda runs inside this call, so capturing locals by reference holds. Of the three
        // steps only the examples give an action directly; the others change the page's state.
        card(body_estimate(), [&] {
            if (step == 0) choose_step(lang);
            else if (step == 1) key_step(wake, lang);
            else if (auto text = examples_step(lang)) result = Action{Action::Example{std::move(*text)}};
        });
        page::end_body();
    }

    // The footer.
    const float footer_y = o.y + l.footer_top;
    // A footer grown to 45 by three rows of text puts the 34-high buttons round(5.5) = 6 below its
    // top.
    const float button_y = footer_y + std::round((footer_h - kButtonHeight) * 0.5f);
    if (listing) {
        const float text_top = footer_y + std::round((footer_h - row_h * float(std::max<std::size_t>(listing_rows.size(), 1))) * 0.5f);
        spinner(dl, ImVec2(left, std::round(footer_y + (footer_h - kSpinner) * 0.5f)), p.muted);
        for (std::size_t i = 0; i < listing_rows.size(); ++i)
            text::draw(dl, regular, 13, ImVec2(left + kSpinner + 8, text_top + float(i) * row_h), theme::to_u32(p.muted),
                       listing_rows[i]);
    }
    ImGui::SetCursorScreenPos(ImVec2(right - skip_w - kGap - primary_w, button_y));
    // While Save waits for the models the main button is off, so the wait cannot be started twice.
    // Skip stays on as the way out.
    ImGui::BeginDisabled(listing);
    const bool primary_clicked = widgets::button(primary_label, widgets::Kind::Main, kButtonMin).clicked;
    ImGui::EndDisabled();
    ImGui::SetCursorScreenPos(ImVec2(right - skip_w, button_y));
    const bool skip_clicked = widgets::button(skip_label, widgets::Kind::Plain, kButtonMin).clicked;
    // The window is closed before the clicks are applied: primary() may change `step`, and this
    // frame was laid out for the old one.
    ImGui::End();

    // At most one action leaves the page: a clicked example comes before the main button, and Skip
    // overrides both.
    if (primary_clicked && !result) result = primary(wake);
    if (skip_clicked) result = Action{Action::Done{}};
    return result;
}

void OnboardingView::choose_step(std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    page::section(i18n::t_in(lang, "Onboarding.ChooseProvider"));
    if (!imported.empty()) {
        std::string names;
        // Ids the catalogue does not know are left out of the joined names.
        for (const std::string& id : imported)
            if (const ProviderSpec* e = providers::catalog::find(id)) {
                if (!names.empty()) names += ", ";
                names += e->name;
            }
        wrapped(filled(lang, "Onboarding.Imported", names), p.success);
    }
    // The click is only noted here and applied after both lists are drawn, so the whole frame
    // highlights the same provider.
    const ProviderSpec* picked = nullptr;
    // The counter runs on through both lists, so no two buttons share an ImGui id even if their
    // labels are equal.
    int n = 0;
    for (const ProviderSpec* e : featured()) {
        ImGui::PushID(n++);
        const auto kind = e->id == provider->id ? widgets::Kind::Main : widgets::Kind::Plain;
        if (widgets::button(e->name, kind, avail()).clicked) picked = e;
        ImGui::PopID();
    }
    page::section(i18n::t_in(lang, "Onboarding.Others"));
    // The 16 is the two gaps between three cells: 604 of free width gives (604 - 16) / 3 = 196 a
    // cell.
    const float cell = std::max(1.0f, std::floor((avail() - 16) / 3));
    const std::vector<const ProviderSpec*> rest = others();
    ImVec2 row = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Cells stand at fixed places; a label wider than its cell is cut at the cell's edges.
        const ImVec2 at(row.x + float(i % 3) * (cell + kGap), row.y);
        ImGui::SetCursorScreenPos(at);
        ImGui::PushID(n++);
        const auto kind = rest[i]->id == provider->id ? widgets::Kind::Main : widgets::Kind::Plain;
        const ImRect clip(ImGui::GetCurrentWindow()->ClipRect);
        // Cuts sideways only: top and bottom stay the window's own, so the cell is still clipped
        // by the scroll area.
        ImGui::PushClipRect(ImVec2(std::max(at.x - 1, clip.Min.x), clip.Min.y),
                            ImVec2(std::min(at.x + cell + 1, clip.Max.x), clip.Max.y), true);
        if (widgets::button(cell_label(*rest[i], lang), kind, cell).clicked) picked = rest[i];
        ImGui::PopClipRect();
        ImGui::PopID();
        // A row ends at its third cell or at the last provider: with seven entries, after indexes
        // 2, 5 and 6.
        if (i % 3 == 2 || i + 1 == rest.size()) {
            row.y += kButtonHeight + kGap;
            // The cursor goes to the row's lower edge, without the gap, and the empty item makes
            // ImGui count that position in the content's height; moving the cursor alone does not.
            ImGui::SetCursorScreenPos(ImVec2(row.x, row.y - kGap));
            ImGui::Dummy(ImVec2(0, 0));
        }
    }
    if (picked) pick(*picked);
}

void OnboardingView::key_step(const Repaint& wake, std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    // `keyed` means a key is required. The custom server's key is optional, so it has wording of
    // its own.
    const bool keyed = takes_key();
    const bool server = provider->id == providers::catalog::kCustomId;
    page::section(i18n::t_in(lang, keyed    ? "Onboarding.KeySection"
                                            : server ? "Onboarding.KeySectionCustom"
                                                     : "Onboarding.KeySectionKeyless"));
    wrapped(filled(lang, keyed    ? "Onboarding.KeyFor"
                         : server ? "Onboarding.ServerFor"
                                  : "Onboarding.KeyForKeyless",
                   provider->name),
            p.text_secondary);
    if (server) {
        // The server's address over the row's width, the reason it cannot be used under it.
        ImGui::PushID("server");
        if (text_input::text_input(custom_url, provider->default_base_url).changed) key_edited();
        ImGui::PopID();
        // Judges the address as just edited. The key field comes further down, so an edit of the
        // key counts here from the next frame.
        if (auto said = providers::catalog::custom_refusal_in(lang, custom_url, key_text)) wrapped(*said, p.danger);
    }

    const std::string_view toggle = i18n::t_in(lang, key_shown ? "Settings.HideKey" : "Settings.ShowKey");
    const std::string_view test_label = i18n::t_in(lang, "Onboarding.Test");
    // The 16 is the two gaps: 604 of free width with two buttons of 110 leaves a field of 368. The
    // field never goes under 80, even if the buttons then run past the edge.
    const float field_w =
        std::max(80.0f, avail() - (widgets::button_width(toggle, kButtonMin) + widgets::button_width(test_label, kButtonMin) + 16));
    bool changed = false;
    {
        // Lives for this block only, so the two buttons after it see the full width again.
        Narrowed narrow(field_w);
        changed = text_input::secret_input(key_text,
                                           i18n::t_in(lang, server ? "Settings.KeyOptional" : "Onboarding.KeyHint"),
                                           key_shown)
                      .changed;
    }
    ImGui::SameLine(0, kGap);
    const bool toggled = widgets::button(toggle, widgets::Kind::Plain, kButtonMin).clicked;
    ImGui::SameLine(0, kGap);
    const bool tested = widgets::button(test_label, widgets::Kind::Plain, kButtonMin).clicked;
    // The edit must come before the test: key_edited() drops a running test, so in the other order
    // a test started in this frame would be cancelled at once.
    if (changed) key_edited();
    if (toggled) key_shown = !key_shown;
    if (tested) start_test(wake);

    // start_test() clears the old answer when a test begins, so the "testing" line shows in the
    // same frame as the click.
    if (answer) {
        const Verdict v = verdict_of(*answer, keyed);
        // Success fills in the number of listed models; a failure with its own reason is told in
        // the interface language; the rest use the verdict's fixed text.
        const std::string said = v.success ? filled(lang, v.key, std::to_string(answer->models))
                                 : v.why  ? v.why->in(i18n::language_of(lang))
                                          : std::string(i18n::t_in(lang, v.key));
        wrapped(said, v.success ? p.success : p.danger);
    } else if (test) {
        wrapped(i18n::t_in(lang, keyed ? "Onboarding.Testing" : "Onboarding.TestingKeyless"), p.muted);
    }
}

std::optional<std::string> OnboardingView::examples_step(std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    page::section(i18n::t_in(lang, "Onboarding.ExamplesSection"));
    wrapped(i18n::t_in(lang, "Onboarding.ExamplesNote"), p.text_secondary);
    std::optional<std::string> chosen;
    // Ids from 100 up, apart from the small numbers choose_step uses.
    int n = 100;
    for (std::string_view key : {"Onboarding.ExampleCut", "Onboarding.ExampleAudio", "Onboarding.ExampleSubtitles"}) {
        ImGui::PushID(n++);
        const std::string_view label = i18n::t_in(lang, key);
        // The translated label is itself the request, so the user sends exactly the words on the
        // button.
        if (widgets::button(label, widgets::Kind::Plain, avail()).clicked) chosen = std::string(label);
        ImGui::PopID();
    }
    return chosen;
}

}  // namespace cw::app::ui::onboarding_view
