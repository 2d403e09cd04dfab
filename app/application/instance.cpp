// What keeps the one running copy usable: the requests of second copies, bringing the window
// forward, and a working sound output, whose replaced predecessor closes on a thread of its
// own so that the window never waits for the sound device.
#include <mutex>
#include <system_error>
#include <variant>

#include "app/application/app.h"
#include "core/log.h"
#include "core/thread.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
namespace audio = platform::audio;

constexpr const char* kTarget = "Clipwright::app";

shell::WindowCommand command(shell::CommandKind kind) { return shell::WindowCommand{kind, {}, {}}; }

// The old output, closed off the window's thread; the message tells the new one it is gone.
struct Retiring {
    std::mutex mu;
    std::optional<audio::OutputThread> output;
};

void retire_sound(const std::shared_ptr<Retiring>& slot, const Sender<audio::Signal>& closed) {
    std::optional<audio::OutputThread> out;
    {
        std::lock_guard lk(slot->mu);
        if (slot->output) out.emplace(std::move(*slot->output));
        slot->output.reset();
    }
    out.reset();
    (void)closed.send({});
}

}  // namespace

void raise(shell::Frame& frame) {
    frame.push(command(shell::CommandKind::Show));
    frame.push(command(shell::CommandKind::Restore));
    frame.push(command(shell::CommandKind::Focus));
    frame.push(command(shell::CommandKind::Attention));
    frame.waker.repaint();
}

void App::take_instance(shell::Frame& frame) {
    if (!instance_messages) return;
    for (;;) {
        auto m = instance_messages->try_recv();
        if (!m.ok()) return;  // empty, or closed: the receiving end stays
        switch (m.value->kind) {
        case instance::Message::Kind::Show: raise(frame); break;
        case instance::Message::Kind::Open:
            raise(frame);
            queued_opens.push_back(std::move(m.value->path));
            break;
        case instance::Message::Kind::Quit:
            log::info(kTarget, "another copy asked this one to quit");
            frame.push(command(shell::CommandKind::Close));
            break;
        }
    }
}

bool App::sound_wanted() const {
    const auto* ready = std::get_if<ui::player_view::SoundReady>(&main->player.sound);
    const bool attached = ready && ready->output;
    return !attached && sound && sound->is_lost();
}

void App::open_sound() {
    std::optional<Receiver<audio::Signal>> closed;
    if (auto old = std::exchange(sound, std::nullopt)) {
        auto [tx, rx] = make_channel<audio::Signal>();
        auto slot = std::make_shared<Retiring>();
        slot->output.emplace(std::move(*old));
        if (auto started =
                thread::start_detached("cwr-sound-close", [slot, tx = std::move(tx)] { retire_sound(slot, tx); })) {
            closed = std::move(rx);
        } else {
            log::warn(kTarget, "no thread to close the old sound output ({}): closing it on the window's thread",
                      started.error().message());
            std::lock_guard lk(slot->mu);
            slot->output.reset();
        }
    }
    auto [thread, clock] = open_output(std::move(closed));
    main->player.sound = ui::player_view::SoundWaiting{monotonic(), std::move(clock)};
    sound.emplace(std::move(thread));
}

}  // namespace cw::app
