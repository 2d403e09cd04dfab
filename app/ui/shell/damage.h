// What changed on screen between two drawn frames, read from the toolkit's draw data alone:
// the shell keeps the last frame's triangles and compares the next frame's with them, so no view
// has to say what it changed. A triangle that moved, was recoloured or took other texture
// coordinates damages the pixels under it, before and after; a draw callback (the video
// picture) damages its whole clip rectangle every frame, since what it draws is not in the draw
// data; a command of a texture made since the last frame damages what it covers. Everything
// else on screen is what the last frame left there, so redrawing only the damaged boxes, with
// every command scissored to them, gives the very pixels a whole redraw would.
#pragma once

#include <span>
#include <vector>

#include <imgui.h>

namespace cw::app::ui::shell::damage {

// A box of framebuffer pixels, top row first: [x0, x1) by [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    bool operator==(const Box&) const = default;
};

// The last drawn frame's draw data, copied.
struct Record {
    struct Cmd {
        ImVec4 clip;
        ImTextureID texture{};
        unsigned vtx_offset = 0, idx_offset = 0, count = 0;
        ImDrawCallback callback = nullptr;
    };
    struct List {
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        std::vector<Cmd> cmds;
    };
    bool valid = false;
    ImVec2 display_pos, display_size, scale;
    std::vector<List> lists;
};

struct Damage {
    bool whole = false;      // nothing can be kept: draw everything
    std::vector<Box> boxes;  // otherwise these, disjoint; none when nothing changed
};

// At most this many boxes: past it the nearest are merged (each box is one more pass).
inline constexpr std::size_t kMaxBoxes = 4;

// The damage from `last` to `now`; `made` are the textures made since `last` was drawn.
// Whole when `last` is not valid, the display changed, or the lists or their commands differ
// in number; also for a framebuffer scale other than one, whose clip rounding is not exact.
Damage between(const Record& last, const ImDrawData& now, std::span<const ImTextureID> made);

// Keeps `data` as the frame drawn last.
void keep(Record& record, const ImDrawData& data);

// Narrows every command's clip rectangle to `box`, in whole pixels, exactly as the renderer and
// the draw callbacks will scissor it; an empty intersection becomes an empty rectangle, which
// both skip. Gives the original rectangles for restore().
std::vector<ImVec4> narrow(ImDrawData& data, Box box);
void restore(ImDrawData& data, const std::vector<ImVec4>& clips);

// The scissor box of a command: the toolkit renderer truncates its clip rectangle, and a draw
// callback rounds it to the nearest pixels (see the video surface).
Box scissor_of(const ImVec4& clip, bool callback, ImVec2 display_pos, ImVec2 scale, int fb_height);

}  // namespace cw::app::ui::shell::damage
