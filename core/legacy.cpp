/*
 * Turns the bytes of an earlier settings file into current Settings and saves them. first_run and
 * reimport both read the file and hand its bytes to import_into, which calls import for the
 * mapping, adds the kept values and writes the result. import looks members up with field and
 * passes most of them through small converters that return nothing for an unusable value, so one
 * bad member does not stop the rest. Text that is not a JSON object acts as an empty one and
 * yields the defaults.
 */
#include "core/legacy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>

#include "core/io_error.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/providers/catalog.h"
#include "core/utf8.h"
#include "core/file_bytes.h"

namespace cw::legacy {
namespace {

using json = nlohmann::json;
using settings::Settings;

constexpr std::string_view kTarget = "clipwright_core::legacy";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string shown(const fs::path& p) { return utf8::lossy(p.native()); }

std::string_view strip_bom(std::string_view bytes) {
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    return bytes;
}

// Lenient JSON: duplicates keep the last value. Nesting is still bounded, so that a
// pathological file cannot exhaust the stack when its values are copied or destroyed.
std::optional<json> parse_lenient(std::string_view bytes) {
    json_strict::Options opt;
    // strip_bom has removed one mark already, so a second one makes the text unreadable instead of
    // being skipped too.
    opt.refuse_bom = true;
    opt.refuse_duplicates = false;
    opt.max_depth = 128;
    auto doc = json_strict::parse(strip_bom(bytes), opt);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Missing, non-string and blank values all come out as nothing, so callers need a single test.
std::optional<std::string> nonblank_trimmed(const std::optional<json>& v) {
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view t = utf8::trim(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && utf8::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool holds_space(std::string_view text) {
    // The loop has no step of its own and relies on decode to move pos forward.
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8::decode(text, pos);
        if (!c) return true;  // not text: refuse rather than guess
        if (utf8::is_space(*c)) return true;
    }
    return false;
}

std::optional<std::string> ollama_url(const std::optional<json>& v) {
    auto t = nonblank_trimmed(v);
    if (!t) return std::nullopt;
    std::size_t prefix = 0;
    if (starts_with_ascii_ci(*t, "http://")) prefix = 7;
    else if (starts_with_ascii_ci(*t, "https://")) prefix = 8;
    else return std::nullopt;
    if (t->size() <= prefix || (*t)[prefix] == '/' || holds_space(*t)) return std::nullopt;
    return t;
}

std::optional<std::uint8_t> volume(const std::optional<json>& v) {
    if (!v || !v->is_number()) return std::nullopt;
    // This test must precede is_number_integer, which is true for unsigned numbers as well; after
    // it, only negative integers are left for that branch.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u <= 100 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(u)) : std::nullopt;
    }
    if (v->is_number_integer()) return std::nullopt;  // negative
    // Rounding comes before the range test: 100.4 becomes 100 and is taken, 100.5 becomes 101 and
    // is refused, and -0.4 becomes 0.
    double r = std::round(v->get<double>());  // half away from zero
    if (!(r >= 0 && r <= 100)) return std::nullopt;
    return static_cast<std::uint8_t>(r);
}

// Only a non-negative whole number passes: 3 is taken, while 3.0 and -1 are not. The bound comes
// before the cast, which would turn 256 into 0.
std::optional<std::uint8_t> retries(const std::optional<json>& v) {
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    auto u = v->get<std::uint64_t>();
    if (u > 255) return std::nullopt;
    return static_cast<std::uint8_t>(u);
}

std::optional<std::string> active_provider(const std::optional<json>& v) {
    if (!v) return std::nullopt;
    if (v->is_string()) return provider_from_text(v->get_ref<const std::string&>());
    // A number takes the same path as text, so 2 and "2" name the same provider.
    if (v->is_number_unsigned()) return provider_from_text(std::to_string(v->get<std::uint64_t>()));
    return std::nullopt;
}

bool is_folder(const std::optional<fs::path>& p) {
    if (!p) return false;
    struct stat st;
    return ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Presets as the current settings file holds them, or as the earlier form of two texts.
std::vector<settings::Preset> kept_presets(const json& v) {
    std::vector<settings::Preset> out;
    if (!v.is_array()) return {};
    for (const json& e : v) {
        const json *name = nullptr, *command = nullptr;
        if (e.is_object()) {
            auto n = e.find("name");
            auto c = e.find("command");
            if (n != e.end()) name = &*n;
            if (c != e.end()) command = &*c;
        } else if (e.is_array() && e.size() == 2) {
            name = &e[0];
            command = &e[1];
        }
        // One unusable element drops the whole list, entries already gathered included:
        // [["a","b"],["c"]] gives no presets at all.
        if (!name || !command || !name->is_string() || !command->is_string()) return {};
        out.push_back({name->get<std::string>(), command->get<std::string>()});
    }
    return out;
}

// Reads the raw JSON, so the flags and presets are found even where other members of the file are
// unusable. A file that cannot be read or parsed gives no presets and both flags false.
Kept kept_from_file(const fs::path& settings_path) {
    Kept kept;
    auto bytes = file_bytes::read_whole(settings_path, settings::kMaxFileBytes);
    if (!bytes) return kept;
    auto doc = parse_lenient(*bytes);
    if (!doc || !doc->is_object()) return kept;
    if (auto p = doc->find("presets"); p != doc->end()) kept.presets = kept_presets(*p);
    auto flag = [&](const char* key) {
        auto f = doc->find(key);
        // Anything but a literal true counts as false, a missing member included.
        return f != doc->end() && f->is_boolean() && f->get<bool>();
    };
    kept.onboarding_seen = flag("onboarding_seen");
    kept.legacy_keys_imported = flag("legacy_keys_imported");
    return kept;
}

}  // namespace

Document parse(std::string_view bytes) {
    auto doc = parse_lenient(bytes);
    if (!doc || !doc->is_object()) return json::object();
    return std::move(*doc);
}

// A scan, because the map's own lookup would respect case. The result is a copy: changing or
// wiping it leaves the document as it was.
std::optional<json> field(const Document& doc, std::string_view key) {
    if (!doc.is_object()) return std::nullopt;
    // The members are kept in ascending byte order of their names.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (utf8::iequals_ascii(it.key(), key)) return it.value();
    return std::nullopt;
}

std::optional<std::string> provider_from_text(std::string_view text) {
    std::string_view t = utf8::trim(text);
    // One leading plus is allowed, so "+3" reads as 3. A lone "+" leaves no digits and is compared
    // with the ids instead.
    std::string_view digits = t.substr(0, 1) == "+" ? t.substr(1) : t;
    bool numeric = !digits.empty();
    for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
    const auto entries = providers::catalog::entries();
    if (numeric) {
        std::uint64_t n = 0;
        for (char c : digits) {
            // Tests n * 10 + digit before computing it. For 18446744073709551615 the last step
            // compares 1844674407370955161 with the same number and passes; with a final 6 the
            // bound is one lower and the text is refused.
            if (n > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;  // beyond 64 bits
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        for (const auto& e : entries)
            if (e.legacy_number && *e.legacy_number == n) return std::string(e.id);
        return std::nullopt;
    }
    // Entries without a legacy number are passed over even when their id matches.
    for (const auto& e : entries)
        if (e.legacy_number && utf8::iequals_ascii(t, e.id)) return std::string(e.id);
    return std::nullopt;
}

std::optional<fs::path> absolute_folder(const Document& doc, std::string_view key) {
    auto t = nonblank_trimmed(field(doc, key));
    if (!t || (*t)[0] != '/') return std::nullopt;
    return fs::path(*t);
}

std::optional<fs::path> legacy_file(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        fs::path file = folder / kFileName;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
    }
    return std::nullopt;
}

std::optional<std::string> read_legacy(const fs::path& path) {
    auto bytes = file_bytes::read_whole(path, kMaxFileBytes);
    if (bytes) {
        log::info(kTarget, "settings of the .NET version imported from {}", shown(path));
        return std::move(*bytes);
    }
    // A missing file is no cause for a warning, since first_run tries one folder after another
    // through here.
    if (!bytes.error().is(std::errc::no_such_file_or_directory))
        log::warn(kTarget, "settings of the .NET version at {} not readable ({}), not imported", shown(path),
                  bytes.error().message());
    return std::nullopt;
}

Settings import(std::string_view bytes) {
    Document doc = parse(bytes);
    Settings s;
    if (auto v = field(doc, "Language"); v && v->is_string()) s.language = v->get<std::string>();
    if (auto id = active_provider(field(doc, "ActiveProvider"))) s.active_provider = *id;
    // An object replaces the default models as a whole, even when none of its entries is usable;
    // any other value leaves the defaults.
    if (auto v = field(doc, "ProviderModels"); v && v->is_object()) {
        std::map<std::string, std::string> models;
        for (auto it = v->begin(); it != v->end(); ++it) {
            auto id = provider_from_text(it.key());
            auto model = nonblank_trimmed(it.value());
            // Two names may lead to one provider, such as its number and its id. The later in byte
            // order then wins, provided its model is usable.
            if (id && model) models[*id] = *model;
        }
        s.provider_models = std::move(models);
    }
    if (auto t = nonblank_trimmed(field(doc, "LastBrowsedPath"))) s.last_browsed_path = fs::path(*t);
    if (auto v = volume(field(doc, "Volume"))) s.volume = *v;
    if (auto t = nonblank_trimmed(field(doc, "WhisperModelName"));
        t && t->find('/') == std::string::npos && t->find('\\') == std::string::npos)
        s.whisper_model_name = *t;
    if (auto url = ollama_url(field(doc, "OllamaBaseUrl"))) s.ollama_base_url = *url;
    // Unlike the members above, the two folders are assigned in any case, so an unusable value
    // clears them.
    s.ffmpeg_folder = absolute_folder(doc, "FfmpegBinaryFolder");
    s.whisper_folder = absolute_folder(doc, "WhisperModelFolder");
    if (auto r = retries(field(doc, "MaxFfmpegRetries"))) s.max_ffmpeg_retries = *r;
    s.legacy_imported = true;
    s.validate();
    return s;
}

Settings import_into(std::string_view bytes, const fs::path& settings_path, Kept kept) {
    Settings s = import(bytes);
    // absolute_folder judged only the text; here the disk is asked. stat follows links, so a link
    // to a folder counts.
    if (!is_folder(s.ffmpeg_folder)) s.ffmpeg_folder.reset();
    if (!is_folder(s.whisper_folder)) s.whisper_folder.reset();
    s.presets = std::move(kept.presets);
    s.onboarding_seen = kept.onboarding_seen;
    s.legacy_keys_imported = kept.legacy_keys_imported;
    // import has validated already, but the folders, presets and flags have changed since.
    s.validate();
    if (auto saved = s.save(settings_path); !saved)
        log::warn(kTarget, "imported settings not written to {} ({})", shown(settings_path), saved.error().message());
    return s;
}

std::optional<Settings> first_run(const fs::path& settings_path, const std::vector<fs::path>& folders) {
    struct stat st;
    // lstat sees a dangling link as existing, so it is not written over. An error other than
    // ENOENT, such as a denied search of the parent folder, also stops the import, because absence
    // is then not certain. errno is read at once, before another call can change it.
    if (::lstat(settings_path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    for (const fs::path& folder : folders) {
        // A file that cannot be read lets the search go on to the next folder. One that reads but
        // holds no JSON object ends it, and the defaults are saved with legacy_imported set.
        if (auto bytes = read_legacy(folder / kFileName)) return import_into(*bytes, settings_path, Kept{});
    }
    return std::nullopt;
}

std::optional<Settings> reimport(const fs::path& legacy_path, const fs::path& settings_path) {
    auto bytes = read_legacy(legacy_path);
    if (!bytes) return std::nullopt;
    // The kept values are read while the arguments are evaluated, before import_into writes over
    // the same file.
    return import_into(*bytes, settings_path, kept_from_file(settings_path));
}

}  // namespace cw::legacy
