/*
 * Finds or fetches the ffmpeg programs and draws the panel that reports on it. Searches and the
 * download work away from the window's thread and answer over channels; poll() takes those answers
 * frame by frame and turns them into `tools`, `failure` and `found_folder`. A finished download
 * does not count as found by itself: its folder goes through one more search, and only a search's
 * answer sets Found. show() reads that state and turns clicks into start_download(),
 * cancel_download() or the `choose_folder` flag.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <array>
#include <system_error>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/progress_bar.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"

namespace cw::app::ui::ffmpeg_setup {
namespace {

namespace download = ffmpeg::download;

}  // namespace

std::optional<Tools> search_answer(const Candidates& candidates) {
    auto found = ffmpeg::locate::locate(candidates);
    if (found) return std::move(found.value());
    log::info(kTarget, "ffmpeg not found ({})", found.error().message());
    return std::nullopt;
}

// Only `configured` is filled in; the other fields keep what Candidates starts with.
Candidates only(const fs::path& folder) {
    Candidates c;
    c.configured = folder;
    return c;
}

void FfmpegSetup::spawn_search(Candidates candidates, std::optional<fs::path> folder,
                               std::optional<i18n::Text> failure_text, const shell::Waker& waker) {
    auto [tx, rx] = make_channel<std::optional<Tools>>();
    auto started =
        thread::start_detached(kThread, [tx = std::move(tx), candidates = std::move(candidates), waker]() mutable {
            (void)tx.send(search_answer(candidates));
            // The answer is sent and the channel closed before the window is woken, so the poll of
            // that frame can take it.
            tx.reset();
            waker.repaint();
        });
    // No Search is recorded here, since no answer would ever come and poll() would wait on it.
    // Missing also lets poll() consider the automatic download.
    if (!started) {
        log::warn(kTarget, "ffmpeg was not searched, no thread ({})", started.error().message());
        tools = Missing{};
        return;
    }
    Search s{std::move(rx), std::move(folder), std::move(failure_text)};
    // Once `search` is taken, later searches line up behind it, and poll() moves them forward one
    // at a time.
    if (!search) search.emplace(std::move(s));
    else queued.push_back(std::move(s));
}

// Checks the pin and the data folder before any task starts. Each refusal past the first line
// leaves `download` empty and a text in `failure` for the panel.
void FfmpegSetup::start_download(const shell::Waker& waker) {
    // A running search blocks the download because a found answer would make poll() cancel it
    // again.
    if (download || search) return;
    failure.reset();
    ffmpeg::pins::Pin pin = source.pin ? source.pin() : ffmpeg::pins::current();
    if (!pin.is_pinned()) {
        log::warn(kTarget, "ffmpeg cannot be downloaded ({})", ffmpeg::pins::NoPinnedBuild{pin.target}.message());
        failure = i18n::Text::of("FfmpegSetup.NoBuild");
        return;
    }
    // An empty `data_folder` function tests as false, which selects the system's folder.
    const std::optional<fs::path> data = source.data_folder ? source.data_folder() : paths::data_dir();
    if (!data) {
        log::warn(kTarget, "ffmpeg cannot be downloaded: the system names no data folder");
        failure = i18n::Text::of("FfmpegSetup.DownloadFailed");
        return;
    }
    const fs::path target = *data / "ffmpeg";
    auto [tx, rx] = make_channel<DownloadAnswer>();
    // The Download exists before its task so that the task can share its progress value and take a
    // token from its stop source. If the spawn fails, `d` is simply destroyed on return.
    Download d(std::move(rx), std::stop_source{});
    auto task = runtime::spawn([tx = std::move(tx), pin = std::move(pin), target, config = source.config,
                                progress = d.progress, stop = d.stop.get_token(), waker]() mutable {
        // The atomic holds an integer, so the double travels as its bit pattern; fraction() casts
        // it back. Both sides must use the same cast.
        const auto store = [&progress](double f) { progress->store(std::bit_cast<std::uint64_t>(f)); };
        DownloadAnswer got = download::download(pin, target, store, config, stop);
        if (stop.stop_requested()) return;  // dropped: nobody waits for it
        (void)tx.send(std::move(got));
        tx.reset();
        waker.repaint();
    });
    if (!task) {
        log::warn(kTarget, "ffmpeg cannot be downloaded, no runtime ({})", task.error().message());
        failure = i18n::Text::of("FfmpegSetup.DownloadFailed");
        return;
    }
    d.task.emplace(std::move(task.value()));
    // The moved-from `d` no longer owns a stop state, so its destructor at the end of this
    // function does not stop the task just started.
    download.emplace(std::move(d));
    waker.repaint();
}

// Resetting destroys the Download, which requests the stop. The flag is set even when nothing
// runs: with `tools` still Missing, the next poll() could otherwise start the download again.
void FfmpegSetup::cancel_download() {
    if (download) log::info(kTarget, "the ffmpeg download was cancelled");
    download.reset();
    no_auto_download = true;
}

double FfmpegSetup::fraction() const {
    if (!download) return 0;
    const double f = std::bit_cast<double>(download->progress->load());
    // This test comes before the clamp because a NaN would pass through std::clamp unchanged.
    // Infinities give 0 as well, while a finite 1.2 becomes 1.
    if (!std::isfinite(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

// The order matters: search answers come first, since a found one drops the download, then the
// download's own answer, which may start a search, and last the automatic download, which needs
// both to be idle.
void FfmpegSetup::poll(const shell::Waker& waker) {
    // One search answer a frame, in the order the searches started.
    if (search) {
        Recv<std::optional<Tools>> got = search->answer.try_recv();
        if (got.status != RecvStatus::Empty) {
            // The finished search is moved out first, because its slot is refilled from the queue
            // before its answer is used.
            Search done = std::move(*search);
            search.reset();
            if (!queued.empty()) {
                search.emplace(std::move(queued.front()));
                queued.pop_front();
                // The next search may have answered already and spent its wake-up, so another
                // frame is requested to look at it.
                waker.repaint();
            }
            // A channel that closed without an answer counts as not found.
            std::optional<Tools> found = got.ok() ? std::move(*got.value) : std::nullopt;
            if (found) {
                if (download) {
                    download.reset();
                    log::info(kTarget, "ffmpeg was found: the running download is cancelled");
                }
                if (done.folder) found_folder = done.folder;
                tools = Found{std::move(*found)};
                failure.reset();
            } else {
                // A failed search does not undo an earlier success: with Found set, a chosen
                // folder without the programs only changes the failure text.
                if (!std::holds_alternative<Found>(tools)) tools = Missing{};
                // This also clears an older text when the finished search carries none.
                failure = done.failure;
                // A search for a chosen folder, or one with a text such as the check after a
                // download, rules out the automatic download. Otherwise a downloaded build that
                // fails its check could be fetched again at once.
                if (done.folder || done.failure) no_auto_download = true;
            }
        }
    }
    // The download's progress and end.
    if (download) {
        Recv<DownloadAnswer> got = download->answer.try_recv();
        if (got.status == RecvStatus::Empty) {
            // The task's progress updates wake nobody, so the panel asks for a frame about ten
            // times a second while the download runs.
            waker.repaint_after(std::chrono::milliseconds(100));
        } else if (!got.ok()) {
            log::info(kTarget, "the ffmpeg download ended without an answer");
            download.reset();
        } else if (*got.value) {
            // The folder holding the installed ffmpeg is searched like a chosen one, but passed
            // without a `folder`, so `found_folder` stays as it was. `tools` changes only when
            // that search is answered.
            const fs::path folder = got.value->value().ffmpeg.parent_path();
            download.reset();
            spawn_search(only(folder), std::nullopt, i18n::Text::of("FfmpegSetup.DownloadFailed"), waker);
        } else {
            log::warn(kTarget, "ffmpeg could not be downloaded ({})", got.value->error().message());
            download.reset();
            failure = i18n::Text::of("FfmpegSetup.DownloadFailed");
        }
    }
    // The automatic download, once a run, only after the searches found nothing.
    if (!no_auto_download && std::holds_alternative<Missing>(tools) && !download && !search) {
        // The flag is set before the pin is looked at, so a system without a pinned build is tried
        // once and not on every frame.
        no_auto_download = true;
        const ffmpeg::pins::Pin pin = source.pin ? source.pin() : ffmpeg::pins::current();
        if (pin.is_pinned()) {
            log::info(kTarget, "ffmpeg was not found: its pinned build downloads by itself");
            start_download(waker);
        }
    }
}

// ---- the panel ----

namespace {

// Rows of a text wrapped to `width`, drawn centred on `centre_x` from `top`; gives the height.
float centred_rows(ImDrawList* dl, const std::vector<std::string>& rows, float size, float centre_x, float top,
                   theme::Color ink) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    // All rows share the height of "Ag", with its capital and its descender, so line spacing does
    // not depend on the letters in a row.
    const float h = text::measure(font, size, "Ag").y;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float w = text::measure(font, size, rows[i]).x;
        text::draw(dl, font, size, ImVec2(std::round(centre_x - w * 0.5f), top + float(i) * h), theme::to_u32(ink),
                   rows[i]);
    }
    // No rows still count as one, matching the heights show() computes before it draws.
    return h * float(std::max<std::size_t>(rows.size(), 1));
}

// The width is kept at 1 or more, so the wrapping never gets a zero or negative width.
std::vector<std::string> rows_of(std::string_view said, float size, float width) {
    return text::wrap(fonts::font_of(fonts::Family::Proportional), size, said, std::max(width, 1.0f), 0);
}

// The "Choose a folder…" link: a text that acts like a button.
bool link(std::string_view label, ImVec2 at, bool enabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 size = text::measure(font, 13, label);
    const ImRect bb(at, at + size);
    const ImGuiID id = kit::id_of(kLinkId);
    ImGui::SetCursorScreenPos(at);
    // The area is registered even when disabled, so the link keeps its place and its accessibility
    // node while the ink turns muted.
    const widgets::Response f = widgets::interact(
        {.id = id, .min = bb.Min, .max = bb.Max, .node = {access::Role::Link, std::string(label)}, .enabled = enabled});
    const theme::Palette& p = theme::current_palette();
    const theme::Color ink = enabled ? p.brand_ink : p.muted;
    text::draw(window->DrawList, font, 13, at, theme::to_u32(ink), label);
    if (f.enabled && f.hovered) {
        window->DrawList->AddLine(ImVec2(at.x, bb.Max.y - 0.5f), ImVec2(bb.Max.x, bb.Max.y - 0.5f), theme::to_u32(ink), 1);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (f.focused) widgets::ring_around(window->DrawList, bb.Min, bb.Max, 4);
    return f.clicked;
}

}  // namespace

// Leaves 32 points beside the bar and keeps it between 80 and 260: an area of 400 gives 260, one
// of 200 gives 168, and one of 100 gives 80.
float bar_width(float area_width) { return std::min(kBarWidth, std::max(80.0f, area_width - 32)); }

// Measures every part first and draws in a second pass. The sizes and gaps of both passes must
// agree: a gap changed only in the drawing puts the block off centre.
void show(FfmpegSetup& setup, ImVec2 min, ImVec2 max, const shell::Waker& waker) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    const theme::Palette& p = theme::current_palette();
    const std::uint8_t lang = i18n::CURRENT.load();
    const float width = std::max(80.0f, max.x - min.x - 32);
    const float centre = std::round((min.x + max.x) * 0.5f);
    // Read once, so a click on Cancel further down does not change which parts this frame lays
    // out.
    const bool downloading = setup.download.has_value();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);

    // The block's parts and their heights, to centre it vertically.
    const auto message = rows_of(i18n::text_at(lang, "FfmpegSetup.Missing"), 15, width);
    const float message_h = text::measure(font, 15, "Ag").y * float(std::max<std::size_t>(message.size(), 1));
    const double fraction = setup.fraction();
    // Rounded to the nearest whole percent: 0.426 shows as 43, while the bar itself gets the exact
    // fraction.
    const int percent = int(std::lround(100 * fraction));
    std::vector<std::string> progress_rows;
    float progress_h = 0;
    if (downloading) {
        progress_rows = rows_of(i18n::fill(i18n::text_at(lang, "FfmpegSetup.Downloading"),
                                           std::array<std::string_view, 1>{std::to_string(percent)}),
                                13, width);
        progress_h = text::measure(font, 13, "Ag").y * float(std::max<std::size_t>(progress_rows.size(), 1));
    }
    std::vector<std::string> failure_rows;
    float failure_h = 0;
    if (setup.failure) {
        failure_rows = rows_of(setup.failure->in(lang), 13, width);
        failure_h = text::measure(font, 13, "Ag").y * float(std::max<std::size_t>(failure_rows.size(), 1));
    }
    const std::string_view link_label = i18n::text_at(lang, "FfmpegSetup.ChooseFolder");
    const ImVec2 link_size = text::measure(font, 13, link_label);
    const float block = message_h + 14 + (downloading ? progress_h + 6 + kBarHeight + 14 : 0) + kButtonHeight + 14 +
                        (setup.failure ? failure_h + 14 : 0) + link_size.y;
    // A block taller than the area starts at the top edge instead of above it. In an area from 0
    // to 400, a block of 120 starts at 140.
    float y = std::round(std::max(min.y, (min.y + max.y - block) * 0.5f));

    // From the top: the message,
    y += centred_rows(dl, message, 15, centre, y, p.text_secondary) + 14;
    // the progress,
    if (downloading) {
        y += centred_rows(dl, progress_rows, 13, centre, y, p.text_secondary) + 6;
        const float bar = bar_width(max.x - min.x);
        const float left = std::round(centre - bar * 0.5f);
        progress_bar::progress_bar(ImVec2(left, y), ImVec2(left + bar, y + kBarHeight),
                                   i18n::text_at(lang, "FfmpegSetup.Download"), float(fraction), std::nullopt);
        y += kBarHeight + 14;
    }
    // the button,
    if (downloading) {
        const std::string_view label = i18n::text_at(lang, "FfmpegSetup.Cancel");
        ImGui::SetCursorScreenPos(ImVec2(std::round(centre - widgets::button_width(label, 0) * 0.5f), y));
        if (widgets::button(label, widgets::Kind::Plain, 0).clicked) setup.cancel_download();
    } else {
        const std::string_view label = i18n::text_at(lang, "FfmpegSetup.Download");
        ImGui::SetCursorScreenPos(ImVec2(std::round(centre - widgets::button_width(label, 0) * 0.5f), y));
        // Disabled for the same reason start_download() refuses: the search's answer comes first.
        ImGui::BeginDisabled(setup.searching());
        const bool clicked = widgets::button(label, widgets::Kind::Main, 0).clicked;
        ImGui::EndDisabled();
        if (clicked) setup.start_download(waker);
    }
    y += kButtonHeight + 14;
    // the failure
    if (setup.failure) y += centred_rows(dl, failure_rows, 13, centre, y, p.danger) + 14;
    // and the link.
    if (link(link_label, ImVec2(std::round(centre - link_size.x * 0.5f), y), !setup.download.has_value()))
        setup.choose_folder = true;
}

}  // namespace cw::app::ui::ffmpeg_setup
