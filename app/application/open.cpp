// Opening files: the kind check and the existence check on "cwr-open-check", the open itself,
// the refusal, the video file picker, the reopening of the last video on "cwr-restore-check",
// the last video kept in the settings, and the way back from a preview.

#include <limits>
#include <system_error>

#include "app/application/app.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "core/chat/card_result.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/extensions.h"
#include "core/paths.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using ui::player_view::PlayerView;
using ui::player_view::Transport;

constexpr const char* kTarget = "Clipwright::app";
constexpr std::chrono::seconds kRememberEvery{20};

// Splits milliseconds into whole seconds and nanoseconds: 61,500 becomes 61 s and 500,000,000 ns.
// The remainder stays under 1,000, so the 32-bit product cannot overflow.
Transport seek_to(std::uint64_t ms) {
    return {Transport::Kind::Seek, {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u}};
}

// Seconds × 1000 + nanoseconds / 1,000,000, at most the largest unsigned 64-bit value.
std::uint64_t millis_of(player::media_time::Duration d) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t extra = d.nanos / 1'000'000u;
    // Dividing the limit instead of multiplying the seconds keeps the test itself from
    // overflowing. In the ordinary case 2 s and 345,678,901 ns give 2,345; the rest of the
    // nanoseconds is cut off, not rounded.
    if (d.secs > (kMax - extra) / 1000u) return kMax;
    return d.secs * 1000u + extra;
}

// The player waits for the check: its media closed, its pending and queued work dropped (an
// open under way would answer with the earlier file's facts under this file's name), its
// picture gone, and the file shown as being opened.
void wait_for_check(PlayerView& player, const fs::path& path) {
    player.close_media();
    player.opening.reset();
    player.after_open.clear();
    player.waiting_for_ffmpeg.reset();
    player.drop_picture();
    player.queued.clear();
    player.refusal.reset();
    player.opening_path = path;
}

}  // namespace

bool video_or_audio(const fs::path& path) {
    auto kind = media::extensions::kind_of(path);
    return kind == media::MediaKind::Video || kind == media::MediaKind::Audio;
}

// Clearing the pending flag keeps take_ffmpeg_answers from starting a second search beside the
// launch's. The file goes through start_file like any other, and open then recognises it by its
// path and takes the launch's check.
void App::take_head_start(head_start::HeadStart head, const shell::Waker& waker) {
    head.late->attach(waker);
    ui::FfmpegSetup& setup = main->player.ffmpeg_setup;
    setup.search.emplace(ui::ffmpeg_setup::Search{std::move(head.tools), std::nullopt, std::nullopt});
    ffmpeg_search_pending = false;
    // Copied before the next line moves the whole head start away; open compares the two paths.
    start_file = head.path;
    head_start = std::move(head);
}

// None means that there is no position to speak of, which differs from zero: remember_last_video
// then keeps the position already stored for the same file.
std::optional<player::media_time::Duration> position_of(const ui::player_view::Media& media) {
    const player::player::Player& p = media.controller.player;
    if (player::player::is<player::player::Empty>(p.state) || player::player::is<player::player::Error>(p.state))
        return std::nullopt;
    return p.position();
}

bool App::regular_file(const fs::path& path) { return chat::card_result::regular_file(path); }

// Valid UTF-8, and control characters as their pictures, so that a name cannot begin a log
// line of its own.
std::string shown(const fs::path& path) {
    std::string pictured;
    // Going byte by byte is sound for UTF-8, since every byte of a multi-byte character is 0x80 or
    // above and passes through unchanged. A line feed, 0x0A, becomes U+240A.
    for (char c : path.native()) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) utf8::append(pictured, char32_t(0x2400 + u));
        else if (u == 0x7f) pictured += "\u2421";
        else pictured += c;
    }
    return log::outside(pictured, log::kMessageMax);
}

void App::open(const shell::Waker& waker, fs::path path) {
    replace_model_open(path);
    // Both earlier checks are dropped before the kind is looked at, so even a refused file cancels
    // them; a late answer would otherwise open the earlier file over this one.
    restore_check.reset();
    open_check.reset();
    // The preview session ends here, and a pending wish to leave it goes too, or take_preview
    // would act on a session that the new file has replaced.
    if (preview) {
        preview->set_aside(previews);
        main->player.previewing = false;
        leave_preview_asked = false;
        preview.reset();
    }
    if (!video_or_audio(path)) {
        refuse_open(path);
        return;
    }
    // The launch checked the file already, or is checking it: its work is taken, once.
    if (auto head = std::exchange(head_start, std::nullopt); head && paths::same_components(head->path, path)) {
        // The exchange above empties head_start whether or not the paths match, so another file
        // opened first discards the launch's work. The player is put on hold before the path is
        // moved into the check.
        wait_for_check(main->player, path);
        open_check.emplace(OpenCheck{std::move(path), {}, std::move(head->exists), std::move(head->opened)});
        return;
    }
    std::optional<OpenCheck> check = OpenCheck::start(path, names_regular_file, waker);
    // Without a thread the test runs right here, holding up the window until it returns, and the
    // file is opened or refused without the waiting state.
    if (!check) {
        if (names_regular_file(path)) open_checked(waker, path, {});
        else refuse_open(path);
        return;
    }
    wait_for_check(main->player, path);
    open_check = std::move(check);
}

// Callers have already found the file to exist. The path must not refer into open_check, which the
// first statement destroys; take_open_check moves the check into a local for that reason.
void App::open_checked(const shell::Waker& waker, const fs::path& path, Transports commands,
                       std::optional<Receiver<ui::player_view::OpenAnswer>> opened) {
    open_check.reset();
    fs::path folder = path.parent_path();
    // A bare name such as "clip.mp4" has no parent path, so the file browser is left where it is.
    if (folder.empty()) {
        opening.reset();
    } else {
        opening = folder;
        main->files.follow(folder, waker);
    }
    // keep_sound reads this flag once and opens the output. It runs later in the same pass when
    // the open came from take_files_to_open, restore_step or take_open_check.
    new_sound_wanted = sound_wanted();
    PlayerView& player = main->player;
    player.open(path, settings.ffmpeg_folder, std::move(opened));
    // Commands are kept only while the open is still running; if it has already ended they are
    // dropped.
    if (player.opening_under_way()) player.after_open = std::move(commands);
}

void App::refuse_open(const fs::path& path) {
    log::info(kTarget, "not opened, not a video or audio file: {}", shown(path));
    opening.reset();
    main->player.refuse(i18n::Text::of("Player.NotAVideo"));
}

void App::pick_file(const shell::Waker& waker) {
    // A held receiver means that a picker is still open. take_pick clears it on an answer or a
    // closed channel, and only then can another start.
    if (video_picked) return;
    if (files::picker_availability() == files::PickerAvailability::No) {
        say_picker_unavailable(waker, false);
        return;
    }
    platform::picker::PickRequest request;
    request.title = i18n::t("Player.PickTitle");
    request.start_folder = settings.last_browsed_path;
    platform::picker::Filter filter{i18n::t("Player.Videos"), {}};
    for (const auto& entry : media::extensions::kTable)
        if (entry.kind == media::MediaKind::Video) filter.extensions.emplace_back(entry.extension);
    request.filter = std::move(filter);
    auto started = platform::picker::start("file-picker", std::move(request), [waker] { waker.repaint(); });
    if (!started) {
        log::warn(kTarget, "the file picker could not open, no thread ({})", started.error().message());
        return;
    }
    video_picked.emplace(std::move(started.value()));
}

// Works in two stages over several passes: the first starts the existence check, later ones poll
// it. A file opened in the meantime wins, and the remembered video is then given up for this run.
void App::restore_step(const shell::Waker& waker, bool opened_other) {
    auto gone = [](const fs::path& p) {
        log::info(kTarget, "the video of the last close is gone, the window opens empty: {}", shown(p));
    };
    if (opened_other || !queued_opens.empty()) {
        restore.reset();
        restore_check.reset();
        return;
    }
    // Taking the value out means that the video is tried once, whatever comes of it.
    if (auto last = std::exchange(restore, std::nullopt)) {
        if (!video_or_audio(last->path)) {
            gone(last->path);
            return;
        }
        open_check.reset();
        auto [tx, rx] = make_channel<std::pair<settings::LastVideo, bool>>();
        auto started = thread::start_detached(
            "cwr-restore-check", [tx = std::move(tx), last = *last, test = names_regular_file, waker]() mutable {
                // Tested before the send, because the braces are evaluated left to right and the
                // move would empty the path first.
                const bool exists = test(last.path);
                (void)tx.send({std::move(last), exists});
                tx.reset();
                waker.repaint();
            });
        if (!started) {
            log::warn(kTarget, "the last video could not be checked, no thread ({})", started.error().message());
            gone(last->path);
            return;
        }
        restore_check.emplace(std::move(rx));
        return;
    }
    if (!restore_check) return;
    auto answer = restore_check->try_recv();
    if (answer.status == RecvStatus::Empty) return;
    // From here the check is over: a channel closed without an answer leaves the window as it is.
    restore_check.reset();
    if (!answer.ok()) return;
    auto& [last, exists] = *answer.value;
    if (!exists) {
        gone(last.path);
        return;
    }
    log::info(kTarget, "the video of the last close opens again at {} ms: {}", last.position_ms, shown(last.path));
    // Goes past open, whose existence check would be a second one and which has no way to carry
    // the seek to the stored position.
    open_checked(waker, last.path, {seek_to(last.position_ms)});
}

// Runs in every pass, so most of it decides when not to write. During a preview the working video
// and its kept position are recorded, not the render.
void App::remember_last_video(bool exit) {
    if (!remember_video) return;
    fs::path path;
    std::optional<player::media_time::Duration> position;
    if (preview) {
        path = preview->working;
        position = preview->position;
    } else if (main->player.media) {
        path = main->player.media->path;
        position = position_of(*main->player.media);
    } else {
        return;
    }
    const bool same_file = settings.last_video && paths::same_components(settings.last_video->path, path);
    // An unknown position never overwrites a known one of the same file; for another file it is
    // stored as 0.
    if (!position && same_file) return;
    const std::uint64_t ms = position ? millis_of(*position) : 0;
    if (same_file && settings.last_video->position_ms == ms) return;
    // The settings file keeps the path as text: a name that is not UTF-8 would come back as
    // another name, and the next start would call it gone.
    if (!utf8::is_valid(path.native())) {
        log::debug(kTarget, "the last video is not remembered, its name is not UTF-8: {}", shown(path));
        return;
    }
    const Instant now = monotonic();
    // The first record of the run, another file or an exit is stored at once, otherwise 20 seconds
    // must have passed: after a write at 100 s, 119 s is too early and 120 s is enough. The last
    // term also guarantees that the time read below is set.
    bool store = !settings.last_video || exit || !same_file || !video_remembered_at;
    if (!store && now >= *video_remembered_at) store = now - *video_remembered_at >= kRememberEvery;
    if (!store) return;
    settings.last_video = settings::LastVideo{path, ms};
    video_remembered_at = now;
    if (writer) writer->send(settings.clone());
}

// Only the render is given up here; the session stays until follow_preview sees the working video
// in the player. A second call in the same pass finds no render and does nothing.
void App::leave_preview(const shell::Waker& waker) {
    if (!preview || !preview->render) return;
    // Parked rather than destroyed, since its folder would go with it while the player may still
    // have the file open; prune_previews drops it later.
    previews.push_back(std::move(*preview->render));
    preview->render.reset();
    log::info(kTarget, "chat: the preview is left, the working video opens again");
    PlayerView& player = main->player;
    player.previewing = false;
    leave_preview_asked = false;
    new_sound_wanted = sound_wanted();
    player.open(preview->working, settings.ffmpeg_folder);
    if (player.opening_under_way()) player.after_open = {seek_to(millis_of(preview->position))};
    waker.repaint();
}

}  // namespace cw::app
