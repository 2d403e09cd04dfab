/*
 * Sorts the companion files of a video's folder into included and pending, and later moves single
 * names across. scan fills both lists from one directory listing by comparing lowercased stems;
 * include then works on those lists by bare file name and does not list the folder again, so a
 * file that appears after the scan is refused until a new one.
 */
#include "core/chat/companions.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/media/extensions.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::chat::companions {

namespace fs = std::filesystem;

namespace {

// A leading dot starts no extension: "clip.en.srt" gives "clip.en", while ".srt" stays whole.
std::string stem_of(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    const bool pa = a.has_parent_path(), pb = b.has_parent_path();
    if (!pa || !pb) return !pa && !pb;
    return safety::same_path(a.parent_path(), b.parent_path());
}

}  // namespace

std::string IncludeError::message() const {
    return kind == Kind::AlreadyIncluded ? fmt::format("\"{}\" is already included", name)
                                         : fmt::format("\"{}\" is not a pending companion file", name);
}

Result<Companions, files::ListError> Companions::scan(const fs::path& video) {
    const fs::path folder = video.has_parent_path() ? video.parent_path() : fs::path(".");
    auto listing = files::list_dir(folder);
    if (!listing) return err(listing.error());
    // The stem stays empty when the video's name is missing or not UTF-8; every companion then
    // matches it and is included.
    std::string name, stem;
    if (video.has_filename() && utf8::is_valid(video.filename().string())) {
        name = video.filename().string();
        stem = files::unicode_lower(stem_of(name));
    }
    Companions out;
    // For "Clip.mp4" the stem is "clip", so of the companion kinds "clip.en.srt" and "CLIP2.srt"
    // are included and "other.srt" waits.
    for (const auto& e : *listing) {
        if (!e.kind || e.name == name) continue;
        const auto* row = media::extensions::lookup(e.name);
        if (!row || !row->companion) continue;
        (files::unicode_lower(stem_of(e.name)).starts_with(stem) ? out.included : out.pending).push_back(e.name);
    }
    return out;
}

Result<std::string, IncludeError> Companions::include(const fs::path& video, const fs::path& file) {
    const std::string name = file.has_filename() ? utf8::lossy(file.filename().string()) : std::string();
    // The lists hold bare names, so without this check a file of the same name from another folder
    // would match.
    if (!same_folder(video, file)) return err(IncludeError{IncludeError::Kind::NotPending, name});
    if (std::find(included.begin(), included.end(), name) != included.end())
        return err(IncludeError{IncludeError::Kind::AlreadyIncluded, name});
    auto it = std::find(pending.begin(), pending.end(), name);
    if (it == pending.end()) return err(IncludeError{IncludeError::Kind::NotPending, name});
    pending.erase(it);
    included.push_back(name);
    return name;
}

}  // namespace cw::chat::companions
