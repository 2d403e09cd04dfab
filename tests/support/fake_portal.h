// A stand-in for the desktop portal's file chooser on a private session bus: it owns
// "org.freedesktop.portal.Desktop", answers OpenFile the way a test asks, and keeps what
// it was asked.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cw::test {

class FakePortal {
public:
    enum class Mode {
        Answer,       // the handle, then Response 0 with the URIs
        AnswerEarly,  // Response 0 with the URIs before the handle
        Cancel,       // Response 1
        Other,        // Response 2: ended some other way
        Fail,         // a D-Bus error instead of a handle
        Leave,        // the handle, then the portal leaves the bus
    };
    FakePortal(const std::string& bus_address, Mode mode, std::vector<std::string> uris = {});
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ok() const { return ready_; }
    int calls() const;
    // The last OpenFile's title, and its options as GLib prints them.
    std::string title() const;
    std::string options() const;

    struct State;

private:
    State* state_;
    std::thread thread_;
    bool ready_ = false;
};

}  // namespace cw::test
