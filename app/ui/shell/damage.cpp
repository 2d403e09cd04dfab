/*
 * Finds which pixels differ between the last drawn frame and the next, and limits a redraw to
 * them. between() pairs lists, commands and triangles by index with the copy held in a Record and
 * gathers one box per differing command, which merged() reduces to a few. narrow() then cuts the
 * clip rectangles to one such box, and restore() puts them back from the vector narrow() returned.
 * keep() overwrites the Record, so it has to come after between(), and while the clip rectangles
 * are the original ones, since it copies them too.
 */
#include "app/ui/shell/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cw::app::ui::shell::damage {
namespace {

// An empty box adds nothing. Without the early returns, joining Box{} to {50, 50, 60, 60} would
// stretch the result to the origin and give {0, 0, 60, 60}.
Box unite(Box a, Box b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Every empty result becomes the same Box{}, so between() can compare two scissors with == and
// find two empty ones equal.
Box meet(Box a, Box b) {
    Box r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? Box{} : r;
}

// Boxes that only share an edge or a corner count as touching: [0, 10) and [10, 20) have no pixel
// in common but are joined.
bool touch(Box a, Box b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// The reset value is a marker the renderer recognises, not a function that draws, so such a
// command covers no pixels.
bool is_reset(ImDrawCallback cb) { return cb == ImDrawCallback_ResetRenderState; }

struct Frame {
    ImVec2 pos, scale;
    int fb_w = 0, fb_h = 0;
};

// The pixels a triangle can touch: its bounding box in whole pixels, one more on each side.
Box triangle_box(const Frame& f, const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) {
    const float x0 = std::min({a.pos.x, b.pos.x, c.pos.x}), x1 = std::max({a.pos.x, b.pos.x, c.pos.x});
    const float y0 = std::min({a.pos.y, b.pos.y, c.pos.y}), y1 = std::max({a.pos.y, b.pos.y, c.pos.y});
    auto px = [&](float v, float off, float s) { return (v - off) * s; };
    const float bx0 = px(x0, f.pos.x, f.scale.x), bx1 = px(x1, f.pos.x, f.scale.x);
    const float by0 = px(y0, f.pos.y, f.scale.y), by1 = px(y1, f.pos.y, f.scale.y);
    // Converting a non-finite float to int is undefined, so such a triangle counts as covering the
    // whole framebuffer; the callers still cut it to the scissor.
    if (!std::isfinite(bx0) || !std::isfinite(bx1) || !std::isfinite(by0) || !std::isfinite(by1))
        return {0, 0, f.fb_w, f.fb_h};
    // The clamp happens in float, before the cast, so a huge coordinate cannot overflow int. For x
    // from 10.3 to 20.2 in a wide framebuffer, lo gives 9 and hi gives 22.
    auto lo = [](float v, int limit) { return static_cast<int>(std::clamp(std::floor(v) - 1, 0.0f, float(limit))); };
    auto hi = [](float v, int limit) { return static_cast<int>(std::clamp(std::ceil(v) + 1, 0.0f, float(limit))); };
    return {lo(bx0, f.fb_w), lo(by0, f.fb_h), hi(bx1, f.fb_w), hi(by1, f.fb_h)};
}

// What a command's triangles cover within its scissor.
template <class Vtx, class Idx>
Box cover(const Frame& f, const Vtx& vtx, const Idx& idx, unsigned vtx_offset, unsigned idx_offset, unsigned count,
          Box scissor) {
    Box b;
    // A trailing group of fewer than three indices is ignored, and a count of zero leaves the box
    // empty.
    for (unsigned k = 0; k + 2 < count; k += 3) {
        const auto& a = vtx[vtx_offset + idx[idx_offset + k]];
        const auto& c1 = vtx[vtx_offset + idx[idx_offset + k + 1]];
        const auto& c2 = vtx[vtx_offset + idx[idx_offset + k + 2]];
        b = unite(b, triangle_box(f, a, c1, c2));
    }
    return meet(b, scissor);
}

// Compares bytes, not numbers: 0.0 and -0.0 differ, which costs only some extra damage.
bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pairs of boxes that touch become one, then the nearest pairs while there are too many.
std::vector<Box> merged(std::vector<Box> boxes) {
    for (bool again = true; again;) {
        // The scan restarts after each merge, because the grown box may now touch one already
        // passed. Each merge removes a box, so this ends.
        again = false;
        for (std::size_t i = 0; i < boxes.size() && !again; ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                if (touch(boxes[i], boxes[j])) {
                    boxes[i] = unite(boxes[i], boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    again = true;
                    break;
                }
    }
    while (boxes.size() > kMaxBoxes) {
        std::size_t bi = 0, bj = 1;
        // -1 stands for no pair seen yet. No two boxes touch at this point, so the growth below is
        // never negative and cannot be mistaken for it.
        long long best = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                // The cost of a pair is the area its union adds: two 10 by 10 boxes with a gap of
                // 10 between them in one row make 300 pixels, 100 more than their sum.
                const long long grown = unite(boxes[i], boxes[j]).area() - boxes[i].area() - boxes[j].area();
                if (best < 0 || grown < best) best = grown, bi = i, bj = j;
            }
        // bi is always less than bj, so erasing bj leaves the united box in its place.
        boxes[bi] = unite(boxes[bi], boxes[bj]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
        // A merge can make a box reach another.
        boxes = merged(std::move(boxes));
    }
    return boxes;
}

}  // namespace

Box scissor_of(const ImVec4& clip, bool callback, ImVec2 pos, ImVec2 scale, int fb_height) {
    const float x0 = (clip.x - pos.x) * scale.x, y0 = (clip.y - pos.y) * scale.y;
    const float x1 = (clip.z - pos.x) * scale.x, y1 = (clip.w - pos.y) * scale.y;
    // Written as negated comparisons so that a NaN also ends here, before any conversion to int.
    if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) ||
        !std::isfinite(y1))
        return {};
    Box b;
    if (callback) {
        b = {int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)), int(std::lround(y1))};
    } else {
        // As the renderer does it: origin and size truncated, the row counted from the bottom.
        const int gl_y = static_cast<int>(float(fb_height) - y1);
        // Height and width are truncated as differences, not end by end. With fb_height 100 and y
        // from 10.5 to 20.7, gl_y is 79 and h is 10, so the rows are [11, 21), not [10, 20).
        const int h = static_cast<int>(y1 - y0);
        b.x0 = static_cast<int>(x0);
        b.x1 = b.x0 + static_cast<int>(x1 - x0);
        b.y1 = fb_height - gl_y;
        b.y0 = b.y1 - h;
    }
    return b.empty() ? Box{} : b;
}

Damage between(const Record& last, const ImDrawData& now, std::span<const ImTextureID> made) {
    Damage d;
    const Frame f{now.DisplayPos, now.FramebufferScale, static_cast<int>(now.DisplaySize.x * now.FramebufferScale.x),
                  static_cast<int>(now.DisplaySize.y * now.FramebufferScale.y)};
    // The display position must be zero as well as the scale one; otherwise the whole frame is
    // redrawn.
    const bool exact_clips = now.DisplayPos.x == 0 && now.DisplayPos.y == 0 && now.FramebufferScale.x == 1 &&
                             now.FramebufferScale.y == 1;
    if (!last.valid || !exact_clips || last.display_pos.x != now.DisplayPos.x ||
        last.display_pos.y != now.DisplayPos.y || last.display_size.x != now.DisplaySize.x ||
        last.display_size.y != now.DisplaySize.y || last.scale.x != now.FramebufferScale.x ||
        last.scale.y != now.FramebufferScale.y || static_cast<int>(last.lists.size()) != now.CmdListsCount) {
        d.whole = true;
        return d;
    }
    // Clip rectangles may reach past the framebuffer; cutting them to it keeps every box on
    // screen.
    const Box screen{0, 0, f.fb_w, f.fb_h};
    // An id may be given again to a new texture, so equal ids alone do not prove equal pixels.
    auto fresh = [&](ImTextureID t) { return std::find(made.begin(), made.end(), t) != made.end(); };
    std::vector<Box> boxes;
    for (int n = 0; n < now.CmdListsCount; ++n) {
        const ImDrawList& list = *now.CmdLists[n];
        const Record::List& old = last.lists[static_cast<std::size_t>(n)];
        if (static_cast<std::size_t>(list.CmdBuffer.Size) != old.cmds.size()) {
            d.whole = true;
            return d;
        }
        for (int j = 0; j < list.CmdBuffer.Size; ++j) {
            const ImDrawCmd& c = list.CmdBuffer[j];
            const Record::Cmd& o = old.cmds[static_cast<std::size_t>(j)];
            const bool c_call = c.UserCallback && !is_reset(c.UserCallback);
            const bool o_call = o.callback && !is_reset(o.callback);
            if (is_reset(c.UserCallback) && is_reset(o.callback)) continue;
            const Box c_scissor = meet(scissor_of(c.ClipRect, c_call, f.pos, f.scale, f.fb_h), screen);
            const Box o_scissor = meet(scissor_of(o.clip, o_call, f.pos, f.scale, f.fb_h), screen);
            // Kept as lambdas so that the walk over all triangles runs only in the branches that
            // need the full cover.
            auto c_cover = [&] {
                if (c.UserCallback) return c_call ? c_scissor : Box{};
                return cover(f, list.VtxBuffer, list.IdxBuffer, c.VtxOffset, c.IdxOffset, c.ElemCount, c_scissor);
            };
            auto o_cover = [&] {
                if (o.callback) return o_call ? o_scissor : Box{};
                return cover(f, old.vtx, old.idx, o.vtx_offset, o.idx_offset, o.count, o_scissor);
            };
            // What a callback draws is not in the draw data: it may differ every frame.
            if (c_call || o_call || c.UserCallback != o.callback || c.TextureId != o.texture ||
                c.ElemCount != o.count || !(c_scissor == o_scissor)) {
                // Both covers are needed: the old one for pixels to be cleared of what was there,
                // the new one for what appears.
                boxes.push_back(unite(c_cover(), o_cover()));
                continue;
            }
            if (fresh(c.TextureId)) {
                boxes.push_back(c_cover());
                continue;
            }
            Box changed;
            // The element counts are equal here, so one k serves both frames. Vertices are looked
            // up through the indices before comparing, so a triangle whose vertices merely shifted
            // within the buffer counts as unchanged.
            for (unsigned k = 0; k + 2 < c.ElemCount; k += 3) {
                const ImDrawVert* nv[3];
                const ImDrawVert* ov[3];
                bool same = true;
                for (unsigned i = 0; i < 3; ++i) {
                    nv[i] = &list.VtxBuffer[static_cast<int>(c.VtxOffset + list.IdxBuffer[static_cast<int>(c.IdxOffset + k + i)])];
                    ov[i] = &old.vtx[o.vtx_offset + old.idx[o.idx_offset + k + i]];
                    same = same && same_vertex(*nv[i], *ov[i]);
                }
                if (same) continue;
                // A triangle that moved from x 10..20 to 100..110 damages [9, 111), the gap
                // included, since each command keeps a single box.
                changed = unite(changed, unite(triangle_box(f, *nv[0], *nv[1], *nv[2]), triangle_box(f, *ov[0], *ov[1], *ov[2])));
            }
            // The old and new scissors are equal on this path, so cutting to one of them is
            // enough.
            boxes.push_back(meet(changed, c_scissor));
        }
    }
    // Unchanged commands pushed empty boxes; left in, they would make an unchanged frame report a
    // box instead of none.
    std::erase_if(boxes, [](const Box& b) { return b.empty(); });
    d.boxes = merged(std::move(boxes));
    return d;
}

void keep(Record& r, const ImDrawData& data) {
    r.valid = true;
    r.display_pos = data.DisplayPos;
    r.display_size = data.DisplaySize;
    r.scale = data.FramebufferScale;
    // Resizing rather than clearing lets the assignments below reuse the storage of the frame
    // before. A negative count would turn into a huge size without the max.
    r.lists.resize(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        Record::List& out = r.lists[static_cast<std::size_t>(n)];
        out.vtx.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
        out.idx.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
        out.cmds.clear();
        // The values follow the field order of Record::Cmd; the two offsets have the same type, so
        // swapping them would still compile.
        for (const ImDrawCmd& c : list.CmdBuffer)
            out.cmds.push_back({c.ClipRect, c.TextureId, c.VtxOffset, c.IdxOffset, c.ElemCount, c.UserCallback});
    }
}

std::vector<ImVec4> narrow(ImDrawData& data, Box box) {
    std::vector<ImVec4> clips;
    const int fb_h = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (ImDrawCmd& c : data.CmdLists[n]->CmdBuffer) {
            // Saved before the skip below, so there is one entry per command, resets included, as
            // restore() counts on.
            clips.push_back(c.ClipRect);
            if (c.UserCallback && c.UserCallback == ImDrawCallback_ResetRenderState) continue;
            // For a drawing command clipped to x 10.6..50.2, the scissor is [10, 49); a box of
            // [20, 100) leaves [20, 49). Call restore() before narrowing to another box, or the
            // cuts add up.
            const Box s = meet(scissor_of(c.ClipRect, c.UserCallback != nullptr, data.DisplayPos, data.FramebufferScale, fb_h), box);
            // Whole pixels, which both roundings keep as they are (the scale is one here).
            c.ClipRect = s.empty() ? ImVec4(0, 0, 0, 0)
                                   : ImVec4(float(s.x0) + data.DisplayPos.x, float(s.y0) + data.DisplayPos.y,
                                            float(s.x1) + data.DisplayPos.x, float(s.y1) + data.DisplayPos.y);
        }
    return clips;
}

// Walks the commands in the order narrow() did, so the lists must not gain, lose or reorder
// commands in between.
void restore(ImDrawData& data, const std::vector<ImVec4>& clips) {
    std::size_t i = 0;
    for (int n = 0; n < data.CmdListsCount; ++n)
        for (ImDrawCmd& c : data.CmdLists[n]->CmdBuffer)
            if (i < clips.size()) c.ClipRect = clips[i++];
}

}  // namespace cw::app::ui::shell::damage
