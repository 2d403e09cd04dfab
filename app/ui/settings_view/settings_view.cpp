/*
 * Runs the settings page: it holds the edited form, draws it every frame and hands the caller at
 * most one Action per frame to carry out. reload() fills the form from stored settings, save()
 * checks it and turns it into Action::Save, and close() drops it while keeping the background
 * work. show() first takes in answers from background jobs, then lays out and draws the page, and
 * draws the questions last. Keys typed for several providers wait in parked_keys until save(), and
 * are wiped wherever the form lets go of them. A reimport runs on its own thread and is polled
 * through a channel.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/settings_view.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/kit/page.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/settings_view/general_tab.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/segmented.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "core/legacy.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"
#include "core/whisper/models.h"

namespace cw::app::ui::settings_view {
namespace {

namespace catalog = providers::catalog;

constexpr const char* kTarget = "Clipwright::ui::settings_view";
constexpr float kFooterGap = 12, kFooterMargin = 20, kButtonMin = 90;
constexpr float kNoticeSize = 13, kTitleSize = 22;

std::string_view tab_key(Tab t) {
    switch (t) {
        case Tab::General: return "Settings.TabGeneral";
        case Tab::Provider: return "Settings.TabProvider";
        case Tab::Transcription: return "Settings.TabTranscription";
        case Tab::About: return "Settings.TabAbout";
    }
    return "Settings.TabGeneral";
}

// Text in [left, right] on up to two rows centred on `centre_y` (a notice that names its reason
// and the way out is longer than a line), clipped to that span.
void clipped_text(ImDrawList* dl, ImFont* font, float size, float left, float right, float centre_y, theme::Color ink,
                  std::string_view said) {
    // The width is kept at 1 or more, so that a footer with no room left still gives the wrapping
    // a valid span.
    const std::vector<std::string> rows = text::wrap(font, size, said, std::max(right - left, 1.0f), 2);
    const float h = text::measure(font, size, "M").y;
    // Two rows of 16 centred on 100 start at 84, and a single row starts at 92.
    float y = std::round(centre_y - h * float(rows.size()) * 0.5f);
    // The right edge never lies left of the left one, so the rectangle stays valid when the
    // buttons leave no space for the notice.
    dl->PushClipRect(ImVec2(left, centre_y - 40), ImVec2(std::max(left, right), centre_y + 40), true);
    for (const std::string& row : rows) {
        text::draw(dl, font, size, ImVec2(left, y), theme::to_u32(ink), row);
        y += h;
    }
    dl->PopClipRect();
}

}  // namespace

// show() uses this for the notices other than KeyNotSaved, whose wording it takes from the reason
// for the refusal instead. A value outside the enum gives an empty key.
std::string_view notice_key(Notice n) {
    switch (n) {
        case Notice::Saving: return "Settings.Saving";
        case Notice::Saved: return "Settings.Saved";
        case Notice::SavedSessionOnly: return "Settings.SavedSessionOnly";
        case Notice::InvalidUrl: return "Settings.InvalidUrl";
        case Notice::KeyUnavailable: return "Settings.KeyUnavailable";
        case Notice::KeyNotSaved: return "Settings.KeyNotSaved";
        case Notice::KeyInClear: return "Settings.KeyNeedsHttps";
    }
    return {};
}

std::string_view outcome_key(ReimportOutcome o) {
    switch (o) {
        case ReimportOutcome::Done: return "Settings.ReimportDone";
        case ReimportOutcome::Failed: return "Settings.ReimportFailed";
        case ReimportOutcome::NoFile: return "Settings.ReimportNoFile";
    }
    return {};
}

Layout layout(float width, float height, float content) {
    Layout l;
    // A window 1000 wide gives a column of 760 starting at 120; one 600 wide gives 560 starting at
    // 20. The column depends on the width alone, so callers that need just the column pass 0 for
    // the content.
    l.column = std::min(760.0f, std::max(0.0f, width - 40));
    l.left = std::floor((width - l.column) * 0.5f);
    l.body_top = kStripTop + kBodyGap;
    const float follow = l.body_top + content + kFooterGap;
    // The footer follows the content while it fits above the bottom margin. Otherwise it is pinned
    // to the bottom, though never above the start of the body.
    l.footer_top = follow + kFooterHeight <= height - kFooterMargin
                       ? follow
                       : std::max(height - kFooterMargin - kFooterHeight, l.body_top);
    // When the footer follows the content this comes out as exactly `content`. When it is pinned,
    // the body gets what is left, down to zero, and the content has to scroll.
    l.body_height = std::max(0.0f, l.footer_top - kFooterGap - l.body_top);
    return l;
}

// ---- life cycle ----

SettingsView::~SettingsView() { wipe_keys(); }

void SettingsView::wipe_keys() {
    secret_text::wipe(key_text);
    // The parked texts are wiped one by one before the map is cleared, because clear() frees the
    // strings without overwriting them.
    for (auto& [id, text] : parked_keys) secret_text::wipe(text);
    parked_keys.clear();
}

void SettingsView::reload(const Repaint& wake, const settings::Settings& s) {
    // Everything not moved over here returns to its default, so a new field that has to outlive a
    // reload must be added to this list. What is carried is running work, the key store and its
    // pending writes, the paths and the open tab.
    SettingsView fresh;
    fresh.about = std::move(about);
    fresh.ollama = std::move(ollama);
    fresh.transcription = std::move(transcription);
    fresh.key_store = std::move(key_store);
    fresh.key_writes = std::move(key_writes);
    fresh.key_tickets = std::move(key_tickets);
    fresh.tab = tab;
    fresh.run_only = run_only;
    fresh.reimport_outcome = reimport_outcome;
    fresh.settings_path = std::move(settings_path);
    fresh.legacy_path = std::move(legacy_path);
    fresh.reimporting = std::move(reimporting);
    fresh.base_override = std::move(base_override);
    // Has to come before the assignment, which may release the old strings with the keys still in
    // them.
    wipe_keys();
    *this = std::move(fresh);

    const ProviderSpec* found = catalog::find(s.active_provider);
    // An id the catalogue does not know selects the first entry, so `provider` is never null once
    // the form is loaded.
    provider = found ? found : &catalog::entries()[0];
    models = s.provider_models;
    model = model_for(*provider, models);
    ollama_url = s.ollama_base_url;
    if (const ProviderSpec* custom = catalog::find(catalog::kCustomId))
        custom_url = s.custom_base_url.value_or(std::string(custom->default_base_url));
    reopen_last_video = s.reopen_last_video;
    transcription.reload(s);
    open = true;
    // Picks up key writes that were refused since the page was last shown. With several, the
    // notice gives the reason of the last one; show() drops the tickets once it finds this notice
    // set.
    if (auto refused = take_refused_keys(); !refused.empty()) {
        notice = Notice::KeyNotSaved;
        refused_why = refused.back().why;
        key_tickets = std::move(refused);
    }
    // Comes last because it needs the provider and the key store that are set above.
    read_key(wake);
}

void SettingsView::close() {
    // Keeps what has to go on while the page is shut, such as a model download, a reimport and key
    // writes not yet answered. The form goes back to defaults, and a key read still under way is
    // dropped with it.
    SettingsView rest;
    rest.about = std::move(about);
    rest.key_store = std::move(key_store);
    rest.key_writes = std::move(key_writes);
    rest.key_tickets = std::move(key_tickets);
    rest.ollama = std::move(ollama);
    rest.transcription.download = std::move(transcription.download);
    rest.transcription.download_state = transcription.download_state;
    rest.transcription.rows = transcription.rows;
    rest.transcription.fetch = std::move(transcription.fetch);
    rest.reimporting = std::move(reimporting);
    rest.base_override = std::move(base_override);
    wipe_keys();
    *this = std::move(rest);
}

// ---- keys ----

void SettingsView::read_key(const Repaint& wake) {
    // Dropping the old channel first means that an answer meant for the previous provider can no
    // longer arrive. This holds even when no new read starts, because the provider takes no key or
    // there is no store.
    key_read.reset();
    if (!takes_key(*provider) || !key_store) return;
    key_read = start_read(key_store, provider->id, wake ? std::optional<Repaint>(wake) : std::nullopt);
}

void SettingsView::apply_key_read() {
    if (!key_read) return;
    Recv<KeyReadAnswer> r = key_read->try_recv();
    // No answer yet: the channel is kept and asked again on the next frame, so drawing never waits
    // for the key store.
    if (r.status == RecvStatus::Empty) return;
    key_read.reset();
    if (!r.ok()) return;  // the reader ended without answering
    const KeyReadAnswer& a = *r.value;
    // An answer for another provider, or after the user typed, is dropped (its key wiped).
    if (a.provider != provider->id || key_edited) return;
    switch (a.outcome) {
        case KeyReadAnswer::Outcome::Key:
            // Wiped first for the same reason as a parked key: assign() may move to another buffer
            // and leave the earlier text behind.
            secret_text::wipe(key_text);
            key_text.assign(a.key->view());
            break;
        case KeyReadAnswer::Outcome::NoKey: secret_text::wipe(key_text); break;
        case KeyReadAnswer::Outcome::NoAnswer: notice = Notice::KeyUnavailable; break;
    }
}

std::vector<KeyTicket> SettingsView::take_refused_keys() { return collect_refused(key_tickets, key_writes); }

// ---- save and tabs ----

std::optional<Action> SettingsView::save() {
    // Both addresses are checked before any field is changed, so a refused save leaves the form as
    // typed and sets just the notice. The custom address is checked whichever provider is
    // selected.
    auto url = catalog::validate_custom_base_url(ollama_url);
    if (!url) {
        log::info(kTarget, "settings: the Ollama address was refused: {}", log::outside(url.error().message()));
        notice = Notice::InvalidUrl;
        return std::nullopt;
    }
    const ProviderSpec* custom = catalog::find(catalog::kCustomId);
    std::optional<std::string> custom_address;
    if (custom) {
        auto own = custom->base_url("", custom_url);
        if (!own) {
            log::info(kTarget, "settings: the custom server's address was refused: {}",
                      log::outside(own.error().message()));
            notice = Notice::InvalidUrl;
            return std::nullopt;
        }
        // The custom entry's key as the window holds it: typed or read while it is shown, else
        // parked when the user typed one and moved on.
        std::string_view key;
        if (provider == custom) key = key_text;
        else if (auto parked = parked_keys.find(custom->id); parked != parked_keys.end()) key = parked->second;
        if (!utf8::trim(key).empty() && catalog::key_in_clear(*own)) {
            log::info(kTarget, "settings: the custom server's key would go over plain http to another machine");
            notice = Notice::KeyInClear;
            return std::nullopt;
        }
        custom_url = std::move(own.value());
        // The default address is saved as no address at all, and reload() turns that back into the
        // catalogue's default.
        if (custom_url != custom->default_base_url) custom_address = custom_url;
    }
    ollama_url = std::move(url.value());
    // The model field belongs to the shown provider and enters `models` here, before the map is
    // copied into the action.
    remember_model();
    // The shown key joins the parked ones, so that the loop below handles all changes alike.
    // Clearing key_edited keeps a second save from writing the same key again, while the field
    // goes on showing it.
    if (key_edited) {
        std::string& parked = parked_keys[provider->id];
        secret_text::wipe(parked);
        parked = key_text;
        key_edited = false;
    }
    Action::Save s;
    for (auto& [id, text] : parked_keys) {
        const std::string_view trimmed = utf8::trim(text);
        // A blank text becomes an entry without a key, while " abc " becomes the key "abc".
        // Providers whose key was not edited do not appear in the list, so their stored keys are
        // left alone.
        s.key_changes.emplace_back(id, trimmed.empty() ? std::nullopt : std::optional<ApiKey>(ApiKey(trimmed)));
        secret_text::wipe(text);
    }
    parked_keys.clear();
    // Saving just says that the action was handed out; this function writes nothing itself.
    notice = run_only ? Notice::SavedSessionOnly : Notice::Saving;
    auto speech = whisper::models::find(transcription.model);
    // A model name the list does not know falls back to the base model's file instead of failing
    // the save.
    s.whisper_model_name = speech ? std::string(speech.value()->file) : std::string("ggml-base.bin");
    if (transcription.language != "auto" && !transcription.language.empty())
        s.transcribe_language = transcription.language;
    // Without consent the cloud provider is left unset, even if one is selected on the tab.
    if (transcription.cloud_consent) s.cloud_transcribe_provider = transcription.cloud_provider;
    s.ollama_base_url = ollama_url;
    s.custom_base_url = std::move(custom_address);
    s.active_provider = provider->id;
    s.provider_models = models;
    return Action{std::move(s)};
}

void SettingsView::choose_tab(Tab t) {
    tab = t;
    // An old update result is cleared on entering the tab, but not during a check, whose state has
    // to stay in place until it ends.
    if (t == Tab::About && !about.checking()) about.clear_result();
}

float SettingsView::content_height(std::string_view lang) {
    switch (tab) {
        // These fixed heights have to agree with what tab_body() draws, because the footer's place
        // and the scroll range come from them. The legacy card with its gap accounts for 316 - 154
        // = 162.
        case Tab::General: return legacy_path ? 316 : 154;
        case Tab::Provider: {
            if (!names_server(*provider)) return ollama.failed() ? 438 : 384;
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            const float column = layout(vp->WorkSize.x, vp->WorkSize.y, 0).column;
            // The fixed heights already include a provider card of normal size, so just the custom
            // entry's extra height is added.
            return (ollama.failed() ? 438 : 384) + provider_card_height(lang, column) - kProviderCardHeight;
        }
        case Tab::Transcription: return transcription.downloading() ? 196 : 180;
        case Tab::About: break;
    }
    // The column is worked out with a content of 0 because show() needs this function's result
    // before it can make its own layout.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return about.layout(lang, update::kVersion, layout(vp->WorkSize.x, vp->WorkSize.y, 0).column).total();
}

// ---- shared drawing ----

void line(std::string_view said, theme::Color colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The rows go straight to the draw list, which does not move ImGui's cursor. The Dummy at the
    // end reserves their space, at least one row even for empty text.
    const std::vector<std::string> rows = text::wrap(font, 13, said, width, 0);
    const float h = text::measure(font, 13, "Ag").y;
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(window->DrawList, font, 13, ImVec2(at.x, at.y + float(i) * h), theme::to_u32(colour), rows[i]);
    ImGui::Dummy(ImVec2(width, h * float(std::max<std::size_t>(rows.size(), 1))));
}

float brand_width(std::string_view said, float size) {
    return text::measure(fonts::font_of(fonts::Family::Strong), size, said).x;
}

void card(float height, const std::function<void()>& body) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = window->DrawList;
    const ImVec2 min = window->DC.CursorPos;
    const ImVec2 max = min + ImVec2(std::max(ImGui::GetContentRegionAvail().x, 0.0f), height);
    // The shadows reach past the column at the sides, not over the strip or the footer.
    widgets::raised_card(
        dl, p, min, max,
        {.radius = kCardRadius, .top = p.raised_top, .bottom = p.raised_bottom, .shade = p.shade, .overhang = 24});
    // Reserves the card's whole rectangle first, so that the position after it depends on `height`
    // and not on what the body draws.
    ImGui::ItemSize(ImRect(min, max));
    const ImVec2 after = window->DC.CursorPos;
    if (body) {
        const float content_right = window->ContentRegionRect.Max.x, work_right = window->WorkRect.Max.x;
        // Narrows the right edge by the card's inset while the body runs, so that fields filling
        // the available width stop inside the card. Both edges are put back afterwards for the
        // next card.
        window->ContentRegionRect.Max.x = window->WorkRect.Max.x = max.x - kCardInset;
        ImGui::SetCursorScreenPos(min + ImVec2(kCardInset, kCardInset));
        ImGui::BeginGroup();
        body();
        ImGui::EndGroup();
        window->ContentRegionRect.Max.x = content_right;
        window->WorkRect.Max.x = work_right;
    }
    // Back under the card; the rows inside it do not grow the content past its bottom.
    window->DC.CursorPos = after;
    window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, max.y);
}

// ---- the frame ----

std::optional<Action> SettingsView::show(const Repaint& wake, std::string_view lang, int theme_code) {
    // The key read's answer and refused key writes first, so that the page drawn below shows
    // their notice this frame.
    apply_key_read();
    // Once the notice is up, the refused tickets kept with it have been reported and are dropped
    // before the next collection.
    if (notice == Notice::KeyNotSaved) key_tickets.clear();
    if (auto refused = take_refused_keys(); !refused.empty()) {
        notice = Notice::KeyNotSaved;
        refused_why = refused.back().why;
        key_tickets = std::move(refused);
    }

    // The ground. The page's own window over the whole viewport takes every click that no
    // control takes (an invisible button under the controls would take their hover instead).
    const page::Page pg = page::begin("settings");
    const ImVec2 o = pg.origin, size = pg.size;
    ImDrawList* dl = pg.draw;

    // The background work of the tabs, before the page, so that it shows this frame's state.
    transcription.poll_download();
    ollama.poll_job();

    // The page.
    std::optional<Action> result;
    const theme::Palette& p = theme::current_palette();
    const float content = content_height(lang);
    const Layout l = layout(size.x, size.y, content);
    const float left = o.x + l.left, right = left + l.column;

    const std::string_view title = i18n::t_in(lang, "Settings.Title");
    ImFont* display = fonts::font_of(fonts::Family::Display);
    const float title_h = text::measure(display, kTitleSize, title).y;
    text::draw(dl, display, kTitleSize, ImVec2(left, std::round(o.y + kTitleTop + (kTitleBand - title_h) * 0.5f)),
               theme::to_u32(p.text), title);

    std::array<std::string_view, 4> labels;
    // Tab values are used as indexes here, and the chosen index is cast back to a Tab below, so
    // the enum has to run from 0 to 3 in the order of the strip.
    for (int i = 0; i < 4; ++i) labels[std::size_t(i)] = i18n::t_in(lang, tab_key(Tab(i)));
    // Segments take the width their labels need, but no more than a quarter of the column inside
    // the insets. The minimum of 40 wins over both, even in a very narrow window.
    const float segment = std::max(40.0f, std::min(widgets::segment_width(labels, 0),
                                                   std::floor((l.column - 2 * segmented::kInset) / 4)));
    ImGui::SetCursorScreenPos(ImVec2(left, o.y + kStripTop));
    // The layout above was made for the old tab, so on the frame of a switch the new tab is drawn
    // in the old one's space; the next frame fits it.
    if (auto chosen = segmented::segmented(labels, std::size_t(tab), segment)) choose_tab(Tab(*chosen));

    if (l.body_height >= 1) {
        page::begin_body("##settings-body", ImVec2(left, o.y + l.body_top), l.column, l.body_height, kRowGap);
        const ImVec2 start = ImGui::GetCurrentWindow()->DC.CursorPos;
        // Claims the full content height to set the scroll range, then the cursor goes back to the
        // start so that the cards are drawn over the claimed area.
        ImGui::Dummy(ImVec2(l.column, std::max(content, l.body_height)));
        ImGui::SetCursorScreenPos(start);
        tab_body(wake, lang, theme_code, result);
        page::end_body();
    }

    // The footer.
    const float footer_y = o.y + l.footer_top;
    const std::string_view close_label = i18n::t_in(lang, "Settings.Close");
    const std::string_view save_label = i18n::t_in(lang, "Settings.Save");
    const float close_w = widgets::button_width(close_label, kButtonMin);
    // Placed from the right edge: with the edge at 880 and both buttons 90 wide, Close starts at
    // 790 and Save at 880 - 90 - 12 - 90 = 688.
    const float save_x = right - close_w - kFooterGap - widgets::button_width(save_label, kButtonMin);
    ImGui::SetCursorScreenPos(ImVec2(save_x, footer_y));
    const bool save_clicked = widgets::button(save_label, widgets::Kind::Main, kButtonMin).clicked;
    ImGui::SetCursorScreenPos(ImVec2(right - close_w, footer_y));
    const bool close_clicked = widgets::button(close_label, widgets::Kind::Plain, kButtonMin).clicked;
    // The notice gets the space left of Save. It is drawn before the clicks are handled, so what
    // save() sets appears on the next frame.
    if (notice)
        clipped_text(dl, fonts::font_of(fonts::Family::Proportional), kNoticeSize, left, save_x - kFooterGap,
                     footer_y + kFooterHeight * 0.5f, p.text,
                     i18n::t_in(lang, *notice == Notice::KeyNotSaved ? refusal_key(refused_why) : notice_key(*notice)));
    if (save_clicked) result = save();
    if (close_clicked) result = Action{Action::Close{}};
    ImGui::End();

    // The questions, after the page, so that they are drawn over it.
    if (ollama.confirm_install.open) {
        const std::string install = std::string(i18n::t_in(lang, "Ollama.Install"));
        const confirm::Answer a = ollama.confirm_install.show_labelled(fmt::format("{}?", install), install,
                                                                       i18n::t_in(lang, "FileBrowser.Cancel"));
        // The installation starts with the address and model as they stand in the form, saved or
        // not.
        if (a == confirm::Answer::Confirmed) ollama.start_install(wake, ollama_url, model);
    }
    reimport_question(wake, lang, result);

    // Escape closes the page unless a question or a control took it.
    if (!ollama.confirm_install.open && !confirm_reimport.open && !reimporting) {
        if (kit::keys().take(SDLK_ESCAPE, kModNone) > 0) result = Action{Action::Close{}};
    }
    if (result)
        if (const auto* r = std::get_if<Action::ReopenLastVideo>(&result->what)) reopen_last_video = r->on;
    return result;
}

void SettingsView::tab_body(const Repaint& wake, std::string_view lang, int theme_code, std::optional<Action>& out) {
    // The cards are placed at fixed offsets from this point, so the gap between them is kCardGap
    // whatever the item spacing is.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    switch (tab) {
        case Tab::General:
            card(kGeneralCardHeight, [&] { general_rows(lang, theme_code, reopen_last_video, out); });
            if (legacy_path) {
                ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kGeneralCardHeight + kCardGap));
                card(kLegacyCardHeight, [&] { legacy_rows(lang); });
            }
            break;
        case Tab::Provider:
        {
            const float height = provider_card_height(lang, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
            card(height, [&] { provider_rows(wake, lang); });
            ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + height + kCardGap));
            ollama.show(wake, lang, ollama_url, model,
                        provider->base_url_rule == catalog::BaseUrlRule::OllamaSetting);
            break;
        }
        case Tab::Transcription: transcription.show(wake, lang); break;
        case Tab::About: about.content(wake, lang, update::kVersion); break;
    }
}

void SettingsView::reimport_question(const Repaint& wake, std::string_view lang, std::optional<Action>& result) {
    const std::string_view question = i18n::t_in(lang, "Settings.ReimportQuestion");
    const std::string_view work = i18n::t_in(lang, "Settings.ReimportLegacy");
    // Works in two stages: the question while no reimport runs, then polling. A confirmation falls
    // through to the polling in the same frame, so the busy panel can show at once.
    if (!reimporting && confirm_reimport.open) {
        const confirm::Answer a = confirm_reimport.show_labelled(question, work, i18n::t_in(lang, "FileBrowser.Cancel"));
        // start_reimport() dereferences legacy_path without a test of its own, so it must be set
        // here.
        if (a == confirm::Answer::Confirmed && legacy_path) start_reimport(wake);
    }
    if (!reimporting) return;
    Recv<std::optional<settings::Settings>> r = reimporting->answer.try_recv();
    if (r.status == RecvStatus::Empty) {
        Confirm::busy(question, work);
        return;
    }
    // Has to be cleared before reload(), which carries `reimporting` over and would keep the
    // finished job. The answer is already held in `r`.
    reimporting.reset();
    const std::string from = legacy_path ? log::outside(legacy_path->string()) : std::string();
    // A thread that ended without answering and a reimport that returned no settings both count as
    // failed, and the form is left as it was.
    if (r.ok() && *r.value) {
        log::info(kTarget, "settings: the .NET version's settings reimported from {}", from);
        settings::Settings fresh = std::move(**r.value);
        // Replaces the whole form, so unsaved edits and typed keys are gone. It runs before
        // `fresh` is moved into the action, and the outcome is set afterwards because reload()
        // carries the old one over.
        reload(wake, fresh);
        reimport_outcome = ReimportOutcome::Done;
        result = Action{Action::Reimported{std::move(fresh)}};
        return;
    }
    log::warn(kTarget, "settings: the .NET version's {} could not be read, nothing reimported", from);
    reimport_outcome = ReimportOutcome::Failed;
}

void SettingsView::start_reimport(const Repaint& wake) {
    // The reimport needs a settings file to write to, so without one it ends here and no thread is
    // started.
    if (!settings_path) {
        log::warn(kTarget, "settings: no settings file this session, nothing reimported");
        reimport_outcome = ReimportOutcome::NoFile;
        return;
    }
    auto [tx, rx] = make_channel<std::optional<settings::Settings>>();
    auto started = thread::start_detached("settings-reimport",
                                          [from = *legacy_path, to = *settings_path, tx = std::move(tx), wake] {
                                              // The answer is sent before the wake, so that the
                                              // frame it brings about finds it in the channel.
                                              tx.send(legacy::reimport(from, to));
                                              if (wake) wake();
                                          });
    // Nothing is stored in `reimporting` on this path, or the page would stay on the busy panel
    // waiting for an answer that cannot come.
    if (!started) {
        log::warn(kTarget, "settings: the reimport could not start, no thread ({})", started.error().message());
        reimport_outcome = ReimportOutcome::Failed;
        return;
    }
    // From here on reimport_question() polls the channel on each frame, and close() and reload()
    // carry it along, so the result is not lost with the form.
    reimporting = Reimport{std::move(rx)};
}

}  // namespace cw::app::ui::settings_view
