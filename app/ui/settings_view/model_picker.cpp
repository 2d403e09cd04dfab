/*
 * Lets the user choose a model id from a fetched list or type one, and test the connection. Work
 * runs in runtime tasks held in `listing` and `testing`; show calls poll first, which takes their
 * answers without waiting and turns them into the list and `status`, so the rest of that frame
 * already draws the result. The list is kept three ways: full ids in `fetched`, display forms in
 * `shown`, and views of those in `entries`, whose slot 0 is reserved for a model that is not in
 * the list. take_list rebuilds all three together, and the model string itself belongs to the
 * caller.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/model_picker.h"

#include <algorithm>
#include <array>
#include <string>

#include <imgui_internal.h>

#include "app/ui/kit/dropdown.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"
#include "core/i18n_count.h"
#include "core/log.h"
#include "core/net/client.h"
#include "core/providers/models.h"
#include "core/utf8.h"

namespace cw::app::ui::model_picker {
namespace {

constexpr const char* kTarget = "Clipwright::ui::model_picker";
constexpr float kGap = 8;
constexpr float kButtonMin = 90;
constexpr float kStatusSize = 13;

Status verdict(Probe p) {
    Status s;
    s.kind = Status::Kind::Verdict;
    s.verdict = std::move(p);
    return s;
}

// `found` is read by line_of only for Kind::Found, so the other kinds leave it at 0.
Status of(Status::Kind k, std::size_t found = 0) {
    Status s;
    s.kind = k;
    s.found = found;
    return s;
}

Probe probe_of(Probe::Kind k) {
    Probe p;
    p.kind = k;
    return p;
}

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// A verdict that went wrong: the key, told in the words of what went wrong.
Line failed(std::string_view key, const providers::ProviderError& why) {
    // When `why` holds a sentence, show prints it in place of the key's text. The key must still
    // be set, because an empty one means there is no status to draw.
    Line l;
    l.key = key;
    l.why = why.shown();
    return l;
}

}  // namespace

std::string shown_id(std::string_view id) {
    std::string_view head = utf8::first_chars(id, kShownMax);
    std::string out = text::shown(head);
    // The cut is detected on the raw bytes, before text::shown can change the length. The ellipsis
    // comes on top of the kShownMax characters.
    if (head.size() < id.size()) out += "…";
    return out;
}

Line line_of(const std::optional<Status>& status) {
    if (!status) return {};
    switch (status->kind) {
        case Status::Kind::Fetching: return {"Settings.FetchingModels"};
        case Status::Kind::Testing: return {"Settings.TestingConnection"};
        case Status::Kind::Found: return {"Settings.FoundModels", true, status->found};
        case Status::Kind::InvalidUrl: return {"Settings.InvalidUrl"};
        case Status::Kind::Verdict: break;
    }
    const Probe& p = status->verdict;
    switch (p.kind) {
        case Probe::Kind::Connected: return {"Settings.ProbeOk", true, std::size_t(p.models)};
        case Probe::Kind::KeyRefused: return {"Settings.InvalidApiKey"};
        case Probe::Kind::NoKey: return {"Settings.ProbeMissingKey"};
        case Probe::Kind::NoAnswer: return failed("Settings.ProbeUnreachable", p.error);
        case Probe::Kind::RateLimited: return {"Settings.ProbeRateLimited"};
        // A cancelled probe has no reason to tell, so it falls through to the plain failure text
        // below.
        case Probe::Kind::Cancelled: break;
        case Probe::Kind::Failed: return failed("Settings.ProbeFailed", p.error);
    }
    return {"Settings.ProbeFailed"};
}

widgets::Response row_label(std::string_view label, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    widgets::Response r;
    r.id = kit::id_of(label);
    r.min = window->DC.CursorPos;
    // A negative width gives an empty box, while the wrap below still gets at least 1 to work
    // with.
    r.max = r.min + ImVec2(std::max(width, 0.0f), kRowHeight);
    const ImRect bb(r.min, r.max);
    ImGui::ItemSize(bb);
    if (ImGui::ItemAdd(bb, r.id)) r.hovered = ImGui::IsItemHovered();
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const std::vector<std::string> rows = text::wrap(font, 14, label, std::max(width, 1.0f), 0);
    const float line = text::measure(font, 14, "Ag").y;
    // The block of rows is centred as a whole, so a label with more rows than fit spills equally
    // above and below the row.
    const float top = std::round((r.min.y + r.max.y) * 0.5f - float(rows.size()) * line * 0.5f);
    const ImU32 ink = theme::to_u32(theme::current_palette().text);
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(window->DrawList, font, 14, ImVec2(r.min.x, top + float(i) * line), ink, rows[i]);
    return r;
}

void ModelPicker::take_list(std::vector<std::string> list) {
    fetched = std::move(list);
    shown.clear();
    shown.reserve(fetched.size());
    for (const std::string& id : fetched) shown.push_back(shown_id(id));
    // Built only once `shown` is complete: the entries are views into its strings, and growing
    // that vector afterwards could move them and leave the views dangling. Slot 0 stays empty
    // until choices fills it.
    entries.assign(1, std::string_view());
    for (const std::string& s : shown) entries.push_back(s);
    // The cached position belongs to the old list; without this an unchanged model would keep an
    // index into ids that are gone.
    looked_up.reset();
    found_at.reset();
}

void ModelPicker::poll() {
    if (listing) {
        Recv<Listed> r = listing->poll();
        if (r.ok()) {
            if (r.value->has_value()) {
                // The count is read before the list is moved out on the next line.
                const std::size_t n = r.value->value().size();
                take_list(std::move(r.value->value()));
                status = of(Status::Kind::Found, n);
            } else {
                // A failed listing changes only the status; the ids fetched earlier stay
                // available.
                status = verdict(Probe::from_result(*r.value));
            }
            // Reset only once an answer or a disconnect was seen. An empty channel leaves both the
            // task and the status as they are, to be asked again next frame.
            listing.reset();
        } else if (r.status == RecvStatus::Disconnected) {
            // The task ended without an answer, which line_of words as a plain failure.
            status = verdict(probe_of(Probe::Kind::Cancelled));
            listing.reset();
        }
    }
    if (testing) {
        Recv<Probe> r = testing->poll();
        if (r.ok()) {
            status = verdict(std::move(*r.value));
            testing.reset();
        } else if (r.status == RecvStatus::Disconnected) {
            status = verdict(probe_of(Probe::Kind::Cancelled));
            testing.reset();
        }
    }
    // Answers are taken only when a frame runs poll, so another frame is requested while work is
    // outstanding.
    if (busy()) kit::request_repaint(0.1);
}

void ModelPicker::fetch(Endpoint endpoint) {
    // The task owns its endpoint, since it can outlive this call. A client that cannot be had is
    // returned as the listing's error and reaches the status through poll, like a failed request.
    auto task = runtime::spawn([e = std::move(endpoint)](std::stop_token stop) -> Listed {
        auto client = net::HttpClient::shared();
        if (!client) return err(ProviderError::from(client.error()));
        return providers::models::list_models(client.value(), e, std::move(stop));
    });
    if (!task) {
        log::warn(kTarget, "settings: the model listing could not start ({})", task.error().message());
        status = verdict(probe_of(Probe::Kind::NoAnswer));
        return;
    }
    // Reached only when the task started; on the early return above, `listing` is left untouched.
    listing.emplace(std::move(task.value()));
    status = of(Status::Kind::Fetching);
}

void ModelPicker::test(Endpoint endpoint) {
    auto task = runtime::spawn([e = std::move(endpoint)](std::stop_token stop) -> Probe {
        return providers::probe::probe(e, std::move(stop));
    });
    if (!task) {
        log::warn(kTarget, "settings: the connection test could not start ({})", task.error().message());
        status = verdict(probe_of(Probe::Kind::NoAnswer));
        return;
    }
    testing.emplace(std::move(task.value()));
    status = of(Status::Kind::Testing);
}

void ModelPicker::reset() {
    // Both tasks are dropped before the list and status are cleared, so no answer for the old
    // endpoint can fill them again.
    listing.reset();
    testing.reset();
    take_list({});
    status.reset();
}

ModelPicker::Choices ModelPicker::choices(const std::string& model, std::string_view lang) {
    if (entries.empty()) entries.assign(1, std::string_view());
    // The search and the display text are redone only when the model or the list changed, not
    // every frame.
    if (!looked_up || *looked_up != model) {
        looked_up = model;
        // The comparison is exact and untrimmed, against the full ids, so two ids that look alike
        // once shortened stay distinct.
        auto it = std::find(fetched.begin(), fetched.end(), model);
        found_at = it == fetched.end() ? std::nullopt : std::optional<std::size_t>(std::size_t(it - fetched.begin()));
        first = blank(model) ? std::string(i18n::t_in(lang, "Settings.NotSet")) : shown_id(model);
    }
    const std::span<const std::string_view> all(entries);
    // With ids a and b fetched, entries are [slot 0, a, b]. Model b gives the list [a, b] with 1
    // selected; model c gives [c, a, b] with 0 selected and put_first set.
    if (found_at) return {all.subspan(1), *found_at, false};
    // Written anew on each such call, because `first` may have been reassigned since and the old
    // view would no longer match it.
    entries[0] = first;
    return {all, 0, true};
}

void ModelPicker::show(std::string_view lang, std::string& model, float label_width, const RequestBuilder& build) {
    poll();
    const std::string_view model_label = i18n::t_in(lang, "Settings.ModelLabel");
    const std::string_view fetch_label = i18n::t_in(lang, "Settings.Fetch");
    const std::string_view test_label = i18n::t_in(lang, "Settings.TestConnection");

    // The first row: label, choice box, Fetch, Test.
    row_label(model_label, label_width);
    ImGui::SameLine(0, kGap);
    const float fetch_w = widgets::button_width(fetch_label, kButtonMin);
    const float test_w = widgets::button_width(test_label, kButtonMin);
    // The two gaps are those before Fetch and before Test. With 500 available and buttons of 90
    // and 130, the box gets 500 - 90 - 130 - 16 = 264; below the minimum of 80 the row runs wider
    // than the space.
    const float box_w = std::max(ImGui::GetContentRegionAvail().x - fetch_w - test_w - 2 * kGap, 80.0f);
    // The list views this picker's own vectors, so it must not be used after a take_list; poll has
    // already run for this frame.
    const Choices c = choices(model, lang);
    if (auto picked = dropdown::dropdown(model_label, c.selected, c.list, box_w)) {
        // The put-first entry is the model as it stands: picking it changes nothing.
        if (!c.put_first) model = fetched[*picked];
        else if (*picked > 0) model = fetched[*picked - 1];
    }
    ImGui::SameLine(0, kGap);
    const bool off = busy();
    if (off) ImGui::BeginDisabled();
    const bool fetch_clicked = widgets::button(fetch_label, widgets::Kind::Plain, kButtonMin).clicked;
    ImGui::SameLine(0, kGap);
    const bool test_clicked = widgets::button(test_label, widgets::Kind::Plain, kButtonMin).clicked;
    if (off) ImGui::EndDisabled();
    if (fetch_clicked || test_clicked) {
        // The endpoint is built only on a click, and none means that the address could not be
        // used.
        std::optional<Endpoint> endpoint = build();
        if (!endpoint) status = of(Status::Kind::InvalidUrl);
        else if (fetch_clicked) fetch(std::move(*endpoint));
        else test(std::move(*endpoint));
    }

    // The second row: any model id.
    row_label(i18n::t_in(lang, "Settings.CustomModel"), label_width);
    ImGui::SameLine(0, kGap);
    // This edits the same string the choice box reads. The box is drawn above it, so a typed id
    // shows there from the next frame.
    text_input::text_input(model, i18n::t_in(lang, "Settings.CustomModelHint"));

    // The status line: a failure's sentence wraps onto as many rows as it needs.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Taken before the Dummy below moves the cursor; the text is placed from it afterwards.
    const ImVec2 at = window->DC.CursorPos;
    const Line l = line_of(status);
    if (l.key.empty()) {
        ImGui::Dummy(ImVec2(0, kStatusHeight));
        return;
    }
    // A count is said in the language's singular or plural.
    const std::string key = l.count ? i18n::counted_key(i18n::language_of(lang), l.key, *l.count) : std::string(l.key);
    std::string said = l.why ? l.why->in(i18n::language_of(lang)) : std::string(i18n::t_in(lang, key));
    if (l.count) {
        const std::string n = std::to_string(*l.count);
        const std::array<std::string_view, 1> args{n};
        said = i18n::fill(said, args);
    }
    const theme::Palette& p = theme::current_palette();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    // The text lines up with the controls, past the label column, so that column and its gap are
    // taken off the wrap width.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x - label_width - kGap, 1.0f);
    const std::vector<std::string> rows = text::wrap(font, kStatusSize, said, wrap, 0);
    const float line = text::measure(font, kStatusSize, "Ag").y;
    // A short status is centred in kStatusHeight; one with more rows makes the line taller and
    // pushes down what follows.
    const float height = std::max(kStatusHeight, float(rows.size()) * line);
    ImGui::Dummy(ImVec2(0, height));
    const float top = std::round(at.y + (height - float(rows.size()) * line) * 0.5f);
    const ImU32 ink = theme::to_u32(l.primary ? p.text : l.why ? p.danger : p.muted);
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(window->DrawList, font, kStatusSize, ImVec2(at.x + label_width + kGap, top + float(i) * line), ink,
                   rows[i]);
}

}  // namespace cw::app::ui::model_picker
