#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/about_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include <imgui_internal.h>

#include "app/platform/desktop.h"
#include "app/ui/kit/access.h"
#include "app/ui/kit/brand.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui::settings_view {
namespace {

constexpr const char* kTarget = "Clipwright::ui::about_view";
constexpr float kRow = 34, kButtonMin = 90;

float line_height(ImFont* font, float size) { return text::measure(font, size, "Ag").y; }

// The status text of the row and its colour.
std::pair<std::string, theme::Color> verdict(const about_view::Check& check, std::string_view lang,
                                             const theme::Palette& p) {
    using namespace about_view;
    if (std::holds_alternative<Checking>(check)) return {std::string(i18n::t_in(lang, "About.Checking")), p.text_secondary};
    if (std::holds_alternative<UpToDate>(check)) return {std::string(i18n::t_in(lang, "About.UpToDate")), p.text};
    if (const auto* a = std::get_if<Available>(&check)) {
        const std::string version = text::shown(a->announcement.version);
        const std::array<std::string_view, 1> args{version};
        return {i18n::fill(i18n::t_in(lang, "Update.Available"), args), p.text};
    }
    if (const auto* f = std::get_if<Failed>(&check)) {
        if (!f->why) return {std::string(i18n::t_in(lang, "About.CheckFailed")), p.text_secondary};
        return {std::string(i18n::t_in(lang, "About.CheckNotMade")), p.text_secondary};
    }
    return {std::string(), p.text_secondary};
}

// Why the check failed, in the language drawn: the request's failure in our words.
std::optional<std::string> failure_of(const about_view::Check& check, std::string_view lang) {
    const auto* f = std::get_if<about_view::Failed>(&check);
    if (!f || !f->why) return std::nullopt;
    return f->why->in(i18n::language_of(lang));
}

const std::optional<std::string>* announced_notes(const about_view::Check& check) {
    const auto* a = std::get_if<about_view::Available>(&check);
    return a && a->announcement.notes ? &a->announcement.notes : nullptr;
}

}  // namespace

namespace about_view {

update::CheckResult standard_check(std::string_view service, std::string_view version, std::string_view lang,
                                   std::stop_token stop) {
    auto client = net::HttpClient::shared();
    if (!client) return err(update::Failure::network(client.error().message()));
    return update::check_with(*client, service, version, lang, kCheckLimit, std::move(stop));
}

bool Settled::answered() const {
    return answer && (answer->has_value() || answer->error().kind == update::Failure::Kind::NoRelease);
}

float measure(std::string_view said, fonts::Family family, float size, float wrap) {
    ImFont* font = fonts::font_of(family);
    const std::size_t rows = std::max<std::size_t>(text::wrap(font, size, said, std::max(wrap, 1.0f), 0).size(), 1);
    return float(rows) * line_height(font, size);
}

void label(std::string_view said, fonts::Family family, float size, theme::Color colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImFont* font = fonts::font_of(family);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const std::vector<std::string> rows = text::wrap(font, size, said, width, 0);
    const float h = line_height(font, size);
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(window->DrawList, font, size, ImVec2(at.x, at.y + float(i) * h), theme::to_u32(colour), rows[i]);
    ImGui::Dummy(ImVec2(width, h * float(std::max<std::size_t>(rows.size(), 1))));
}

void section(std::string_view title) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::PushID("about-section");
    const ImGuiID id = kit::id_of(title);
    ImGui::PopID();
    const ImRect r(at, at + ImVec2(width, 20));
    ImGui::ItemSize(r);
    ImGui::ItemAdd(r, id);
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const float h = text::measure(font, 15, title).y;
    text::draw(window->DrawList, font, 15, ImVec2(at.x, std::round(at.y + (20 - h) * 0.5f)),
               theme::to_u32(theme::current_palette().text), title);
    access::report({access::Role::Label, std::string(title)});
}

}  // namespace about_view

void AboutView::clear_result() { set_check(about_view::Idle{}); }

void AboutView::set_check(about_view::Check c) {
    check = std::move(c);
    ++serial_;
}

std::optional<about_view::Settled> AboutView::settle() {
    if (!pending) return std::nullopt;
    Recv<update::CheckResult> r = pending->answer.try_recv();
    if (r.status == RecvStatus::Empty) return std::nullopt;
    pending.reset();  // cancels the task, which only waits by now
    if (!r.ok()) {
        set_check(about_view::Failed{});
        return about_view::Settled{};
    }
    update::CheckResult& got = *r.value;
    if (!got) {
        if (got.error().kind == update::Failure::Kind::NoRelease) set_check(about_view::UpToDate{});
        else set_check(about_view::Failed{got.error().shown()});
    } else if (auto a = update::announcement(got.value(), update::kVersion, std::nullopt)) {
        set_check(about_view::Available{std::move(*a)});
    } else {
        set_check(about_view::UpToDate{});
    }
    return about_view::Settled{std::move(got)};
}

void AboutView::start_check(const std::function<void()>& wake, std::string_view lang) {
    auto [tx, rx] = make_channel<update::CheckResult>();
    about_view::CheckFn fn = check_fn ? check_fn : about_view::CheckFn(about_view::standard_check);
    // Asked once: the loop checks, then only waits until the owner drops the task.
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    auto task = update::spawn_with(
        std::chrono::seconds(0),
        [fn = std::move(fn), service = service, lang = std::string(lang)](std::stop_token stop) {
            return fn(service, update::kVersion, lang, std::move(stop));
        },
        update::next_delay, [wanted] { return wanted->exchange(false); },
        [tx = std::move(tx), wake](update::CheckResult r) {
            if (r) log::info(kTarget, "manual update check: {} is the latest version",
                             log::outside(utf8::trim(r.value().latest_version)));
            else log::info(kTarget, "manual update check failed ({})", log::outside(r.error().debug()));
            if (tx.send(std::move(r)) && wake) wake();
        });
    if (!task) {
        log::warn(kTarget, "manual update check not started ({})", task.error().message());
        set_check(about_view::Failed{});
        return;
    }
    pending.reset();
    pending.emplace(about_view::Pending{std::move(rx), std::move(task.value())});
    set_check(about_view::Checking{});
}

const about_view::Layout& AboutView::layout(std::string_view lang, std::string_view version, float width) {
    if (cache_.valid && cache_.width == width && cache_.lang == lang && cache_.version == version &&
        cache_.serial == serial_ && cache_.index == check.index())
        return cache_.layout;
    const std::optional<std::string>* raw = announced_notes(check);
    using F = fonts::Family;
    using about_view::measure;
    const float w = std::max(width - 36, 1.0f);
    const std::array<std::string_view, 1> args{version};
    const std::string version_line = i18n::fill(i18n::t_in(lang, "About.Version"), args);
    about_view::Layout l;
    l.head = measure("Clipwright", F::Display, 22, w) + 36 + measure(version_line, F::Proportional, 14, w) +
             measure(i18n::t_in(lang, "App.Subtitle"), F::Proportional, 14, w) + 30 +
             measure(i18n::t_in(lang, "About.Rights"), F::Proportional, 13, w) + 24;
    cache_.note_rows.clear();
    if (raw) {
        l.notes = text::shown(**raw);
        ImFont* font = fonts::font_of(F::Proportional);
        cache_.note_rows = text::wrap(font, 13, *l.notes, w, 0);
        cache_.note_line = line_height(font, 13);
        const float h = float(std::max<std::size_t>(cache_.note_rows.size(), 1)) * cache_.note_line;
        l.update = 98 + 8 + std::ceil(std::min(h, about_view::kNotesMax));
    } else if (auto why = failure_of(check, lang)) {
        l.update = 98 + 8 + std::ceil(measure(*why, F::Proportional, 13, w));
    } else {
        l.update = 98;
    }
    l.licences = measure(i18n::t_in(lang, "About.FontsLicense"), F::Proportional, 13, w) + 6 +
                 measure(i18n::t_in(lang, "About.LibrariesLicense"), F::Proportional, 13, w) + 6 +
                 measure(i18n::t_in(lang, "About.FfmpegLicense"), F::Proportional, 13, w) + 6 + 56;
    cache_.valid = true;
    cache_.width = width;
    cache_.lang = std::string(lang);
    cache_.version = std::string(version);
    cache_.serial = serial_;
    cache_.index = check.index();
    cache_.layout = std::move(l);
    return cache_.layout;
}

// The notes in a scroll area `height` high; only the rows in view are drawn.
void AboutView::notes(float height) {
    const theme::Palette& p = theme::current_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8);
    ImGui::BeginChild("##about-notes", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const float line = std::max(cache_.note_line, 1.0f);
    const std::size_t count = cache_.note_rows.size();
    ImGui::Dummy(ImVec2(1, float(count) * line));
    const float scroll = ImGui::GetScrollY();
    const std::size_t first = std::min(count, std::size_t(std::max(0.0f, std::floor(scroll / line))));
    const std::size_t last = std::min(count, first + std::size_t(std::ceil(height / line)) + 1);
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    for (std::size_t i = first; i < last; ++i)
        text::draw(window->DrawList, font, 13, ImVec2(at.x, at.y + float(i) * line), theme::to_u32(p.text_secondary),
                   cache_.note_rows[i]);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

bool AboutView::update_row(std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 start = window->DC.CursorPos;
    const float right = start.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 8));
    const bool busy = std::holds_alternative<about_view::Checking>(check);
    if (busy) ImGui::BeginDisabled();
    const bool clicked = widgets::button(i18n::t_in(lang, "About.Check"), widgets::Kind::Main, kButtonMin).clicked;
    if (busy) ImGui::EndDisabled();
    const auto* available = std::get_if<about_view::Available>(&check);
    if (available && available->announcement.link) {
        ImGui::SameLine(0, 12);
        if (widgets::button(i18n::t_in(lang, "Update.See"), widgets::Kind::Plain, 0).clicked) {
            // The link is an https page of the maker's site (the announcement keeps no other).
            if (auto r = platform::launch({platform::kOpener, {*available->announcement.link}}); !r)
                log::warn(kTarget, "the release page could not be opened ({})", r.error().message());
        }
    }
    const auto [said, colour] = verdict(check, lang, p);
    if (!said.empty()) {
        ImGui::SameLine(0, 12);
        const ImVec2 at = window->DC.CursorPos;
        ImFont* font = fonts::font_of(fonts::Family::Strong);
        const float width = std::max(right - at.x, 1.0f);
        const std::vector<std::string> rows = text::wrap(font, 14, said, width, 1);
        const std::string_view shown = rows.empty() ? std::string_view() : std::string_view(rows[0]);
        const float h = text::measure(font, 14, shown).y;
        text::draw(window->DrawList, font, 14, ImVec2(at.x, std::round(at.y + (kRow - h) * 0.5f)),
                   theme::to_u32(colour), shown);
        ImGui::Dummy(ImVec2(width, kRow));
    }
    ImGui::PopStyleVar();
    window->DC.CursorPos = ImVec2(start.x, std::max(window->DC.CursorPos.y, start.y + kRow + 8));
    return clicked;
}

void AboutView::content(const std::function<void()>& wake, std::string_view lang, std::string_view version) {
    using F = fonts::Family;
    const theme::Palette& p = theme::current_palette();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 top = window->DC.CursorPos;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    const about_view::Layout& l = layout(lang, version, width);
    const std::array<std::string_view, 1> args{version};
    const std::string version_line = i18n::fill(i18n::t_in(lang, "About.Version"), args);
    const auto spaced = [](float gap, const auto& body) {
        return [gap, &body] {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, gap));
            body();
            ImGui::PopStyleVar();
        };
    };
    const auto head = [&] {
        about_view::label("Clipwright", F::Display, 22, p.text);
        about_view::label(version_line, F::Proportional, 14, p.text_secondary);
        about_view::label(i18n::t_in(lang, "App.Subtitle"), F::Proportional, 14, p.text_secondary);
        brand::brand_button();
        about_view::label(i18n::t_in(lang, "About.Rights"), F::Proportional, 13, p.muted);
    };
    bool clicked = false;
    const auto updates = [&] {
        about_view::section(i18n::t_in(lang, "About.UpdatesSection"));
        clicked = update_row(lang);
        if (l.notes)
            notes(std::ceil(std::min(float(cache_.note_rows.size()) * cache_.note_line, about_view::kNotesMax)));
        else if (auto why = failure_of(check, lang))
            about_view::label(*why, F::Proportional, 13, p.text_secondary);
    };
    const auto licences = [&] {
        about_view::section(i18n::t_in(lang, "About.LicensesSection"));
        about_view::label(i18n::t_in(lang, "About.FontsLicense"), F::Proportional, 13, p.text_secondary);
        about_view::label(i18n::t_in(lang, "About.LibrariesLicense"), F::Proportional, 13, p.text_secondary);
        about_view::label(i18n::t_in(lang, "About.FfmpegLicense"), F::Proportional, 13, p.text_secondary);
    };
    card(l.head, spaced(6, head));
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + l.head + 12));
    card(l.update, spaced(8, updates));
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + l.head + 12 + l.update + 12));
    card(l.licences, spaced(6, licences));
    if (clicked && !std::holds_alternative<about_view::Checking>(check)) {
        start_check(wake, lang);
        kit::request_repaint(0);
    }
}

}  // namespace cw::app::ui::settings_view
