// The GPU resources the player view draws video pictures with, made once per process by the
// window's creation and read by the player view.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

namespace cw::app::ui::video_surface {

// The shader program and plane textures; the player view's own work builds them.
struct Surface {};

// Filled once per process; a value offered when it is full is dropped.
class Cell {
public:
    // False when the cell was full already. A null surface means the window has none.
    bool set(std::shared_ptr<Surface> surface);
    // None until set; then the surface, null when the window has none.
    std::optional<std::shared_ptr<Surface>> get() const;

private:
    mutable std::mutex mu_;
    std::optional<std::shared_ptr<Surface>> value_;
};

inline Cell SURFACE;

}  // namespace cw::app::ui::video_surface
