// Runs the real window shell under the tests' Xvfb with a watchdog that closes it after a
// generous deadline, so a test that waits for a frame that never comes fails instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/window_hooks.h"
#include "app/ui/shell/shell.h"

namespace cw::test {

// The X window id of the window whose GL context is current (0 without one).
unsigned long x11_window();

struct WindowRun {
    std::function<void(app::ui::shell::CreationContext&)> create;
    std::function<void(app::ui::shell::Frame&)> frame;
    app::ui::shell::Options options = default_options();
    bool timed_out = false;
    int frames = 0;
    // Whether the run fails when text was drawn at a size that has no bake of its own (drawn as
    // another bake scaled); only a test of that case turns it off.
    bool every_size_baked = true;

    static app::ui::shell::Options default_options() {
        app::ui::shell::Options o;
        o.title = "Shell test";
        o.app_id = "ShellTest";
        o.inner = {640, 400};
        return o;
    }

    // Runs until a hook closes the window (or the watchdog does); the error text when it could
    // not open.
    Result<void, std::string> run(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        app::ui::shell::Waker waker;
        std::atomic<bool> have_waker{false};
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, deadline, [&] { return done; }) && have_waker) {
                timed_out = true;
                waker.close();
            }
        });
        app::ui::shell::Hooks hooks;
        app::ui::window_hooks::attach(hooks);
        hooks.create = [&](app::ui::shell::CreationContext& cc) {
            {
                std::lock_guard lock(m);
                waker = cc.waker;
                have_waker = true;
            }
            if (create) create(cc);
        };
        hooks.frame = [&](app::ui::shell::Frame& f) {
            ++frames;
            if (frame) frame(f);
        };
        auto r = app::ui::shell::run(options, hooks);
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        if (every_size_baked)
            for (const app::ui::fonts::UnbakedSize& u : app::ui::fonts::unbaked_sizes())
                ADD_FAILURE() << "text of font family " << int(u.family) << " was drawn at " << u.size
                              << " px, a size with no bake of its own";
        return r;
    }
};

}  // namespace cw::test
