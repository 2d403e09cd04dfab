// A virtual X display for the window tests: one Xvfb per test program (1920×1080×24, no TCP),
// started on first use and stopped when the program ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/env_var.h"
#include "support/tempdir.h"

namespace cw::test {

// The display name (":N"), or empty when Xvfb could not start. Xvfb chooses a free number itself.
const std::string& xvfb_display();

struct XvfbServer;

// A display of its own with one screen of the given size ("1024x768"), for what a smaller
// screen changes; stopped with the object. display() is empty when Xvfb could not start.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const;

private:
    std::unique_ptr<XvfbServer> server_;
};

// What a window test runs in: DISPLAY on the shared Xvfb, and a fresh HOME with its own XDG
// folders, for the life of the object.
class WindowEnv {
public:
    WindowEnv();
    bool ok() const { return !xvfb_display().empty(); }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempDir home_{"cw-window-home"};
    EnvVar display_;
    EnvVar home_var_;
    EnvVar config_;
    EnvVar data_;
    EnvVar cache_;
    EnvVar state_;
    EnvVar runtime_;
};

// Openbox on the shared display, for tests of what a window manager does (frames, minimising,
// focus, attention); stopped with the object. ok() once it has taken the display.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return ok_; }

private:
    int pid_ = -1;
    bool ok_ = false;
};

}  // namespace cw::test
