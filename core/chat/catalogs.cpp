/*
 * Hands out the FFmpeg catalogue for a path, keeping the latest one in memory behind a mutex and
 * offering the loader a cache folder on disk. get loads when the path changes and may block; peek
 * answers at once or with null. Both compare paths through same, and the shared pointer keeps a
 * replaced catalogue alive for its holders.
 */
#include "core/chat/catalogs.h"

#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/safety.h"

namespace cw::chat::catalogs {

namespace {

constexpr std::string_view kLog = "Clipwright::ui::action_card";

bool same(const std::optional<std::pair<fs::path, Shared>>& cached, const fs::path& ffmpeg) {
    return cached && safety::same_path(cached->first, ffmpeg);
}

}  // namespace

std::optional<fs::path> cache_folder() {
    if (auto data = paths::data_dir()) {
        const fs::path folder = *data / "cache" / "ffmpeg";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // A data folder that cannot be used gives none; the temporary folder serves only when
        // there is no data folder.
        if (ec) {
            log::warn(kLog, "chat: the ffmpeg catalog's cache folder could not be created: {}", ec.message());
            return std::nullopt;
        }
        return folder;
    }
    // The temporary folder is shared with every user: only a folder of our own that nobody
    // else can write holds a catalogue we later trust.
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    folder /= "clipwright-ffmpeg";
    auto opened = files::open_private_folder(folder, files::FolderLinks::Refuse);
    if (!opened) {
        log::warn(kLog, "chat: the ffmpeg catalog's cache folder could not be created: {}", opened.error().message());
        return std::nullopt;
    }
    return folder;
}

Shared Catalogs::get(const fs::path& ffmpeg) {
    // The lock is held through the load, so a second caller for the same path waits and then
    // shares the result.
    std::lock_guard lk(mu_);
    if (same(cached_, ffmpeg)) return cached_->second;
    auto catalog = std::make_shared<const ffmpeg::catalog::Catalog>(ffmpeg::catalog::load(ffmpeg, cache_folder()));
    cached_.emplace(ffmpeg, catalog);
    return catalog;
}

Shared Catalogs::peek(const fs::path& ffmpeg) {
    std::unique_lock lk(mu_, std::try_to_lock);
    // Null can also mean that another thread holds the lock, perhaps in the middle of a load, so
    // it does not prove that the catalogue is missing.
    if (!lk.owns_lock() || !same(cached_, ffmpeg)) return nullptr;
    return cached_->second;
}

}  // namespace cw::chat::catalogs
