// The GPU video surface: a planar 4:2:0 picture (Y, U and V planes) drawn straight on the GPU
// with three single-channel textures, one triangle over the whole viewport and a fragment
// shader that turns limited-range YCbCr into RGB (BT.709 from 720 lines, BT.601 below). It is
// made once per process by the window's creation and kept in `SURFACE`; the picture feed asks
// for planes only when the cell holds a surface, and the player panel draws through it with an
// ImDrawList callback. Window's thread only, except `SURFACE.get()` and `SERIAL`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/player/frame.h"
#include "core/result.h"

namespace cw::app::ui::video_surface {

using player::frame::Frame;

// Pictures wrapped anywhere take distinct serials: the first picture gets 1.
inline std::atomic<std::uint64_t> SERIAL{0};

// A frame to show and its serial, shared by the panel and the callbacks in flight.
struct Picture {
    std::shared_ptr<const Frame> frame;
    std::uint64_t serial = 0;

    // The frame with the next serial of `SERIAL`.
    static std::shared_ptr<const Picture> of(std::shared_ptr<const Frame> frame);
};

// The 64-byte uniform block: rows 0 to 2 are dotted with (Y, U, V, 1) for red, green and blue;
// row 3 starts with 1 when the framebuffer converts to sRGB on write.
using ColourBlock = std::array<std::array<float, 4>, 4>;
ColourBlock colour_block(std::uint32_t picture_height, bool srgb);

// Whether the window's framebuffer converts what is drawn to sRGB: an sRGB encoding counts only
// while GL_FRAMEBUFFER_SRGB is on (Mesa reports the encoding with the conversion off).
bool framebuffer_converts();

// The three plane textures of one even picture size.
struct PlaneTextures {
    std::uint32_t width = 0, height = 0;  // of the luma plane
    std::array<unsigned, 3> textures{};   // GL names: Y, U, V
};

// What the surface uploaded, for the measurements and tests.
struct Counts {
    std::uint64_t uploads = 0;       // pictures written into the textures
    std::uint64_t texture_sets = 0;  // plane texture sets made
};

// The GL objects of the surface, made in one context and used only while it is current.
struct Resources {
    unsigned program = 0, vertex_array = 0, sampler = 0, uniforms = 0;  // GL names
    bool srgb = false;
    void* context = nullptr;  // the GL context the names belong to

    std::mutex serial_mu;
    std::optional<std::uint64_t> last_serial;  // the picture whose planes the textures hold
    std::mutex planes_mu;
    std::optional<PlaneTextures> planes;
    Counts counts;  // under planes_mu

    Resources() = default;
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    ~Resources();

    // Writes the picture's planes and colour block into the textures unless they hold it
    // already; a picture whose byte count does not fit its size is not uploaded.
    void prepare(const Picture& picture);
    // Draws the planes into the current viewport; nothing before the first upload.
    void paint();
    // Draws the program once with planes of its own under an empty scissor, writing nothing;
    // only the first call does anything.
    void warm();
    bool warmed = false;
    Counts counts_now();
};

// One drawn picture: the resources and the picture, for the toolkit's draw callback.
struct Callback {
    std::shared_ptr<Resources> resources;
    std::shared_ptr<const Picture> picture;
    ImVec4 rect;  // screen points: x0, y0, x1, y1
};

class VideoSurface {
public:
    // Builds the program, sampler and uniform buffer in the current GL 3.3 context.
    static Result<VideoSurface, std::string> create(bool srgb);

    // Adds the picture's draw over the rectangle (screen points) to the painter, then the reset
    // of the toolkit's render state. Only allocates; the GPU work runs when the toolkit draws.
    void callback(ImDrawList* painter, ImVec2 min, ImVec2 max, std::shared_ptr<const Picture> picture) const;

    // Adds a draw that writes nothing, until one has run: a driver that builds its shader code
    // at the first draw (a software renderer spends most of a tenth of a second there) does so
    // while the first picture is being decoded, not in the frame that shows it.
    void warm_up(ImDrawList* painter) const;

    const std::shared_ptr<Resources>& resources() const { return resources_; }

private:
    // The callbacks of this frame and the last, alive until the toolkit has drawn them.
    struct InFlight {
        std::mutex mu;
        std::vector<std::pair<int, std::unique_ptr<Callback>>> callbacks;  // with their frame number
    };
    std::shared_ptr<Resources> resources_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

// Filled once per process; a value offered when it is full is dropped.
class Cell {
public:
    // False when the cell was full already. A null surface means the window has none.
    bool set(std::shared_ptr<VideoSurface> surface);
    // None until set; then the surface, null when the window has none.
    std::optional<std::shared_ptr<VideoSurface>> get() const;
    // The surface when there is one.
    std::shared_ptr<VideoSurface> surface() const;

private:
    mutable std::mutex mu_;
    std::optional<std::shared_ptr<VideoSurface>> value_;
};

inline Cell SURFACE;

// The window's creation step: a surface made in the current context goes into the cell, or
// nothing when it cannot be made (logged). A full cell keeps its first value.
void install(Cell& cell);

}  // namespace cw::app::ui::video_surface
