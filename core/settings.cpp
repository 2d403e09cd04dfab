/*
 * Turns the settings file into a Settings value and back, and holds the file operations that keep
 * a half-written or unusable file from costing the user data. Reading runs through load: the bytes
 * go to parse, which checks syntax, repeated keys and types, then validate repairs values that
 * have the right type but a bad range. A file that fails in parse or cannot be read is moved away
 * by kept_aside, and defaults are used. Saving goes the other way: the record is serialised in
 * fixed key order, and write_atomic puts it in place through a temporary file and a rename. The
 * names of those temporaries are a contract between write_atomic and remove_dead_temporaries,
 * which reads the writer's process id back out of them.
 */
#include "core/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fd.h"
#include "core/file_bytes.h"
#include "core/files.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/process.h"
#include "core/utf8.h"
#include "core/whisper/engine.h"
#include "core/whisper/models.h"

namespace cw::settings {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kTarget = "clipwright_core::settings";
// The UTF-8 encoding of U+FEFF, which some editors put at the start of a text file.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string shown(const fs::path& p) { return utf8::lossy(p.native()); }

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// ---- reading -------------------------------------------------------------------------

// The keys of the record, in file order.
constexpr std::string_view kKeys[] = {
    "language", "theme", "active_provider", "provider_models", "last_browsed_path", "volume",
    "whisper_model_name", "ollama_base_url", "custom_base_url", "ffmpeg_folder", "whisper_folder",
    "transcribe_language", "cloud_transcribe_provider", "max_ffmpeg_retries", "legacy_imported",
    "legacy_keys_imported", "onboarding_seen", "update_dismissed_version", "update_last_checked",
    "window_size", "window_position", "window_position_px", "reopen_last_video", "last_video",
    "presets"};

// Used by the duplicate scan alone. A key that read_record handles but kKeys lacks would still be
// read, but its repeats would pass unnoticed, so the two lists must change together.
bool known_key(std::string_view k) {
    for (auto key : kKeys)
        if (key == k) return true;
    return false;
}

// Finds the duplicate keys that make the file unusable: a known key twice at the top, or
// any key twice inside "last_video" or a preset. Other repeats are allowed (unknown keys
// are ignored; a repeated provider id keeps its last value).
class DuplicateScan : public nlohmann::json_sax<json> {
public:
    // Filled by key() just before it stops the scan; parse returns it as the error text.
    std::string reason;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // The context is worked out from the parent frame, so it must be computed before the new frame
    // is pushed.
    bool start_object(std::size_t) override {
        frames_.push_back({context_for(true), {}, {}});
        return true;
    }
    // Returning false ends the whole scan. For {"theme": "dark", "theme": "light"} the second
    // insert finds "theme" in the set, the frame is Top and the key is known, so the scan stops
    // with: duplicate field "theme".
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        bool repeated = !f.keys.insert(k).second;
        // Recorded even for a repeated key that is allowed, because the container that may follow
        // takes its context from it.
        f.pending = k;
        if (!repeated) return true;
        switch (f.ctx) {
            case Ctx::Top:
                if (!known_key(k)) return true;
                reason = fmt::format("duplicate field \"{}\"", k);
                return false;
            case Ctx::LastVideo:
                reason = fmt::format("duplicate field \"{}\" in \"last_video\"", k);
                return false;
            case Ctx::Preset:
                reason = fmt::format("duplicate field \"{}\" in a preset", k);
                return false;
            default:
                return true;
        }
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        frames_.push_back({context_for(false), {}, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Where a container sits in the document. Presets is the array itself and Preset an object
    // directly inside it; Other covers the places where repeats do not matter.
    enum class Ctx { Top, LastVideo, Presets, Preset, Other };
    struct Frame {
        Ctx ctx;
        std::set<std::string> keys;
        // The last key read in this object, that is, the key whose value comes next. It stays
        // empty in an array's frame.
        std::string pending;
    };
    // Places a new container by its parent. In {"presets": [{"name": "a"}]} the outer object is
    // Top, the array is Presets because the pending key is "presets", and the inner object is
    // Preset. An object nested inside a preset has Preset as its parent and falls to Other, so its
    // repeats are allowed.
    Ctx context_for(bool object) const {
        if (frames_.empty()) return object ? Ctx::Top : Ctx::Other;
        const Frame& parent = frames_.back();
        if (parent.ctx == Ctx::Top && object && parent.pending == "last_video") return Ctx::LastVideo;
        if (parent.ctx == Ctx::Top && !object && parent.pending == "presets") return Ctx::Presets;
        if (parent.ctx == Ctx::Presets && object) return Ctx::Preset;
        return Ctx::Other;
    }
    // The open containers, innermost last; each start pushes one frame and each end pops one.
    std::vector<Frame> frames_;
};

// Thrown by the readers below and caught in parse, which turns it into an ordinary error result.
struct Refused {
    std::string reason;
};

std::string wrong_type(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for \"{}\": expected {}", key, expected);
}

// Gives the value as I, or nothing when it is not an integer or does not fit. The parser stores 80
// as unsigned and -5 as signed, hence the two branches; 80.0 is a float and matches neither. For
// an 8-bit unsigned I, 300 exceeds 255 and gives nothing instead of wrapping to 44.
template <class I>
std::optional<I> as_integer(const json& v) {
    // Must come first, since is_number_integer is also true for unsigned values.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (s < 0 && !std::is_signed_v<I>) return std::nullopt;
        if (s >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
            s <= static_cast<std::int64_t>(std::numeric_limits<I>::max()))
            return static_cast<I>(s);
    }
    return std::nullopt;
}

// Each reader throws Refused on a value of the wrong type; the whole file is then unusable.
std::string read_text(const json& v, std::string_view key) {
    if (!v.is_string()) throw Refused{wrong_type(key, "a string")};
    return v.get<std::string>();
}
bool read_bool(const json& v, std::string_view key) {
    if (!v.is_boolean()) throw Refused{wrong_type(key, "true or false")};
    return v.get<bool>();
}
// The unary plus promotes a narrow type to int, so the limits are formatted as numbers: for
// std::uint8_t the message says "an integer from 0 to 255".
template <class I>
I read_int(const json& v, std::string_view key) {
    auto i = as_integer<I>(v);
    if (!i)
        throw Refused{wrong_type(key, fmt::format("an integer from {} to {}", +std::numeric_limits<I>::min(),
                                                  +std::numeric_limits<I>::max()))};
    return *i;
}
// Maps null to an absent value. A key missing from the file ends the same way, because read_record
// then leaves the field at its default.
template <class F>
auto read_optional(const json& v, F&& read) -> std::optional<decltype(read(v))> {
    if (v.is_null()) return std::nullopt;
    return read(v);
}
template <class I>
std::pair<I, I> read_pair(const json& v, std::string_view key) {
    if (!v.is_array() || v.size() != 2) throw Refused{wrong_type(key, "an array of two integers")};
    return {read_int<I>(v[0], key), read_int<I>(v[1], key)};
}
// The reference points into the parsed document and is valid only as long as that document lives.
const json& member(const json& obj, std::string_view key, std::string_view where) {
    auto it = obj.find(key);
    if (it == obj.end()) throw Refused{fmt::format("missing field \"{}\" in {}", key, where)};
    return *it;
}

// Starts from the defaults and overwrites the fields whose keys are present, so a missing key
// keeps its default and an unknown one matches no branch. Only types and integer widths are
// checked here, while ranges are left to validate. A volume of 150 fits in 8 bits, is accepted
// here and later becomes 80, but 300 does not fit and makes the whole file unusable.
Settings read_record(const json& doc) {
    if (!doc.is_object()) throw Refused{"the settings are not a JSON object"};
    Settings s;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        const json& v = it.value();
        // Both lambdas capture the key by reference, so that a refusal names the key at fault.
        auto text = [&](const json& x) { return read_text(x, k); };
        auto path = [&](const json& x) { return fs::path(read_text(x, k)); };
        if (k == "language") s.language = text(v);
        else if (k == "theme") s.theme = text(v);
        else if (k == "active_provider") s.active_provider = text(v);
        else if (k == "provider_models") {
            if (!v.is_object()) throw Refused{wrong_type(k, "an object of strings")};
            for (auto m = v.begin(); m != v.end(); ++m) s.provider_models[m.key()] = read_text(m.value(), k);
        } else if (k == "last_browsed_path") s.last_browsed_path = read_optional(v, path);
        else if (k == "volume") s.volume = read_int<std::uint8_t>(v, k);
        else if (k == "whisper_model_name") s.whisper_model_name = text(v);
        else if (k == "ollama_base_url") s.ollama_base_url = text(v);
        else if (k == "custom_base_url") s.custom_base_url = read_optional(v, text);
        else if (k == "ffmpeg_folder") s.ffmpeg_folder = read_optional(v, path);
        else if (k == "whisper_folder") s.whisper_folder = read_optional(v, path);
        else if (k == "transcribe_language") s.transcribe_language = read_optional(v, text);
        else if (k == "cloud_transcribe_provider") s.cloud_transcribe_provider = read_optional(v, text);
        else if (k == "max_ffmpeg_retries") s.max_ffmpeg_retries = read_int<std::uint8_t>(v, k);
        else if (k == "legacy_imported") s.legacy_imported = read_bool(v, k);
        else if (k == "legacy_keys_imported") s.legacy_keys_imported = read_bool(v, k);
        else if (k == "onboarding_seen") s.onboarding_seen = read_bool(v, k);
        else if (k == "update_dismissed_version") s.update_dismissed_version = read_optional(v, text);
        else if (k == "update_last_checked") s.update_last_checked = read_optional(v, text);
        else if (k == "window_size")
            s.window_size = read_optional(v, [&](const json& x) { return read_pair<std::uint32_t>(x, k); });
        else if (k == "window_position")
            s.window_position = read_optional(v, [&](const json& x) { return read_pair<std::int32_t>(x, k); });
        else if (k == "window_position_px")
            s.window_position_px = read_optional(v, [&](const json& x) { return read_pair<std::int32_t>(x, k); });
        else if (k == "reopen_last_video") s.reopen_last_video = read_bool(v, k);
        else if (k == "last_video") {
            // Null means no last video, but an object must have both members; a missing one
            // refuses the file.
            s.last_video = read_optional(v, [&](const json& x) {
                if (!x.is_object()) throw Refused{wrong_type(k, "an object")};
                LastVideo lv;
                lv.path = read_text(member(x, "path", "\"last_video\""), "path");
                lv.position_ms = read_int<std::uint64_t>(member(x, "position_ms", "\"last_video\""), "position_ms");
                return lv;
            });
        } else if (k == "presets") {
            // Null is refused here, unlike for the optional fields; the writer leaves the key out
            // when there are no presets.
            if (!v.is_array()) throw Refused{wrong_type(k, "an array of presets")};
            for (const json& p : v) {
                if (!p.is_object()) throw Refused{wrong_type(k, "an array of presets")};
                s.presets.push_back({read_text(member(p, "name", "a preset"), "name"),
                                     read_text(member(p, "command", "a preset"), "command")});
            }
        }
    }
    return s;
}

// ---- validating ----------------------------------------------------------------------

bool valid_date(std::string_view t) {
    // The length is checked before t[4] and t[7] are read, and the digits before num runs, because
    // num subtracts '0' without checking.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2000 is a leap year because it divides by 400, while 1900 divides by 100
    // but not by 400, so its February ends on day 28.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Reads kDays[m - 1], which stays inside the table because the month was checked to be 1 to 12
    // just before.
    int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= last;
}

// Both ends are included. The values are widened to long long first, so that signed and unsigned
// pairs compare alike with a negative lower limit.
template <class I>
bool pair_within(const std::pair<I, I>& p, long long lo, long long hi) {
    auto in = [&](I v) { return static_cast<long long>(v) >= lo && static_cast<long long>(v) <= hi; };
    return in(p.first) && in(p.second);
}

// ---- writing -------------------------------------------------------------------------

struct PathOut {
    // Once set it stays set, so one PathOut used for a whole record tells whether any path was
    // lost.
    bool omitted = false;
    ordered operator()(const std::optional<fs::path>& p) {
        if (!p) return nullptr;
        return (*this)(*p);
    }
    // JSON text is UTF-8, while a Linux path may hold other bytes. Such a path is written as null,
    // which the reader takes as absent.
    ordered operator()(const fs::path& p) {
        if (utf8::is_valid(p.native())) return p.native();
        omitted = true;
        return nullptr;
    }
};

template <class T>
ordered opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
}
// The two-element array is the form read_pair takes back.
template <class I>
ordered opt_pair(const std::optional<std::pair<I, I>>& v) {
    if (!v) return nullptr;
    return ordered::array({v->first, v->second});
}

// The order of the assignments is the key order of the file, because ordered_json keeps insertion
// order. Some absent values are written as null and others leave their key out; the reader treats
// both as absent. `omitted` is set when a path could not be written.
std::string serialise_reporting(const Settings& s, bool& omitted) {
    PathOut path;
    ordered o = ordered::object();
    o["language"] = s.language;
    o["theme"] = s.theme;
    o["active_provider"] = s.active_provider;
    ordered models = ordered::object();
    for (const auto& [id, model] : s.provider_models) models[id] = model;
    o["provider_models"] = std::move(models);
    o["last_browsed_path"] = path(s.last_browsed_path);
    o["volume"] = s.volume;
    o["whisper_model_name"] = s.whisper_model_name;
    o["ollama_base_url"] = s.ollama_base_url;
    if (s.custom_base_url) o["custom_base_url"] = *s.custom_base_url;
    o["ffmpeg_folder"] = path(s.ffmpeg_folder);
    o["whisper_folder"] = path(s.whisper_folder);
    o["transcribe_language"] = opt(s.transcribe_language);
    if (s.cloud_transcribe_provider) o["cloud_transcribe_provider"] = *s.cloud_transcribe_provider;
    o["max_ffmpeg_retries"] = s.max_ffmpeg_retries;
    o["legacy_imported"] = s.legacy_imported;
    o["legacy_keys_imported"] = s.legacy_keys_imported;
    // Written only when it differs from the default, as is reopen_last_video below: a missing key
    // reads back as false here and as true there. Changing either default would change the meaning
    // of files already written.
    if (s.onboarding_seen) o["onboarding_seen"] = true;
    o["update_dismissed_version"] = opt(s.update_dismissed_version);
    o["update_last_checked"] = opt(s.update_last_checked);
    o["window_size"] = opt_pair(s.window_size);
    o["window_position"] = opt_pair(s.window_position);
    if (s.window_position_px) o["window_position_px"] = opt_pair(s.window_position_px);
    if (!s.reopen_last_video) o["reopen_last_video"] = false;
    if (s.last_video) {
        // The whole object is dropped, not just its path: a null path inside "last_video" would
        // fail read_text, and the next load would refuse the entire file.
        if (utf8::is_valid(s.last_video->path.native())) {
            ordered lv = ordered::object();
            lv["path"] = s.last_video->path.native();
            lv["position_ms"] = s.last_video->position_ms;
            o["last_video"] = std::move(lv);
        } else {
            path.omitted = true;
        }
    }
    if (!s.presets.empty()) {
        ordered list = ordered::array();
        for (const Preset& p : s.presets) {
            ordered e = ordered::object();
            e["name"] = p.name;
            e["command"] = p.command;
            list.push_back(std::move(e));
        }
        o["presets"] = std::move(list);
    }
    omitted = path.omitted;
    return json_strict::dump(o, 2);
}

// Moves `from` to `to` only while nothing exists under `to`, in one step: a rename that
// refuses to replace, or, where the kernel or the file system lacks that, a hard link (which
// never replaces a name) and then the removal of the old name. Never test-then-rename.
// The last component as text when it is a plain file name.
std::optional<std::string> file_name_text(const fs::path& p) {
    // A path ending in a slash has an empty file name and gives nothing. The lossy text serves to
    // build and recognise the names of neighbouring files; write_atomic and
    // remove_dead_temporaries both get it here, so they agree even on a name that is not UTF-8.
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return utf8::lossy(name.native());
}

}  // namespace

// ---- Preset ----------------------------------------------------------------------------

std::optional<std::string> Preset::valid_name(std::string_view name) {
    std::string_view t = utf8::trim(name);
    if (!utf8::is_valid(t)) return std::nullopt;
    std::size_t chars = 0;
    // The loop has no step of its own: utf8::next moves pos past the character it decodes.
    for (std::size_t pos = 0; pos < t.size();) {
        char32_t c = utf8::next(t, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return std::nullopt;
        ++chars;
    }
    // Counts code points, not bytes: forty times U+00E9 takes 80 bytes and is still accepted.
    if (chars < 1 || chars > 40) return std::nullopt;
    return std::string(t);
}

// ---- Settings --------------------------------------------------------------------------

Result<Settings, std::string> parse(std::string_view bytes) {
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    json_strict::Options opt;
    opt.refuse_bom = true;  // only one mark is skipped, above
    // Repeats are left to DuplicateScan, which refuses some and lets others through.
    opt.refuse_duplicates = false;
    opt.max_depth = 128;
    auto doc = json_strict::parse(bytes, opt);
    if (!doc) return err(doc.error().message());
    // A second pass over the bytes is needed because a parsed object holds each key once, so a
    // repeat can no longer be seen in doc. Syntax errors have already been reported by the strict
    // parse.
    DuplicateScan scan;
    if (!json::sax_parse(bytes, &scan)) return err(scan.reason);
    try {
        return read_record(*doc);
    } catch (const Refused& r) {
        return err(r.reason);
    }
}

// A missing file is the normal first run and gives defaults without a warning. A read error and a
// parse error both fall through to the end, where the file is set aside.
Loaded Settings::load(const fs::path& path) {
    auto bytes = file_bytes::read_whole(path, kMaxFileBytes);
    if (!bytes && bytes.error().is(std::errc::no_such_file_or_directory))
        return {Settings{}, {LoadOrigin::Kind::Missing, {}}};
    if (!bytes) {
        log::warn(kTarget, "settings {} not readable ({}), defaults used", shown(path), bytes.error().message());
    } else {
        auto parsed = parse(*bytes);
        if (parsed) {
            Settings s = std::move(*parsed);
            // parse checks only types, so the values must be repaired before the caller sees them.
            s.validate();
            return {std::move(s), {LoadOrigin::Kind::Read, {}}};
        }
        log::warn(kTarget, "settings {} unparsable ({}), defaults used", shown(path), parsed.error());
    }
    if (auto moved = kept_aside(path)) return {Settings{}, {LoadOrigin::Kind::KeptAside, *moved}};
    // The unusable file still has its own name, so a save in this run would replace it; this kind
    // lets the caller know.
    return {Settings{}, {LoadOrigin::Kind::NotKeptAside, {}}};
}

std::string serialise(const Settings& s) {
    bool omitted = false;
    return serialise_reporting(s, omitted);
}

// Writes the values as they are, without calling validate. An omitted path is only warned about:
// the rest is still saved, and that path is absent at the next load.
Result<void, IoError> Settings::save(const fs::path& path) const {
    bool omitted = false;
    std::string bytes = serialise_reporting(*this, omitted);
    if (omitted) log::warn(kTarget, "settings: a non-UTF-8 path was omitted from the file");
    return write_atomic(path, bytes);
}

// Does not fail: a bad value goes back to its default or becomes absent, and unusable presets are
// dropped.
void Settings::validate() {
    if (language != "en" && language != "fr" && language != "es") language = "en";
    if (theme != "auto" && theme != "light" && theme != "dark") theme = "auto";
    if (blank(active_provider)) active_provider = "openai";
    // 100 is kept, while 101 to 255 become the default, 80, not the nearest limit.
    if (volume > 100) volume = 80;
    if (max_ffmpeg_retries > 10) max_ffmpeg_retries = 3;
    if (!whisper::models::find(whisper_model_name)) {
        log::warn(kTarget, "settings: the chosen Whisper model is not in the catalogue, the default model is used");
        whisper_model_name = "ggml-base.bin";
    }
    if (cloud_transcribe_provider) {
        std::string_view t = utf8::trim(*cloud_transcribe_provider);
        if (t == "openai" || t == "groq") {
            // t is a view into the very string being assigned, so a separate string is built from
            // it first. The result is stored trimmed: " groq " becomes "groq". The comparison is
            // case-sensitive.
            cloud_transcribe_provider = std::string(t);
        } else {
            log::warn(kTarget,
                      "settings: the consented transcription provider has no audio endpoint, the consent is dropped");
            cloud_transcribe_provider.reset();
        }
    }
    if (transcribe_language) {
        auto lang = whisper::engine::Language::parse(*transcribe_language);
        // Only a definite language code is kept; other results leave the field absent, which means
        // automatic detection.
        if (lang && lang->kind == whisper::engine::Language::Kind::Code)
            transcribe_language = lang->code;
        else
            transcribe_language.reset();
    }
    if (update_last_checked && !valid_date(utf8::trim(*update_last_checked))) update_last_checked.reset();
    if (update_dismissed_version && blank(*update_dismissed_version)) update_dismissed_version.reset();
    if (custom_base_url && blank(*custom_base_url)) custom_base_url.reset();
    // A pair is dropped as a whole: a size of 0 by 600 loses both numbers, since 0 is below 1.
    if (window_size && !pair_within(*window_size, 1, 16384)) window_size.reset();
    if (window_position && !pair_within(*window_position, -16384, 16384)) window_position.reset();
    if (window_position_px && !pair_within(*window_position_px, -32767, 32767)) window_position_px.reset();
    if (last_video && last_video->path.empty()) last_video.reset();

    // Rebuilds the list with trimmed, unique names. A repeated name keeps its first position but
    // takes the last command: A=x, B=y, " A "=z gives A=z, B=y.
    std::vector<Preset> cleaned;
    for (Preset& p : presets) {
        auto name = Preset::valid_name(p.name);
        if (!name) {
            log::warn(kTarget, "settings: a preset with an unusable name was ignored");
            continue;
        }
        if (blank(p.command)) {
            log::warn(kTarget, "settings: a preset with an empty command was ignored");
            continue;
        }
        // Compares with the trimmed name, because the names in `cleaned` are already trimmed.
        auto same = std::find_if(cleaned.begin(), cleaned.end(), [&](const Preset& c) { return c.name == *name; });
        if (same != cleaned.end())
            same->command = std::move(p.command);
        else
            cleaned.push_back({std::move(*name), std::move(p.command)});
    }
    presets = std::move(cleaned);
}

// Applies the same name and command rules as validate, so what it stores survives the next load.
// An existing preset keeps its place in the list and a new one goes to the end. Only the value in
// memory changes; saving is up to the caller.
bool Settings::set_preset(std::string_view name, std::string_view command) {
    auto trimmed = Preset::valid_name(name);
    if (!trimmed || blank(command)) return false;
    for (Preset& p : presets) {
        if (p.name == *trimmed) {
            p.command = std::string(command);
            return true;
        }
    }
    presets.push_back({std::move(*trimmed), std::string(command)});
    return true;
}

// ---- atomic replacement and setting aside ------------------------------------------------

namespace {

// A step's system call, retried while the system reports an interruption (close is not: on
// Linux the descriptor is gone whatever it reports).
Result<void, IoError> step(int (*call)(int), int fd, bool retry) {
    // With retry false even an interruption is returned as a failure, after a single call.
    while (call(fd) != 0)
        if (!retry || errno != EINTR) return err(IoError::from_errno());
    return {};
}

}  // namespace

Result<void, IoError> write_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    // Refuses an empty target and a bare root such as "/", which name no file that could be
    // replaced.
    if (target.empty() || (target.has_root_path() && target.relative_path().empty()))
        return err(IoError::general("no parent folder"));
    auto name = file_name_text(target);
    if (!name) return err(IoError::general("no file name"));
    fs::path folder = target.parent_path();
    // A target without a folder part lies in the current directory, so there is nothing to create.
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return err(IoError::from_code(ec));
    }
    // The process id separates processes and the counter separates calls within one. For process
    // 4242 and counter 7 the name is config.v2.json.4242.7.tmp; temporary_writer below parses this
    // exact form, so both must change together.
    std::uint64_t n = options.counter->fetch_add(1);
    fs::path temporary = folder / fmt::format("{}.{}.{}.tmp", *name, ::getpid(), n);
    const WriteSteps& steps = options.steps;

    // Logs and returns the error without touching a file; used directly once the temporary has
    // been renamed.
    auto failed = [&](std::string_view what, IoError e) -> Result<void, IoError> {
        log::warn(kTarget, "settings: {} was not replaced: {} failed ({})", log::outside(target.native()), what,
                  e.message());
        return err(std::move(e));
    };
    // For failures up to and including the rename: removes the temporary, then reports. The
    // caller's IoError is built before this body runs, so the unlink cannot disturb the errno it
    // was made from.
    auto fail = [&](std::string_view what, IoError e) -> Result<void, IoError> {
        ::unlink(temporary.c_str());
        return failed(what, std::move(e));
    };
    // O_EXCL refuses a name that already exists, even a symbolic link, so the bytes go into a new
    // file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    fd::Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
    if (!file) return fail("creating its temporary file", IoError::from_errno());
    if (auto w = fd::write_all(file.get(), bytes); !w) return fail("writing", std::move(w).error());
    // Must come before the rename: otherwise a power cut could leave the target's name on a file
    // whose content never reached the disk. The close after it takes the descriptor out of `file`
    // with release(), so the destructor does not close it a second time.
    if (auto s = step(steps.sync, file.get(), true); !s) return fail("syncing", std::move(s).error());
    // A close that reports an error may have lost what was written (a network file system
    // reports a failed write-back only here).
    if (auto c = step(steps.close, file.release(), false); !c) return fail("closing", std::move(c).error());
    // Both names are in the same folder, so the rename replaces the target in one step: a reader
    // opens either the old file or the new one, never a partial one.
    if (steps.rename(temporary.c_str(), target.c_str()) != 0) return fail("renaming", IoError::from_errno());

    // Uses failed and not fail: the temporary's name is gone after the rename, and the target
    // already holds the new content.
    if (auto synced = fd::sync_folder(folder, steps.sync_folder); !synced)
        return failed("syncing its folder", std::move(synced).error());
    return {};
}

namespace {

// A decimal number as write_atomic writes one: digits, no leading zero, within `max`.
std::optional<std::uint64_t> written_number(std::string_view s, std::uint64_t max) {
    // 20 digits is the length of the largest 64-bit number. "0" is accepted but "07" is not, since
    // formatting a number never produces a leading zero.
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        // With v at most max / 10, v * 10 cannot pass max. For a max of 2147483647, "2147483648"
        // reaches v = 214748364, which is allowed; adding the last digit gives 2147483648, and the
        // check after the addition refuses it.
        if (c < '0' || c > '9' || v > max / 10) return std::nullopt;
        auto next = checked_add<std::uint64_t>(v * 10, static_cast<std::uint64_t>(c - '0'));
        if (!next || *next > max) return std::nullopt;
        v = *next;
    }
    return v;
}

// The writer's process id when `entry` is "<name>.<pid>.<n>.tmp".
std::optional<pid_t> temporary_writer(std::string_view entry, std::string_view name) {
    constexpr std::string_view kTail = ".tmp";
    // The size test keeps the name and the tail from overlapping. For a target called "a.tmp", the
    // entry "a.tmp" both starts with the name and ends with the tail, and without the test the
    // length computed below would wrap around.
    if (!entry.starts_with(name) || !entry.ends_with(kTail) || entry.size() < name.size() + 1 + kTail.size())
        return std::nullopt;
    // For "config.v2.json.4242.7.tmp" this is ".4242.7"; without its first dot it splits into
    // process id 4242 and counter 7. A further dot would land in the second part and be refused
    // there as a non-digit.
    std::string_view middle = entry.substr(name.size(), entry.size() - name.size() - kTail.size());
    if (middle.empty() || middle[0] != '.') return std::nullopt;
    middle.remove_prefix(1);
    auto dot = middle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto pid = written_number(middle.substr(0, dot), std::numeric_limits<pid_t>::max());
    if (!pid || *pid == 0 || !written_number(middle.substr(dot + 1), std::numeric_limits<std::uint64_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

}  // namespace

std::size_t remove_dead_temporaries(const fs::path& target) {
    auto name = file_name_text(target);
    if (!name) return 0;
    const fs::path folder = target.parent_path();
    // The callback gives the writer's process id for an entry of the right form and nothing for
    // other names, so unrelated files in the folder are not candidates.
    const auto removed = process::remove_dead_temporaries(
        folder, [&](std::string_view entry) { return temporary_writer(entry, *name); });
    for (const auto& entry : removed)
        log::info(kTarget, "removed {}, left by a writer that did not finish", shown(folder / entry));
    return removed.size();
}

std::optional<fs::path> kept_aside(const fs::path& path) {
    auto name = file_name_text(path);
    if (!name) return std::nullopt;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    // The stamp has a resolution of one second, so two files set aside within the same second need
    // the numbered suffix below.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path folder = path.parent_path();
    // Tries 100 names: the plain stamp first, then "-1" to "-99".
    for (int i = 0; i <= 99; ++i) {
        std::string suffix = i == 0 ? std::string() : fmt::format("-{}", i);
        fs::path candidate = folder / fmt::format("{}.corrupt-{}{}", *name, stamp, suffix);
        // There is no check beforehand that the name is free; the move itself reports a taken one.
        // That is the one error that leads to the next name, while others end the search with the
        // file left in place.
        auto moved = files::move_noreplace(path, candidate);
        if (moved) {
            log::warn(kTarget, "unusable settings kept as {}", shown(candidate));
            return candidate;
        }
        // The name is taken (a dangling link included): never replace it, try the next one.
        if (moved.error().is(std::errc::file_exists)) continue;
        log::warn(kTarget, "unusable settings could not be kept aside ({}), left untouched", moved.error().message());
        return std::nullopt;
    }
    log::warn(kTarget, "unusable settings could not be kept aside (no free name), left untouched");
    return std::nullopt;
}

}  // namespace cw::settings
