// A stand-in for the desktop portal's settings on a private session bus: it owns
// "org.freedesktop.portal.Desktop", answers Read (and ReadOne, unless it plays an older
// portal) for "org.freedesktop.appearance" "color-scheme", and emits SettingChanged on
// request.
#pragma once

#include <string>
#include <thread>

typedef struct _GVariant GVariant;

namespace cw::test {

class FakeSettingsPortal {
public:
    struct Options {
        bool read_one = true;   // false: an older portal with Read only
        std::string value = "uint32 1";  // the colour scheme as GLib's text form of a variant
    };
    FakeSettingsPortal(const std::string& bus_address, Options options);
    ~FakeSettingsPortal();
    FakeSettingsPortal(const FakeSettingsPortal&) = delete;
    FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

    bool ok() const { return ready_; }
    int reads() const;
    // Emits SettingChanged with the namespace, key and value (GLib's text form).
    void change(const std::string& ns, const std::string& key, const std::string& value);

    struct State;

private:
    State* state_;
    std::thread thread_;
    bool ready_ = false;
};

}  // namespace cw::test
