/*
 * Collects what one frame painted in a single static Frame. begin_frame empties it, the recording
 * functions append in call order, and the accessors return references to the live vectors, so a
 * later append or begin_frame can invalidate their elements. Texts and widgets are stamped with
 * the current layer, which LayerScope switches while it lives.
 */
#include "app/ui/kit/records.h"

#include <cfloat>

#include "core/secret_text.h"

namespace cw::app::ui::records {
namespace {

struct Frame {
    std::vector<Text> texts;
    std::vector<Widget> widgets;
    std::vector<Texture> textures;
    Layer layer = Layer::Background;
};

// Window thread only.
Frame& frame() {
    static Frame f;
    return f;
}

}  // namespace

void begin_frame() {
    Frame& f = frame();
    // A key shown in clear was recorded as drawn: nothing of last frame's texts stays in memory.
    for (Text& t : f.texts) secret_text::wipe(t.text);
    // clear only destroys the strings and overwrites nothing, so it has to come after the wipe.
    f.texts.clear();
    f.widgets.clear();
    f.textures.clear();
    f.layer = Layer::Background;
}

void text(std::string_view text, Rect rect, Rect clip) {
    const ImVec2 centre((rect.min.x + rect.max.x) * 0.5f, (rect.min.y + rect.max.y) * 0.5f);
    frame().texts.push_back({std::string(text), centre, clip, frame().layer, rect});
}

Rect clip_of(const ImDrawList* painter) {
    // A painter without a clip rectangle counts as unbounded; calling back() on the empty stack
    // would be invalid.
    if (painter->_ClipRectStack.Size == 0) return {ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(FLT_MAX, FLT_MAX)};
    const ImVec4& c = painter->_ClipRectStack.back();
    return {ImVec2(c.x, c.y), ImVec2(c.z, c.w)};
}

void widget(Rect rect, bool enabled) { frame().widgets.push_back({rect, enabled, frame().layer}); }

void texture(std::string_view name, ImTextureID id) {
    // Both id and name must match, so one texture drawn under two names gives two entries.
    for (const Texture& t : frame().textures)
        if (t.id == id && t.name == name) return;
    frame().textures.push_back({std::string(name), id});
}

const std::vector<Text>& texts() { return frame().texts; }
const std::vector<Widget>& widgets() { return frame().widgets; }
const std::vector<Texture>& textures() { return frame().textures; }

Layer layer() { return frame().layer; }

// The old layer is saved before it is overwritten. Nested scopes must end in reverse order for
// each to restore the right one.
LayerScope::LayerScope(Layer l) : previous(frame().layer) { frame().layer = l; }
LayerScope::~LayerScope() { frame().layer = previous; }

void draw_texture(ImDrawList* painter, std::string_view name, ImTextureID id, ImVec2 min, ImVec2 max) {
    // A null texture is neither drawn nor recorded.
    if (!id) return;
    painter->AddImage(id, min, max);
    texture(name, id);
}

}  // namespace cw::app::ui::records
