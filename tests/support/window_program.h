// The real Clipwright program with its window on the tests' Xvfb: a fresh HOME with its own
// XDG folders and a silent sound device, the program's output read while it runs, and the
// window found through the X tools (xwininfo, xprop).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"
#include "support/tempdir.h"

namespace cw::test {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A fresh home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME below it.
class WindowHome {
public:
    WindowHome();
    const std::filesystem::path& path() const { return home_.path(); }
    std::filesystem::path config_dir() const;  // the settings folder, "…/.config/Clipwright"
    std::filesystem::path data_dir() const;    // "…/.local/share/Clipwright"
    std::filesystem::path legacy_dir() const;  // "…/.config/Wrightclip"
    std::string log() const;                   // the log file's text (empty when none)
    // The environment of a run: the folders above, DISPLAY on the tests' Xvfb.
    Env env() const;

private:
    TempDir home_{"cw-app-home"};
};

// One run of the program, killed when dropped. Dropped in a test that has failed, it prints how
// the run ended, what the program wrote on its outputs and its log file, so that a window that
// never came or a run that went wrong says why.
class Program {
public:
    Program(const WindowHome& home, const std::vector<std::string>& args, const Env& extra = {},
            std::vector<process::PreExec> pre_exec = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return started_; }
    // Reads output until `until(out)` holds, the program ends or the deadline passes.
    bool wait_out(const std::function<bool(const std::string&)>& until, std::chrono::seconds deadline);
    // The exit status once it has ended within the deadline (-1: killed by a signal).
    std::optional<int> wait_exit(std::chrono::seconds deadline);
    // Whether it still runs; reads what it wrote meanwhile.
    bool running();
    // Asks it to close as the desktop would at log-out (SIGTERM: the window closes as usual).
    void terminate();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // How the run stands or ended, its outputs so far and its log file's end, what the last
    // search for its window saw and, for a run that still ran when the test failed, where its
    // threads stood.
    std::string story();
    // What a search for its window that gave up last saw on the display.
    void searched(std::string seen) { searched_ = std::move(seen); }

private:
    void read_for(std::chrono::milliseconds slice);

    std::string folder_;
    std::filesystem::path log_;
    process::ChildGuard child_;
    bool started_ = false;
    bool out_open_ = false, err_open_ = false;
    std::optional<int> status_;
    std::string out_, err_;
    std::string searched_, stacks_;
};

// The program's top-level window on the Xvfb: its id and inner size.
struct XWindow {
    std::string id;
    int width = 0, height = 0;
};

// The window whose class is "Clipwright" once it is mapped, within the deadline; on the
// tests' Xvfb, or on the display named.
std::optional<XWindow> find_window(std::chrono::seconds deadline);
std::optional<XWindow> find_window(std::chrono::seconds deadline, const std::string& display);
// The same for the window of that run, which reads the run's outputs meanwhile and gives up as
// soon as it has ended (a crash before its window, say).
std::optional<XWindow> find_window(Program& program, std::chrono::seconds deadline);
std::optional<XWindow> find_window(Program& program, std::chrono::seconds deadline, const std::string& display);
// What `xprop -id <id>` says of the properties; what `xwininfo -id <id>` says of the window.
std::string xprop(const std::string& id, const std::vector<std::string>& properties);
std::string xwininfo(const std::string& id, const std::string& display);
// The same with xwininfo's options before the id ("-children": the window's parent and children).
std::string xwininfo(const std::string& id, const std::string& display, const std::vector<std::string>& options);

}  // namespace cw::test
