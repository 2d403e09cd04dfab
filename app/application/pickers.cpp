// What the system pickers' answers mean to the window, and the notice when there is no picker.
#include <variant>

#include "app/application/app.h"
#include "app/ui/files_view/files_view.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"

namespace cw::app {

namespace {

constexpr const char* kTarget = "Clipwright::app";

}  // namespace

// One picker of a kind at a time; the unavailable notice when the desktop has none (while the
// detection runs, one is assumed); its thread, or a warning when none can start.
void App::start_picker(const ui::shell::Waker& waker, std::optional<PathAnswer>& field, const char* thread,
                       platform::picker::PickRequest request) {
    if (field) return;
    const bool folder = request.folder;
    if (files::picker_availability() == files::PickerAvailability::No) {
        say_picker_unavailable(waker, folder);
        return;
    }
    auto started = platform::picker::start(thread, std::move(request), [waker] { waker.repaint(); });
    if (!started) {
        log::warn(kTarget, "the {} picker could not open, no thread ({})",
                  folder ? "folder" : "subtitle", started.error().message());
        return;
    }
    field.emplace(std::move(started.value()));
}

void App::pick_browse_folder(const ui::shell::Waker& waker) {
    platform::picker::PickRequest r;
    r.title = i18n::t("FileBrowser.PickTitle");
    r.folder = true;
    r.start_folder = main->files.folder;
    start_picker(waker, browse_folder_picked, "browse-folder-picker", std::move(r));
}

void App::pick_save_folder(const ui::shell::Waker& waker, std::uint64_t card) {
    if (save_folder_picked) return;  // the second card's request is dropped
    platform::picker::PickRequest r;
    r.title = i18n::t("Card.SaveElsewhereTitle");
    r.folder = true;
    start_picker(waker, save_folder_picked, "save-folder-picker", std::move(r));
    if (save_folder_picked) save_folder_card = card;
}

void App::pick_ffmpeg_folder(const ui::shell::Waker& waker) {
    platform::picker::PickRequest r;
    r.title = i18n::t("FfmpegSetup.PickTitle");
    r.folder = true;
    // The folder chosen before, else the home folder: without a start the picker opens on its
    // list of recent files, where no folder of programs is to be found.
    r.start_folder = settings.ffmpeg_folder ? settings.ffmpeg_folder : paths::home_dir();
    start_picker(waker, ffmpeg_folder_picked, "ffmpeg-folder-picker", std::move(r));
}

void App::pick_subtitle_file(const ui::shell::Waker& waker) {
    platform::picker::PickRequest r;
    r.title = i18n::t("Player.SubtitlePickTitle");
    if (main->player.media) r.start_folder = main->player.media->path.parent_path();
    r.filter = platform::picker::Filter{i18n::t("Player.Subtitles"), {"srt", "vtt", "ass", "ssa"}};
    start_picker(waker, subtitle_picked, "subtitle-picker", std::move(r));
}

std::optional<fs::path> chosen(const platform::picker::PickAnswer& answer) {
    if (const auto* c = std::get_if<platform::picker::Chosen>(&answer)) return c->path;
    return std::nullopt;
}

void App::notify(std::string text) { ui::toast::show(toast, text, monotonic()); }

void App::say_picker_unavailable(const ui::shell::Waker& waker, bool folder) {
    notify(std::string(i18n::text_at(i18n::CURRENT.load(), folder ? "Picker.UnavailableFolder" : "Picker.UnavailableFile")));
    waker.repaint();
}

}  // namespace cw::app
