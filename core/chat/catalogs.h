// The shared slot that keeps the capability catalogue of one ffmpeg executable and hands out
// shared copies: the dispatcher, the chat turn and every card thread read the catalogue
// through it, so an executable's listings are read once while it stays the cached one.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/ffmpeg/catalog.h"

namespace cw::chat::catalogs {

namespace fs = std::filesystem;
using Shared = std::shared_ptr<const ffmpeg::catalog::Catalog>;

class Catalogs {
public:
    // The catalogue of `ffmpeg`: the cached one when it was read for this path, else read now
    // (seconds: ffmpeg lists its capabilities) and cached in place of the older one. Holds the
    // slot's lock while reading, so concurrent callers wait for one reading. Worker threads only.
    Shared get(const fs::path& ffmpeg);
    // Never waits: the cached catalogue of `ffmpeg`, or none while the slot is busy or holds
    // another executable's. The window's thread reads the slot only through this.
    Shared peek(const fs::path& ffmpeg);

private:
    std::mutex mu_;
    std::optional<std::pair<fs::path, Shared>> cached_;
};

using Handle = std::shared_ptr<Catalogs>;
inline Handle make() { return std::make_shared<Catalogs>(); }

// Where the catalogue's cache file lies: "cache/ffmpeg" in the data folder, else a private
// "clipwright-ffmpeg" of the temporary folder (0700, ours, not a link); none when neither can
// be used (the catalogue then lives in memory only).
std::optional<fs::path> cache_folder();

}  // namespace cw::chat::catalogs
