#include "app/startup/head_start.h"

#include <system_error>
#include <utility>

#include "app/ui/main_view/main_view.h"
#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"
#include "core/chat/card_result.h"
#include "core/log.h"
#include "core/thread.h"

namespace cw::app::head_start {

namespace {

constexpr const char* kTarget = "Clipwright::app";

// The open's first pictures, begun for the window's first frame: through `early`, the pipe
// started while the probe ran, when it can decode them.
void begin_pictures(ui::player_view::Opened& o, const fs::path& path, ImVec2 window,
                    const std::shared_ptr<LateWaker>& late, std::optional<player::video_pipe::VideoPipe> early) {
    namespace pv = ui::player_view;
    const std::optional<pv::Size> size = first_picture_size(window, o);
    if (!size) return;
    // The generation is the player's to count: the feed that takes these pictures counts them in its own.
    player::video_request::VideoRequest request{
        o.tools.ffmpeg, path, std::nullopt, {}, pv::pipe_rate_of(o.metadata.fps, o.metadata.base_fps), 0,
        size->first, size->second};
    // Planes, as for the GL surface every window of ours draws its pictures with.
    const bool planar = pv::planar_for(true, size->first, size->second);
    if (early && !(planar && early->begin(request))) early.reset();
    auto begun = pv::begin_feed(std::move(request), planar, [late] { late->repaint(); }, std::move(early));
    if (!begun) {
        log::debug(kTarget, "the first pictures wait for the window, no thread ({})", begun.error());
        return;
    }
    o.early.emplace(std::move(begun.value()));
}

}  // namespace

void LateWaker::repaint() {
    std::lock_guard lk(mu);
    if (waker) waker->repaint();
}

void LateWaker::attach(ui::shell::Waker w) {
    std::lock_guard lk(mu);
    waker = std::move(w);
}

std::optional<ui::player_view::Size> first_picture_size(ImVec2 window, const ui::player_view::Opened& opened) {
    namespace mv = ui::main_view;
    const mv::Layout l =
        mv::layout(ImVec2(0, 0), window, mv::kChatWidth, mv::kBrowserHeight, mv::folded(mv::kFirstFold, window.y));
    return ui::player_view::first_decode_size(l.player.min, l.player.max, opened);
}

std::optional<HeadStart> start(fs::path path, ffmpeg::locate::Candidates candidates,
                               std::optional<player::markers::MarkersStore> markers, std::optional<ImVec2> window) {
    auto late = std::make_shared<LateWaker>();
    auto [tools_tx, tools_rx] = make_channel<std::optional<ffmpeg::locate::Tools>>();
    auto [exists_tx, exists_rx] = make_channel<bool>();
    auto [opened_tx, opened_rx] = make_channel<ui::player_view::OpenAnswer>();
    auto body = [path, candidates = std::move(candidates), markers = std::move(markers), window, late,
                 tools_tx = std::move(tools_tx), exists_tx = std::move(exists_tx),
                 opened_tx = std::move(opened_tx)]() mutable {
        using ui::player_view::OpenAnswer;
        using ui::player_view::OpenError;
        // Each answer wakes the window as it is sent: the window takes each in its own step.
        const bool exists = chat::card_result::regular_file(path);
        (void)exists_tx.send(exists);
        exists_tx.reset();
        late->repaint();
        // The search asks each folder's programs for their versions, which takes as long as the
        // probe; the probe runs meanwhile with the programs the search asks first, and is kept
        // when the search answers with them.
        const std::optional<ffmpeg::locate::Tools> guess = exists ? ffmpeg::locate::first_present(candidates) : std::nullopt;
        std::optional<OpenAnswer> early;
        std::jthread prober;
        // The first pictures' ffmpeg starts too and opens the file while the probe runs (as long
        // again as the probe for a long film), their size and rate to come from it.
        std::optional<player::video_pipe::VideoPipe> pictures;
        if (guess && window) {
            if (auto started = player::video_pipe::VideoPipe::start_early(guess->ffmpeg, path, {}))
                pictures.emplace(std::move(started).value());
            else
                log::debug(kTarget, "the first pictures wait for the probe ({})", started.error().message());
        }
        if (guess) {
            auto started =
                thread::start(kProbeThread, [&] { early = ui::player_view::open_with(path, *guess, markers); });
            if (started)
                prober = std::move(started).value();
            else
                log::debug(kTarget, "the probe waits for the search, no thread ({})", started.error().message());
        }
        auto tools = ui::ffmpeg_setup::search_answer(candidates);
        (void)tools_tx.send(tools);
        tools_tx.reset();
        late->repaint();
        if (prober.joinable()) prober.join();
        if (!exists) return;
        OpenAnswer answer = err(OpenError{OpenError::Kind::NoFfmpeg, {}});
        if (tools && early && guess->ffprobe == tools->ffprobe) {
            answer = std::move(*early);
            if (answer) answer.value().tools = *tools;  // with its version
        } else if (tools) {
            answer = ui::player_view::open_with(path, *tools, markers);
        }
        if (answer && window) begin_pictures(answer.value(), path, *window, late, std::move(pictures));
        pictures.reset();
        (void)opened_tx.send(std::move(answer));
        opened_tx.reset();
        late->repaint();
    };
    if (auto started = thread::start_detached(kThread, std::move(body)); !started) {
        log::warn(kTarget, "the launch's work waits for the window, no thread ({})", started.error().message());
        return std::nullopt;
    }
    return HeadStart{std::move(path), std::move(late), std::move(tools_rx), std::move(exists_rx), std::move(opened_rx)};
}

}  // namespace cw::app::head_start
