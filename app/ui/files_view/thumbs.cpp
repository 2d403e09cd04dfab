// Thumbnails of the video rows: the gallery starts with the first unfolded frame, only the video
// rows near the view are asked for, those in view first, once per listing; rows that leave the
// near range are withdrawn while they wait, and everything goes with a folder change.
// A kept picture becomes a texture when its row is first drawn.
#include <algorithm>

#include "app/ui/files_view/files_view.h"
#include "core/file_bytes.h"
#include "core/media/png.h"
#include "core/paths.h"

namespace cw::app::ui::files_view {

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        texture::release(id);
        id = std::exchange(o.id, nullptr);
    }
    return *this;
}

Texture::~Texture() { texture::release(id); }

ImTextureID texture_of(Thumb& thumb) {
    if (auto* ready = std::get_if<texture_state::Ready>(&thumb.texture)) return ready->texture.id;
    if (!std::holds_alternative<texture_state::Pending>(thumb.texture) || !thumb.picture) return nullptr;
    auto bytes = file_bytes::read_whole(*thumb.picture, kPictureMax);
    auto pixels = bytes ? media::png::decode(*bytes, kPictureSide) : std::nullopt;
    ImTextureID id = pixels ? texture::maker()(pixels->w, pixels->h, pixels->rgba) : nullptr;
    if (!id) {
        thumb.texture = texture_state::Failed{};
        return nullptr;
    }
    thumb.texture = texture_state::Ready{Texture(id), pixels->w, pixels->h};
    return id;
}

void FilesView::ensure_gallery(const Context& ctx) {
    if (!gallery_allowed || gallery) return;
    std::optional<fs::path> cache;
    if (auto data = paths::data_dir()) cache = *data / "thumbs";
    gallery.emplace(Gallery::start(std::nullopt, std::move(cache), kThumbBudget, gallery_locates, [ctx] { ctx.repaint(); }));
    if (tools) gallery->set_tools(tools->clone());
}

void FilesView::request_thumbs() {
    if (!gallery || pending) return;
    const std::size_t n = rows.size();
    RowRange near{0, n};
    if (visible_rows) {
        near.start = std::min(visible_rows->start, n);
        near.end = std::max(near.start, std::min(visible_rows->end, n));
    }
    RowRange drawn = near;
    if (drawn_rows) {
        drawn.start = std::clamp(drawn_rows->start, near.start, near.end);
        drawn.end = std::clamp(drawn_rows->end, drawn.start, near.end);
    }
    const bool moved = !thumbs_asked_for || thumbs_asked_for->first != near || thumbs_asked_for->second != drawn;
    if (moved) {
        // The rows that left the near range and still wait are dropped from the queue: asked for
        // again when they come back. A row being made stays asked for; its answer is kept.
        std::vector<fs::path> gone;
        for (std::size_t i = 0; i < n; ++i) {
            if ((i >= near.start && i < near.end) || rows[i].kind != kVideo) continue;
            fs::path key = key_of(rows[i].path);
            if (requested.contains(key) && !thumbs.contains(key)) gone.push_back(rows[i].path);
        }
        for (const fs::path& p : gallery->withdraw(gone)) requested.erase(key_of(p));
        thumbs_asked_for = {near, drawn};
    }
    auto ask = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Row& row = rows[i];
            if (row.kind != kVideo) continue;
            if (requested.insert(key_of(row.path)).second) gallery->request(row.path);
        }
    };
    // The rows in view first, then the margin around them.
    ask(drawn.start, drawn.end);
    ask(drawn.end, near.end);
    ask(near.start, drawn.start);
    if (moved) {
        std::vector<fs::path> first;
        for (std::size_t i = drawn.start; i < drawn.end; ++i)
            if (rows[i].kind == kVideo && !thumbs.contains(key_of(rows[i].path))) first.push_back(rows[i].path);
        gallery->prefer(first);
    }
}

void FilesView::take_thumbs() {
    if (!gallery) return;
    for (media::thumbs::Answer& a : gallery->drain())
        thumbs.insert_or_assign(key_of(a.path), Thumb{std::move(a.picture), std::move(a.info), texture_state::Pending{}});
}

void FilesView::forget_thumbs() {
    if (gallery) {
        gallery->cancel();
        (void)gallery->drain();
    }
    thumbs.clear();
    requested.clear();
    visible_rows.reset();
    drawn_rows.reset();
    thumbs_asked_for.reset();
}

void FilesView::set_tools(const std::optional<Tools>& located) {
    if (!located) {
        tools.reset();  // the gallery keeps what it was given
        return;
    }
    if (tools && same_path(tools->ffmpeg, located->ffmpeg) && same_path(tools->ffprobe, located->ffprobe)) return;
    tools = located->clone();
    if (gallery) gallery->set_tools(located->clone());
    for (const Row& row : rows) {
        if (row.kind != kVideo) continue;
        fs::path key = key_of(row.path);
        auto it = thumbs.find(key);
        if (it == thumbs.end() || (!it->second.picture && !it->second.info)) requested.erase(key);
    }
}

}  // namespace cw::app::ui::files_view
