/*
 * Turns the in and out markers of a video into a small JSON file and back, and checks each new
 * marker against the other one. Saving derives a key from the media path; the key picks the file
 * and is also written into it. Loading derives the same key and takes the content only after
 * checks of size, syntax, format version and key. A failed check ends in a warning and empty
 * markers, while a file that does not exist gives empty markers silently.
 */
#include "core/player/markers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/chat/history_store.h"
#include "core/debug_fmt.h"
#include "core/file_bytes.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::player::markers {

using chat::history_store::HistoryStore;

std::string_view debug_name(Mark m) { return m == Mark::In ? "In" : "Out"; }
std::string_view debug_name(Refused) { return "EndBeforeStart"; }

// Compares only with the other marker, so either one may be set first, and a refusal leaves both
// as they were. Equal positions are refused too: with the end at 5 s, a start at 5 s is turned
// down and one at 4.999 s is taken.
Result<void, Refused> Markers::set(Mark mark, Duration position) {
    if (mark == Mark::In) {
        if (end && position >= *end) return err(Refused::EndBeforeStart);
        start = position;
    } else {
        if (start && position <= *start) return err(Refused::EndBeforeStart);
        end = position;
    }
    return {};
}

namespace {

// An absent marker becomes null. The minimum is taken in 128 bits, before narrowing, because a
// 64-bit count of seconds times 1000 may not fit in 64 bits.
nlohmann::ordered_json millis_of(const std::optional<Duration>& d) {
    if (!d) return nullptr;
    const media_time::u128 ms = media_time::nanos_of(*d) / 1'000'000u;
    return static_cast<std::uint64_t>(std::min<media_time::u128>(ms, std::numeric_limits<std::uint64_t>::max()));
}

// The caller has already made sure that `v` is null or an unsigned number. 62500 gives 62 s and
// 500000000 ns; the remainder is below 1000, so the nanoseconds fit in 32 bits.
std::optional<Duration> duration_of_millis(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    const std::uint64_t ms = v.get<std::uint64_t>();
    return Duration{ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
}

std::string option_text(const std::optional<Duration>& d) {
    return debug_fmt::option(d, [](const Duration& v) { return debug_fmt::duration(v.as_nanoseconds()); });
}

// The values as they stand in the file: `parse` checks their types, `load` compares version and
// video with what it expects.
struct FileContent {
    std::uint64_t version = 0;
    std::string video;
    std::optional<Duration> start;
    std::optional<Duration> end;
};

// The reader's outcome: the content, or the parser's message.
Result<FileContent, std::string> parse(std::string_view bytes) {
    auto parsed = json_strict::parse(bytes);
    if (!parsed) return err(parsed.error().message());
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) return err(std::string("not a JSON object"));
    const auto version = j.find("version");
    if (version == j.end()) return err(std::string("missing field `version`"));
    // Negative numbers and fractions, even 1.0, are not unsigned here, so the `get` behind this
    // test cannot change the value.
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
        return err(std::string("`version` is not an unsigned 32-bit number"));
    const auto video = j.find("video");
    if (video == j.end()) return err(std::string("missing field `video`"));
    if (!video->is_string()) return err(std::string("`video` is not a string"));
    FileContent c{version->get<std::uint64_t>(), video->get<std::string>(), {}, {}};
    // Both markers are optional: a missing key and a null alike leave the marker unset, whereas a
    // wrong type rejects the whole file.
    for (const char* name : {"start_ms", "end_ms"}) {
        const auto v = j.find(name);
        if (v == j.end()) continue;
        if (!v->is_null() && !v->is_number_unsigned())
            return err(fmt::format("`{}` is not an unsigned number or null", name));
        (std::string_view(name) == "start_ms" ? c.start : c.end) = duration_of_millis(*v);
    }
    return c;
}

// Whether a plain component of the folder names the earlier edition's folder.
bool under_old_folder(const fs::path& folder) {
    // Whole components are compared, without regard to ASCII case; a folder whose name merely
    // contains the old one does not count.
    for (const fs::path& part : folder) {
        const std::string text = utf8::lossy(part.native());
        if (text != "/" && text != "." && text != ".." && utf8::ascii_lower(text) == "wrightclip") return true;
    }
    return false;
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are put in here, so equal markers of one
// key give equal bytes.
std::string serialise(std::string_view key, const Markers& m) {
    nlohmann::ordered_json j;
    j["version"] = kVersion;
    j["video"] = std::string(key);
    j["start_ms"] = millis_of(m.start);
    j["end_ms"] = millis_of(m.end);
    return json_strict::dump(j);
}

Markers MarkersStore::load(const fs::path& media) const {
    const std::string key = chat::history_store::video_key(media);
    const fs::path file = HistoryStore::file_of(folder, key);
    const std::string shown = file.string();

    auto opened = file_bytes::open_regular(file, O_RDONLY);
    if (!opened) {
        // A video that was never marked has no file, which is normal and not worth a warning.
        if (opened.error().code == std::errc::no_such_file_or_directory) return {};
        log::warn(kTarget, "markers unreadable, ignored ({}): {}", opened.error().message(), shown);
        return {};
    }
    // Asks the open descriptor, not the path, so the size belongs to the very file that is read
    // below.
    struct stat st{};
    if (::fstat(opened->get(), &st) != 0) {
        log::warn(kTarget, "markers unreadable, ignored ({}): {}", IoError::from_errno().message(), shown);
        return {};
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        log::warn(kTarget, "markers too large ({} bytes), ignored: {}", st.st_size, shown);
        return {};
    }
    // At most the limit even when the file grows meanwhile.
    auto bytes = file_bytes::read_fd(opened->get(), kMaxFileBytes);
    if (!bytes) {
        // Here the file outgrew the limit after the size check. Its real size is unknown, so the
        // log gives the smallest it can be.
        if (bytes.error().code == std::errc::file_too_large)
            log::warn(kTarget, "markers too large ({} bytes), ignored: {}", kMaxFileBytes + 1, shown);
        else
            log::warn(kTarget, "markers unreadable, ignored ({}): {}", bytes.error().message(), shown);
        return {};
    }
    auto content = parse(*bytes);
    if (!content) {
        log::warn(kTarget, "markers corrupt, ignored ({}): {}", content.error(), shown);
        return {};
    }
    if (content->version != kVersion) {
        log::warn(kTarget, "markers of format {} (expected {}), ignored: {}", content->version, kVersion, shown);
        return {};
    }
    // The file must name this video itself, so a file copied or renamed to this name does not lend
    // its markers to another video.
    if (content->video != key) {
        log::warn(kTarget, "markers of another video, ignored: {}", shown);
        return {};
    }
    Markers m{content->start, content->end};
    log::info(kTarget, "markers read: start {}, end {}", option_text(m.start), option_text(m.end));
    return m;
}

Result<void, IoError> MarkersStore::save(const fs::path& media, const Markers& m) const {
    // Checked before the key is made or anything is written, so a refusal leaves the disk
    // untouched.
    if (under_old_folder(folder)) return err(IoError::general("the old version's folder is never written"));
    const std::string key = chat::history_store::video_key(media);
    return settings::write_atomic(HistoryStore::file_of(folder, key), serialise(key, m));
}

}  // namespace cw::player::markers
