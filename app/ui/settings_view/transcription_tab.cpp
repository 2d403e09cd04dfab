/*
 * Turns the stored settings into the tab's own choices, draws them as one card each frame, and
 * runs at most one model download beside them. reload fills the choices and refresh rebuilds the
 * model rows from the files on disk. start_download spawns a task that shares a DownloadProgress
 * with the view, show reads the fraction from it, and poll_download takes the answer and refreshes
 * the rows. download holds the running task while download_state holds what the status line says,
 * so an outcome outlasts its task. The define comes before the ImGui headers because show adds
 * ImVec2 values with +.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/transcription_tab.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/kit/dropdown.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/settings_view/model_picker.h"
#include "app/ui/kit/progress_bar.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/providers/catalog.h"
#include "core/utf8.h"
#include "core/whisper/download.h"

namespace cw::app::ui::settings_view {
namespace {

constexpr const char* kTarget = "Clipwright::ui::settings_view";
constexpr float kRow = 34, kGap = 8, kButtonMin = 90;
constexpr std::array<std::string_view, 7> kLanguages{"auto", "fr", "en", "es", "de", "it", "pt"};

// Decimal megabytes with one digit: 147,900,000 bytes read "147.9 MB".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1'000'000.0); }

// NaN and the infinities become 0 first, since std::clamp would let NaN through to the bar and the
// percentage.
double clamped(double f) { return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0; }

}  // namespace

// Called from the download's callback while the window reads the value in get, hence the lock on
// both sides.
void DownloadProgress::set(double f) {
    std::lock_guard lk(mu);
    fraction = f;
}

double DownloadProgress::get() {
    std::lock_guard lk(mu);
    return fraction;
}

std::string download_line(std::uint64_t done, std::optional<std::uint64_t> total) {
    // A total of 0 counts as unknown, which also keeps the division below from dividing by zero.
    if (!total || *total == 0) return megabytes(done);
    // Capped, so 150 MB done of an announced 100 MB reads "100 % (150.0 MB / 100.0 MB)".
    const double f = std::min(1.0, double(done) / double(*total));
    return fmt::format("{:.0f} % ({} / {})", f * 100.0, megabytes(done), megabytes(*total));
}

// The first matching row wins. The pointer leads into the storage behind rows, which must
// therefore outlive every use of it, a running task included.
const whisper::models::Model* Transcription::find(std::string_view name) const {
    const std::string_view wanted = utf8::trim(name);
    for (const auto& m : rows)
        if (utf8::iequals_ascii(m.name, wanted) || utf8::iequals_ascii(m.file, wanted)) return &m;
    return nullptr;
}

void Transcription::reload(const settings::Settings& s) {
    // No shared fallback folder: without a data folder there is no speech-model folder.
    folder = whisper::models::folder(s.whisper_folder);
    const auto* found = find(s.whisper_model_name);
    // Keeps the table's spelling rather than the setting's, because show and the status line
    // compare names exactly.
    model = found ? std::string(found->name) : std::string("base");
    language = "auto";
    if (s.transcribe_language)
        for (std::string_view l : kLanguages)
            if (l != "auto" && *s.transcribe_language == l) language = std::string(l);
    const std::string_view cloud = s.cloud_transcribe_provider ? utf8::trim(*s.cloud_transcribe_provider) : "";
    // Consent is not a setting of its own: it is on exactly when the stored service is one of
    // these two, in lower case and after trimming.
    cloud_consent = cloud == "openai" || cloud == "groq";
    // Without consent a service is still chosen, since the consent row names it: groq when that is
    // the active provider, openai for every other one.
    if (cloud_consent) cloud_provider = std::string(cloud);
    else cloud_provider = utf8::trim(s.active_provider) == "groq" ? "groq" : "openai";
    refresh();
}

void Transcription::refresh() {
    model_rows.clear();
    for (const auto& m : rows) {
        // Without a folder every row counts as absent and no file is looked at.
        const bool present = folder && whisper::models::status_of(m, *folder).installed();
        // Adding 999,999 before the whole-number division rounds up: 147,900,000 bytes give 148,
        // and 148,000,000 give 148 too.
        model_rows.push_back({m.name, (m.bytes + 999'999) / 1'000'000, present});
    }
}

void Transcription::start_download(std::string_view name, const std::function<void()>& wake) {
    const whisper::models::Model* row = find(name);
    if (!row) {
        // A failure without a reason, which show words with the general text. A download already
        // running is left alone here and in the two failures below.
        download_state = DownloadState{DownloadState::Kind::Failed, {}, std::nullopt};
        return;
    }
    if (!folder) {
        log::warn(kTarget, "settings: the model download could not start ({})", "there is no speech-model folder");
        download_state = DownloadState{DownloadState::Kind::Failed, {}, std::nullopt};
        return;
    }
    // Owned by both the task's callback and the Download, so a late report still has somewhere to
    // write after the view has dropped its side.
    auto progress = std::make_shared<DownloadProgress>();
    // A fetch set on the view takes the place of the shared download.
    ModelFetch fetch_fn = fetch ? fetch : ModelFetch([](const whisper::models::Model& m, fs::path f,
                                                         std::function<void(double)> cb) {
        return whisper::download(m, std::move(f), std::move(cb));
    });
    // The folder is copied into the task, so a later reload can change it freely; the row is only
    // pointed to.
    auto task = runtime::spawn([row, dest = *folder, progress, fetch_fn = std::move(fetch_fn), wake]() {
        return fetch_fn(*row, dest, [progress, wake](double f) {
            progress->set(f);
            if (wake) wake();
        });
    });
    if (!task) {
        log::warn(kTarget, "settings: the model download could not start ({})", task.error().message());
        download_state = DownloadState{DownloadState::Kind::Failed, {}, std::nullopt};
        return;
    }
    log::info(kTarget, "settings: the Whisper model {} is downloading", row->file);
    // Reached only once the new task has started; dropping the earlier Download cancels its task.
    download.reset();
    download.emplace(Download{std::move(task.value()), std::move(progress), row->name});
    download_state = DownloadState{DownloadState::Kind::Downloading, {}, std::nullopt};
}

void Transcription::poll_download() {
    if (!download) return;
    Recv<DownloadAnswer> r = download->task.poll();
    if (r.status == RecvStatus::Empty) {
        // Asks for another frame in a tenth of a second, so polling goes on even when neither
        // input nor progress wakes the window.
        kit::request_repaint(0.1);
        return;
    }
    // The view refers to the table row's text, not to the Download, so it stays valid after the
    // reset.
    const std::string_view name = download->model;
    download.reset();
    // The task ended without handing over an answer, so there is no reason to show.
    if (!r.ok()) {
        download_state = DownloadState{DownloadState::Kind::Failed, {}, std::nullopt};
        return;
    }
    if (!*r.value) {
        // The log gets the error's message; the window gets the separate text from shown().
        log::warn(kTarget, "settings: the model download failed: {}", log::outside(r.value->error().message()));
        download_state = DownloadState{DownloadState::Kind::Failed, {}, r.value->error().shown()};
        return;
    }
    log::info(kTarget, "settings: the Whisper model {} is installed", log::outside(r.value->value().string()));
    download_state = DownloadState{DownloadState::Kind::Done, name, std::nullopt};
    // Reads the folder again so that the list marks the new file as present.
    refresh();
}

void Transcription::show(const std::function<void()>& wake, std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    // The 16 extra points hold the progress bar, 8 high, and the gap of 8 below it.
    card(downloading() ? 196 : 180, [&] {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Popped at the end of this body, so an early return in between would leave ImGui's style
        // stack unbalanced.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));

        // The model row.
        std::vector<std::string> entries;
        // Stays at the first row when no row carries the model's name.
        std::size_t selected = 0;
        for (std::size_t i = 0; i < model_rows.size(); ++i) {
            const ModelRow& r = model_rows[i];
            entries.push_back(fmt::format("{} · {} MB · {}", r.name, r.megabytes,
                                          i18n::t_in(lang, r.present ? "Settings.ModelPresent" : "Settings.ModelAbsent")));
            if (r.name == model && selected == 0) selected = i;
        }
        const std::vector<std::string_view> views(entries.begin(), entries.end());
        model_picker::row_label(i18n::t_in(lang, "Settings.WhisperModel"), kLabelWidth);
        ImGui::SameLine(0, kGap);
        const std::string_view button = i18n::t_in(lang, download ? "Settings.CancelDownload" : "Settings.Download");
        // The dropdown takes what the button and one gap leave, but never less than 80.
        const float width =
            std::max(ImGui::GetContentRegionAvail().x - (widgets::button_width(button, kButtonMin) + kGap), 80.0f);
        ImGui::PushID("whisper-model");
        const std::optional<std::size_t> chosen =
            dropdown::dropdown(i18n::t_in(lang, "Settings.WhisperModel"), selected, views, width);
        ImGui::PopID();
        ImGui::SameLine(0, kGap);
        if (widgets::button(button, widgets::Kind::Plain, kButtonMin).clicked) {
            if (download) {
                log::info(kTarget, "settings: the model download was cancelled by the user");
                // Dropping the Download cancels the task; clearing the state brings the file's own
                // state back to the status line.
                download.reset();
                download_state.reset();
            } else {
                std::string name = model;
                if (chosen && *chosen < model_rows.size()) name = std::string(model_rows[*chosen].name);
                else if (selected < model_rows.size()) name = std::string(model_rows[selected].name);
                model = name;
                start_download(name, wake);
            }
        }
        if (chosen && *chosen < model_rows.size() && *chosen != selected) {
            model = std::string(model_rows[*chosen].name);
            download_state.reset();
        }

        // The language row.
        std::array<std::string_view, kLanguages.size()> languages{};
        float widest = 0;
        ImFont* strong = fonts::font_of(fonts::Family::Strong);
        for (std::size_t i = 0; i < kLanguages.size(); ++i) {
            // Only "auto" is shown translated; the other entries show their codes.
            languages[i] = i == 0 ? i18n::t_in(lang, "Settings.LanguageAuto") : kLanguages[i];
            // Measured over all the entries, so the dropdown keeps its width whichever is chosen.
            widest = std::max(widest, text::measure(strong, 14, languages[i]).x);
        }
        std::size_t current = 0;
        for (std::size_t i = 0; i < kLanguages.size(); ++i)
            if (language == kLanguages[i]) current = i;
        model_picker::row_label(i18n::t_in(lang, "Settings.TranscribeLanguage"), kLabelWidth);
        ImGui::SameLine(0, kGap);
        ImGui::PushID("transcribe-language");
        // The pick is stored as a code from kLanguages, not as the label shown.
        if (auto c = dropdown::dropdown(i18n::t_in(lang, "Settings.TranscribeLanguage"), current, languages,
                                        std::ceil(widest + 44));
            c && *c < kLanguages.size())
            language = std::string(kLanguages[*c]);
        ImGui::PopID();

        // The consent row.
        const providers::ProviderSpec* service = providers::catalog::find(cloud_provider);
        const std::string name = service ? std::string(service->name) : std::string("OpenAI");
        const std::array<std::string_view, 1> args{name};
        const std::string consent = i18n::fill(i18n::t_in(lang, "Settings.CloudConsent"), args);
        ImGui::PushID("cloud-consent");
        // Flips the edited flag alone; cloud_provider keeps its service, so the sentence does not
        // change with the switch.
        if (widgets::toggle(consent, cloud_consent).clicked) cloud_consent = !cloud_consent;
        ImGui::PopID();
        ImGui::SameLine(0, kGap);
        {
            const ImVec2 at = window->DC.CursorPos;
            ImFont* font = fonts::font_of(fonts::Family::Proportional);
            const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
            // Limited to one row, as the consent row has a fixed height.
            const std::vector<std::string> rows_shown = text::wrap(font, 14, consent, avail, 1);
            const std::string_view said = rows_shown.empty() ? std::string_view() : std::string_view(rows_shown[0]);
            const float h = text::measure(font, 14, said).y;
            // Centres the text in the 34-point row: a text 18 high starts 8 points down.
            text::draw(window->DrawList, font, 14, ImVec2(at.x, std::round(at.y + (kRow - h) * 0.5f)),
                       theme::to_u32(p.text_secondary), said);
            // Drawing into the draw list does not move ImGui's cursor, so this reserves the row's
            // space.
            ImGui::Dummy(ImVec2(avail, kRow));
        }

        // The status line.
        if (!download_state) {
            bool present = false;
            for (const ModelRow& r : model_rows)
                if (r.name == model) present = r.present;
            settings_view::line(fmt::format("{}: {}", text::shown(model),
                                            i18n::t_in(lang, present ? "Settings.ModelPresent" : "Settings.ModelAbsent")),
                                p.muted);
        } else if (download_state->kind == DownloadState::Kind::Downloading) {
            // Read once, so the bar and the percentage below it show the same fraction.
            const double f = download ? clamped(download->progress->get()) : 0.0;
            const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
            const ImVec2 at = window->DC.CursorPos;
            progress_bar::progress_bar(at, at + ImVec2(w, 8), i18n::t_in(lang, "Settings.Downloading"), float(f),
                                       std::nullopt);
            ImGui::Dummy(ImVec2(w, 8));
            settings_view::line(fmt::format("{:.0f} %", f * 100.0), p.text_secondary);
        } else if (download_state->kind == DownloadState::Kind::Done) {
            const std::array<std::string_view, 1> done{download_state->model};
            settings_view::line(i18n::fill(i18n::t_in(lang, "Settings.Downloaded"), done), p.success);
        } else {
            if (download_state->why)
                settings_view::line(i18n::Text::of("Settings.DownloadFailedWhy", {*download_state->why})
                                        .in(i18n::language_of(lang)),
                                    p.danger);
            else
                settings_view::line(i18n::t_in(lang, "Settings.DownloadFailed"), p.danger);
        }
        ImGui::PopStyleVar();
    });
}

}  // namespace cw::app::ui::settings_view
