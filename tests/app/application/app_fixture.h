// The application object built in this process as the window's creation builds it, in a home
// of its own, and driven frame by frame on an ImGui context without a window.
#pragma once

#include <alsa/asoundlib.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <thread>
#include <string>

#include "app/application/app.h"
#include "app/startup/instance.h"
#include "app/ui/kit/kit.h"
#include "support/first_copy.h"
#include "support/wait.h"
#include "support/env_var.h"
#include "support/tempdir.h"

namespace cw::test {

// HOME and the XDG folders in a temporary folder, no session bus, no measurement, and a sound
// device that plays into nothing.
struct AppHome {
    TempDir dir{"cw-app-object"};
    EnvVar home{"HOME", dir.path().string()};
    EnvVar config{"XDG_CONFIG_HOME", (dir / ".config").string()};
    EnvVar data{"XDG_DATA_HOME", (dir / ".local" / "share").string()};
    EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    EnvVar perf{"CLIPWRIGHT_PERF", ""};

    AppHome() {
        std::ofstream(dir / ".asoundrc") << "pcm.!default { type null }\n";
        ::snd_config_update_free_global();
    }
    // The application's detached workers that start programs read the environment as they do;
    // it is put back only once none of them runs.
    ~AppHome() {
        quiet_workers();
        ::snd_config_update_free_global();
    }
    std::filesystem::path settings_file() const { return dir / ".config" / "Clipwright" / "config.v2.json"; }
};

inline app::Startup startup_with(std::optional<std::filesystem::path> path, bool keys_imported) {
    app::Startup s;
    s.settings.last_video = settings::LastVideo{"/videos/last.mp4", 1500};
    s.settings.legacy_keys_imported = keys_imported;
    s.settings.volume = 250;
    s.settings_path = std::move(path);
    return s;
}

// The application as the window's creation builds it, past the first-run page and with no last
// video to reopen: the main screen, saving its settings to `settings_path` when one is given,
// waking the window through `waker` (a real window's, or none for frames made by hand).
inline std::unique_ptr<app::App> main_screen_app(std::optional<std::filesystem::path> settings_path = std::nullopt,
                                                 app::ui::shell::Waker waker = {}) {
    app::Startup s = startup_with(std::move(settings_path), true);
    s.settings.last_video.reset();
    s.settings.onboarding_seen = true;
    return app::App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), std::move(waker));
}

// One frame as the shell gives it.
struct FrameRig {
    app::ui::KeyLog keys;
    app::ui::shell::WindowInfo info;
    std::vector<app::ui::shell::WindowCommand> commands;
    ImGuiContext* context = nullptr;

    FrameRig() {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1093, 614);
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        info.inner = {1093, 614};
        info.drawable = {1093, 614};
        info.shown = true;
        info.monitors.push_back({"screen", {0, 0}, {1920, 1080}, {1920, 1080}, {0, 0}, 60});
    }
    ~FrameRig() { ImGui::DestroyContext(context); }
    FrameRig(const FrameRig&) = delete;
    FrameRig& operator=(const FrameRig&) = delete;

    void frame(app::App& app) {
        ImGui::SetCurrentContext(context);
        ImGui::NewFrame();
        app::ui::shell::Frame f{keys, info, {}, std::chrono::steady_clock::now(), std::nullopt, commands};
        app.logic(f);
        app.ui(f);
        ImGui::Render();
        keys.clear();
    }

    // One frame as the shell gives it with the kit's frame around it (its records, Tab focus), the
    // pointer at `mouse` with the primary button `down`.
    void kit_frame(app::App& app, ImVec2 mouse, bool down = false) {
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        app::ui::kit::begin_frame(&keys);
        app::ui::shell::Frame f{keys, info, {}, std::chrono::steady_clock::now(), std::nullopt, commands};
        app.logic(f);
        app.ui(f);
        app::ui::kit::end_frame();
        ImGui::Render();
        keys.clear();
    }
};

// This test as the program's first copy on the data folder under `data_home`: the lock taken
// and listening, then a real second copy run with `args`. `handed` holds what it handed over,
// once heard; dropping this stops the listener.
struct FirstCopyHere {
    app::instance::Entered entered;
    std::optional<app::instance::Listener> listener;
    std::optional<Receiver<app::instance::Message>> handed;
    ProgramRun run;

    FirstCopyHere(const std::filesystem::path& data_home, const std::vector<std::string>& args)
        : entered(app::instance::enter(data_home / "Clipwright")) {
        EXPECT_EQ(entered.kind, app::instance::Entered::Kind::Acquired);
        if (!entered.guard) return;
        auto [tx, rx] = make_channel<app::instance::Message>();
        auto heard = std::make_shared<std::atomic<int>>(0);
        auto l = entered.guard->listen([heard, tx = tx](app::instance::Message m) {
            tx.send(std::move(m));
            ++*heard;
        });
        EXPECT_TRUE(l);
        if (!l) return;
        listener.emplace(std::move(*l));
        run = run_program(args, data_home);
        EXPECT_EQ(run.status, 0) << run.err;
        if (wait_until([&] { return heard->load() == 1; })) handed = std::move(rx);
    }
};

}  // namespace cw::test
