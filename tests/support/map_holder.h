// A window manager that takes every map request on a display and grants none, as a hung one
// would: the windows made there stay unmapped.
#pragma once

#include <memory>
#include <string>

namespace cw::test {

class MapHolder {
public:
    explicit MapHolder(const std::string& display);
    ~MapHolder();
    MapHolder(const MapHolder&) = delete;
    MapHolder& operator=(const MapHolder&) = delete;
    // It holds the display's map requests (no other window manager had it).
    bool ok() const;
    // Whether a map request has come (and is held).
    bool held();

private:
    struct Connection;
    std::unique_ptr<Connection> c_;
    bool asked_ = false;
};

}  // namespace cw::test
