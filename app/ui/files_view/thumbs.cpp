// Thumbnails of the video rows: the gallery starts with the first unfolded frame, only the video
// rows near the view are asked for, once per listing, and everything goes with a folder change.
// A kept picture becomes a texture when its row is first drawn.
#include "app/icon.h"
#include "app/ui/files_view/files_view.h"
#include "core/file_bytes.h"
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
    auto pixels = bytes ? icon::decode_png(*bytes, kPictureSide) : std::nullopt;
    ImTextureID id = pixels ? texture::maker()(pixels->w, pixels->h, pixels->rgba) : nullptr;
    if (!id) {
        thumb.texture = texture_state::Failed{};
        return nullptr;
    }
    thumb.texture = texture_state::Ready{Texture(id)};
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
    std::size_t start = 0, end = n;
    if (visible_rows) {
        start = std::min(visible_rows->start, n);
        end = std::max(start, std::min(visible_rows->end, n));
    }
    for (std::size_t i = start; i < end; ++i) {
        const Row& row = rows[i];
        if (row.kind != kVideo) continue;
        if (requested.insert(key_of(row.path)).second) gallery->request(row.path);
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
