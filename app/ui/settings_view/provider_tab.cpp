// The settings' AI provider tab: the provider row, the key row (or the Ollama address row),
// the model picker, the per-provider model memory and the request Fetch and Test send.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <array>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/dropdown.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::settings_view {
namespace {

namespace catalog = providers::catalog;

constexpr float kGap = 8;
constexpr float kButtonMin = 90;
constexpr float kFieldMin = 80;
constexpr float kRowHeight = 34;

// Makes the current window's available width end `width` right of the cursor while it lives:
// the kit's fields fill the available width.
class WidthLimit {
public:
    // Both right edges are saved and moved together, so that a field measuring itself against
    // either one gets the same limit. A negative width counts as zero, which puts the edge at the
    // cursor and not left of it.
    explicit WidthLimit(float width) : w_(ImGui::GetCurrentWindow()) {
        content_ = w_->ContentRegionRect.Max.x;
        work_ = w_->WorkRect.Max.x;
        const float right = w_->DC.CursorPos.x + std::max(width, 0.0f);
        w_->ContentRegionRect.Max.x = right;
        w_->WorkRect.Max.x = right;
    }
    ~WidthLimit() {
        w_->ContentRegionRect.Max.x = content_;
        w_->WorkRect.Max.x = work_;
    }
    // A copy would put the edges back a second time when it is destroyed, perhaps after another
    // limit has been set on the same window.
    WidthLimit(const WidthLimit&) = delete;
    WidthLimit& operator=(const WidthLimit&) = delete;

private:
    ImGuiWindow* w_;
    float content_ = 0, work_ = 0;
};

// The sixteen names in catalogue order.
const std::vector<std::string_view>& provider_names() {
    // Built on the first call and kept, so the dropdown gets the same list each frame. The
    // elements are views, so the text has to stay where the catalogue holds it.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const auto& e : catalog::entries()) n.push_back(e.name);
        return n;
    }();
    return names;
}

// Gives the row for the dropdown, whose names are in the same catalogue order. Specs are matched
// by id and not by address; one that is not in the catalogue selects row 0.
std::size_t index_of(const ProviderSpec& spec) {
    const auto all = catalog::entries();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == spec.id) return i;
    return 0;
}

// A plain line of text in a 34-high row, centred vertically.
void row_text(std::string_view said) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The position is taken before Dummy moves the cursor on. Text 16 high then starts 9 below it,
    // (34 - 16) / 2, rounded to a whole pixel.
    const ImVec2 at = window->DC.CursorPos;
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 0.0f), 34));
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float h = text::measure(font, 14, said).y;
    text::draw(window->DrawList, font, 14, ImVec2(at.x, std::round(at.y + (34 - h) * 0.5f)),
               theme::to_u32(theme::current_palette().text), said);
}

}  // namespace

// BearerIfGiven counts too: its key is optional, but there is still a field to show, a stored key
// to read and a key to send.
bool takes_key(const ProviderSpec& spec) {
    using catalog::Auth;
    return spec.auth == Auth::BearerRequired || spec.auth == Auth::BearerIfGiven || spec.auth == Auth::XApiKey ||
           spec.auth == Auth::XGoogApiKey;
}

bool names_server(const ProviderSpec& spec) { return spec.id == catalog::kCustomId; }

// A remembered model of nothing but spaces counts as none and gives way to the default. A spec
// without a default yields an empty string, so callers have to cope with having no model.
std::string model_for(const ProviderSpec& spec, const std::map<std::string, std::string>& models) {
    if (auto it = models.find(std::string(spec.id)); it != models.end() && !utf8::trim(it->second).empty())
        return it->second;
    return spec.default_model ? std::string(*spec.default_model) : std::string();
}

std::optional<Endpoint> request_for(const ProviderSpec& spec, std::string_view ollama_url, std::string_view custom_url,
                                    std::string_view key_text, const std::optional<std::string>& base_override) {
    // Holds a value even when the field is empty, so user_address is given an empty address and
    // not a missing one.
    const std::optional<std::string> typed{std::string(custom_url)};
    Result<std::string, catalog::BaseUrlError> base =
        base_override && spec.base_url_rule != catalog::BaseUrlRule::OllamaSetting
            ? Result<std::string, catalog::BaseUrlError>(*base_override)
            : spec.base_url(ollama_url, catalog::user_address(spec, typed));
    if (!base) return std::nullopt;
    std::optional<ApiKey> key;
    // Text left in the field is ignored for a provider that takes no key, and a blank key stays
    // nullopt so that no empty key is sent.
    if (takes_key(spec))
        if (std::string_view k = utf8::trim(key_text); !k.empty()) key.emplace(k);
    // Tested on the final base, after the override was chosen, so an overridden address is held to
    // the same rule. It has to come before the return, which moves the base away.
    if (key && catalog::key_in_clear(*base)) return std::nullopt;
    return Endpoint{std::move(base.value()), std::move(key), spec};
}

void SettingsView::remember_model() {
    // Blank text erases the entry, which lets model_for() fall back to the default the next time.
    // The field itself keeps the text as typed.
    const std::string_view trimmed = utf8::trim(model);
    if (trimmed.empty()) models.erase(std::string(provider->id));
    else models[std::string(provider->id)] = std::string(trimmed);
}

std::optional<Endpoint> SettingsView::request() const {
    return request_for(*provider, ollama_url, custom_url, key_text, base_override);
}

float SettingsView::provider_card_height(std::string_view lang, float width) const {
    if (!names_server(*provider)) return kProviderCardHeight;
    // The address row and its gap add 34 + 8 = 42. A refusal adds its wrapped rows and one more
    // gap, so the card changes height while the user types.
    float h = kProviderCardHeight + kRowHeight + kGap;
    if (auto said = catalog::custom_refusal_in(lang, custom_url, key_text)) {
        ImFont* font = fonts::font_of(fonts::Family::Proportional);
        const float inner = std::max(width - 2 * kCardInset, 1.0f);
        const std::size_t rows = std::max<std::size_t>(text::wrap(font, 13, *said, inner, 0).size(), 1);
        h += float(rows) * text::measure(font, 13, "Ag").y + kGap;
    }
    return h;
}

void SettingsView::switch_provider(const Repaint& wake, const ProviderSpec& to) {
    // Has to run while `provider` is still the old one, or the model would be filed under the new
    // provider.
    remember_model();
    // Only a typed key is parked; one that came from the store can be read again. A field the user
    // emptied is parked as well, because save() passes it on as a change to no key.
    if (key_edited) {
        std::string& parked = parked_keys[provider->id];
        // Wiped before it is overwritten, since assigning to a string may free or partly reuse the
        // old buffer and leave the old key's characters in memory.
        secret_text::wipe(parked);
        parked = key_text;
    }
    secret_text::wipe(key_text);
    key_shown = key_edited = false;
    provider = &to;
    model = model_for(to, models);
    picker.reset();
    // A parked key comes back marked as edited, so save() still writes it and no stored key
    // replaces it. The parked copy is wiped before it is erased, because erase merely frees it.
    if (auto it = parked_keys.find(to.id); it != parked_keys.end()) {
        key_text = it->second;
        secret_text::wipe(it->second);
        parked_keys.erase(it);
        key_edited = true;
        key_read.reset();
    } else {
        read_key(wake);
    }
}

void SettingsView::provider_rows(const Repaint& wake, std::string_view lang) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));

    // The provider.
    const std::string_view provider_label = i18n::t_in(lang, "Settings.ProviderLabel");
    model_picker::row_label(provider_label, kLabelWidth);
    ImGui::SameLine(0, kGap);
    if (auto picked = dropdown::dropdown(provider_label, index_of(*provider), provider_names(),
                                         std::max(ImGui::GetContentRegionAvail().x, 0.0f))) {
        // Picking the current provider again does nothing; a switch would throw away the key
        // field's state and read the key again.
        const ProviderSpec& to = catalog::entries()[*picked];
        if (to.id != provider->id) switch_provider(wake, to);
    }

    // The custom server's address, with the reason it cannot be used under it.
    if (names_server(*provider)) {
        // Each row has its own ID scope, so that the fields keep separate ImGui state even where
        // their labels are alike.
        ImGui::PushID(3);
        const std::string_view label = i18n::t_in(lang, "Settings.BaseUrl");
        model_picker::row_label(label, kLabelWidth);
        ImGui::SameLine(0, kGap);
        if (text_input::text_input(custom_url, provider->default_base_url).changed) notice.reset();
        if (auto said = catalog::custom_refusal_in(lang, custom_url, key_text)) {
            // Moves the reason right by the label column and its gap, so that it starts under the
            // field and not under the label.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + kGap);
            line(*said, theme::current_palette().danger);
        }
        ImGui::PopID();
    }

    // The key, or the local server's address.
    ImGui::PushID(1);
    if (provider->base_url_rule == catalog::BaseUrlRule::OllamaSetting) {
        const std::string_view label = i18n::t_in(lang, "Settings.OllamaUrl");
        model_picker::row_label(label, kLabelWidth);
        ImGui::SameLine(0, kGap);
        if (text_input::text_input(ollama_url, label).changed) notice.reset();
    } else {
        const std::string_view label = i18n::t_in(lang, "Settings.ApiKey");
        model_picker::row_label(label, kLabelWidth);
        ImGui::SameLine(0, kGap);
        if (takes_key(*provider)) {
            const std::string_view toggle = i18n::t_in(lang, key_shown ? "Settings.HideKey" : "Settings.ShowKey");
            const float button_w = widgets::button_width(toggle, kButtonMin);
            // With 400 available and a 90 wide button the field gets 400 - 90 - 8 = 302. With 150
            // it would get 52, so the minimum of 80 applies and the row runs past the edge.
            const float field_w = std::max(ImGui::GetContentRegionAvail().x - button_w - kGap, kFieldMin);
            const std::string_view hint =
                provider->auth == catalog::Auth::BearerIfGiven ? i18n::t_in(lang, "Settings.KeyOptional") : label;
            bool changed = false;
            {
                // The limit ends with this block, before the button is placed, so that the rest of
                // the row sees the window's real right edge again.
                WidthLimit limit(field_w);
                changed = text_input::secret_input(key_text, hint, key_shown).changed;
            }
            if (changed) {
                // Typed text is never replaced by a stored key that arrives later.
                key_edited = true;
                key_read.reset();
            }
            ImGui::SameLine(0, kGap);
            // The label was chosen above from the old state, so the button's new wording appears
            // on the next frame.
            if (widgets::button(toggle, widgets::Kind::Plain, kButtonMin).clicked) key_shown = !key_shown;
        } else {
            row_text(i18n::t_in(lang, "Settings.NoKeyNeeded"));
        }
    }
    ImGui::PopID();

    // The model.
    ImGui::PushID(2);
    // The request is built when the picker calls this, from the fields as they are at that moment,
    // and is nullopt when the address or the key is refused.
    picker.show(lang, model, kLabelWidth, [this] { return request(); });
    ImGui::PopID();
    ImGui::PopStyleVar();
}

}  // namespace cw::app::ui::settings_view
