// A drag-and-drop source on the tests' Xvfb, in a process of its own (this test program run as
// the helper HelperProcess.XdndSource): it drags a uri-list over a window the way a file
// manager does (XdndEnter, XdndPosition, then XdndDrop or XdndLeave) and hands the list over
// when the window asks for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/tempdir.h"

namespace cw::test {

class XdndSource {
public:
    // Starts the drag over `window` (an id as xwininfo prints it), at (x, y) in the window's
    // pixels, offering the lines of a uri-list ("file:///…").
    XdndSource(const std::string& window, std::vector<std::string> uris, int x, int y);
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool started() const { return started_; }
    // Waits until the window answered the position (it accepts files there or not).
    bool hovering(std::chrono::seconds deadline);
    // Drops and waits until the window says it has finished with the data.
    bool drop(std::chrono::seconds deadline);
    // Leaves the window without dropping.
    bool leave(std::chrono::seconds deadline);

    const std::string& output() const { return out_; }

private:
    bool wait_for(const std::string& line, std::chrono::seconds deadline);
    TempDir dir_{"cw-xdnd"};
    std::optional<process::ChildGuard> child_;
    bool started_ = false;
    std::string out_;
};

// A file's "file://" address, its bytes percent-encoded where a URI needs it.
std::string file_uri(const std::string& path);

}  // namespace cw::test
