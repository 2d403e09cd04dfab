// Building the catalogue from ffmpeg's listings, the cache file, and the queries.
#include "core/ffmpeg/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::ffmpeg::catalog {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Answers what one ffmpeg executable can do, from a cache file or by running ffmpeg itself. load
// builds a key from the executable's path, size and modification time and reuses the cached
// catalogue only if that key matches; otherwise it runs the option help and ten listings, then
// stores the outcome if the options were read. The cache passes through JSON both ways: the
// writers build ordered objects, while the readers check each field and throw Bad, which
// from_json_text turns into an error result. No state is kept between calls.
constexpr const char* kTarget = "clipwright_core::ffmpeg::catalog";
// Handed to each run separately: a build makes eleven runs one after another, so eleven slow ones
// could add up to 165 seconds.
constexpr auto kListingDeadline = std::chrono::seconds(15);
constexpr const char* kCacheFile = "catalog.json";
// A catalogue is about a megabyte; a cache file beyond this is not one.
constexpr std::size_t kMaxCacheBytes = 64 * 1024 * 1024;

// ---- Cache file -----------------------------------------------------------------------

const char* kind_name(Kind k) {
    // These spellings are part of the file format: entry_from compares against the same three, so
    // changing one here makes the reader refuse the file.
    switch (k) {
        case Kind::Video: return "Video";
        case Kind::Audio: return "Audio";
        case Kind::Subtitle: return "Subtitle";
    }
    return "Video";
}

ordered_json entry_json(const Entry& e) {
    ordered_json j = ordered_json::object();
    j["name"] = e.name;
    j["flags"] = e.flags;
    // Written as an explicit null when there is no kind; entry_from treats null and an absent
    // field alike.
    j["kind"] = e.kind ? ordered_json(kind_name(*e.kind)) : ordered_json(nullptr);
    j["description"] = e.description;
    return j;
}

ordered_json option_json(const CliOption& o) {
    ordered_json j = ordered_json::object();
    j["name"] = o.name;
    j["takes_value"] = o.takes_value;
    j["main"] = o.main;
    return j;
}

// The lists of a catalogue in cache-file order.
template <class C>
auto entry_lists(C& c) {
    // Each pair holds a JSON key and a pointer into `c`, so assigning through it fills the
    // catalogue itself and `c` must outlive the array. The order is shared by index with kNames in
    // catalog_from and kListings in load: swapping two rows here alone would file decoders under
    // encoders. `C` deduces to a const type for the writer and a mutable one for the other two.
    return std::array{std::pair{"encoders", &c.encoders},   std::pair{"decoders", &c.decoders},
                      std::pair{"filters", &c.filters},     std::pair{"muxers", &c.muxers},
                      std::pair{"demuxers", &c.demuxers},   std::pair{"bsfs", &c.bsfs},
                      std::pair{"hwaccels", &c.hwaccels},   std::pair{"pix_fmts", &c.pix_fmts},
                      std::pair{"protocols", &c.protocols}, std::pair{"buildconf", &c.buildconf}};
}

// Carries the reason a record was refused. It does not derive from std::exception, so only a
// handler naming it, as in from_json_text, catches it.
struct Bad {
    std::string why;
};

// A record given as an object (any key order, unknown keys ignored) or as an array of its
// fields in order. Returns the fields in order; absent ones are null pointers.
std::vector<const json*> fields(const json& j, std::initializer_list<const char*> names) {
    std::vector<const json*> out(names.size(), nullptr);
    if (j.is_array()) {
        // Only extra elements are refused here. A short array leaves its tail null: the option
        // ["-y", false] passes, and bool_of then reports the missing `main`. The pointers refer
        // into `j`, which must outlive them.
        if (j.size() > names.size()) throw Bad{"trailing elements"};
        for (std::size_t i = 0; i < j.size(); ++i) out[i] = &j[i];
        return out;
    }
    if (!j.is_object()) throw Bad{"expected a record"};
    std::size_t i = 0;
    for (const char* n : names) {
        if (auto it = j.find(n); it != j.end()) out[i] = &*it;
        ++i;
    }
    return out;
}

const json& required(const json* f, const char* name) {
    if (!f) throw Bad{fmt::format("missing field `{}`", name)};
    return *f;
}

std::string text_of(const json* f, const char* name) {
    const auto& v = required(f, name);
    if (!v.is_string()) throw Bad{fmt::format("field `{}` is not a string", name)};
    return v.get<std::string>();
}

bool bool_of(const json* f, const char* name) {
    const auto& v = required(f, name);
    if (!v.is_boolean()) throw Bad{fmt::format("field `{}` is not a boolean", name)};
    return v.get<bool>();
}

std::uint64_t u64_of(const json& v, const char* name) {
    // Numbers parsed from text count as unsigned only when written as non-negative integers, so -1
    // and 1.0 are refused instead of being converted.
    if (!v.is_number_unsigned()) throw Bad{fmt::format("field `{}` is not an unsigned number", name)};
    return v.get<std::uint64_t>();
}

Entry entry_from(const json& j) {
    auto f = fields(j, {"name", "flags", "kind", "description"});
    Entry e;
    e.name = text_of(f[0], "name");
    e.flags = text_of(f[1], "flags");
    // Absent and null both mean no kind, but an unknown name is an error that fails the whole
    // file, so load builds afresh instead of using half-understood entries.
    if (f[2] && !f[2]->is_null()) {
        if (!f[2]->is_string()) throw Bad{"field `kind` is not a string"};
        const auto k = f[2]->get<std::string>();
        if (k == "Video") e.kind = Kind::Video;
        else if (k == "Audio") e.kind = Kind::Audio;
        else if (k == "Subtitle") e.kind = Kind::Subtitle;
        else throw Bad{fmt::format("unknown kind `{}`", k)};
    }
    e.description = text_of(f[3], "description");
    return e;
}

CliOption option_from(const json& j) {
    auto f = fields(j, {"name", "takes_value", "main"});
    return {text_of(f[0], "name"), bool_of(f[1], "takes_value"), bool_of(f[2], "main")};
}

template <class T, class F>
std::vector<T> list_of(const json* f, const char* name, F one) {
    const auto& v = required(f, name);
    if (!v.is_array()) throw Bad{fmt::format("field `{}` is not a list", name)};
    std::vector<T> out;
    out.reserve(v.size());
    // A bad item throws out of the loop, so a list is read whole or not at all.
    for (const auto& item : v) out.push_back(one(item));
    return out;
}

Key key_from(const json& j) {
    auto f = fields(j, {"layout", "path", "len", "modified"});
    Key k;
    k.layout = 0;  // an absent layout never matches
    if (f[0]) {
        const auto v = u64_of(*f[0], "layout");
        // Tested before the narrowing cast, since 4294967298 would otherwise wrap to 2 and pass
        // for the current layout.
        if (v > std::numeric_limits<std::uint32_t>::max()) throw Bad{"field `layout` out of range"};
        k.layout = static_cast<std::uint32_t>(v);
    }
    k.path = text_of(f[1], "path");
    k.len = u64_of(required(f[2], "len"), "len");
    k.modified = u64_of(required(f[3], "modified"), "modified");
    return k;
}

Catalog catalog_from(const json& j) {
    // Gives the positions in `f`. The first ten must follow entry_lists, because the loop below
    // pairs them by index; "options" comes last and is read apart, as its items have another type.
    static constexpr std::array kNames = {"encoders", "decoders", "filters",  "muxers",    "demuxers", "bsfs",
                                          "hwaccels", "pix_fmts", "protocols", "buildconf", "options"};
    auto f = fields(j, {kNames[0], kNames[1], kNames[2], kNames[3], kNames[4], kNames[5], kNames[6], kNames[7],
                        kNames[8], kNames[9], kNames[10]});
    Catalog c;
    std::size_t i = 0;
    for (auto [name, list] : entry_lists(c)) {
        *list = list_of<Entry>(f[i], name, entry_from);
        ++i;
    }
    c.options = list_of<CliOption>(f[10], "options", option_from);
    return c;
}

// ---- Building -------------------------------------------------------------------------

std::optional<std::vector<CliOption>> read_options(const fs::path& ffmpeg) {
    auto cmd = process::command(ffmpeg);
    cmd.arg("-hide_banner", "-h", "full");
    auto run = process::run_command_watching(std::move(cmd), kListingDeadline);
    if (!run) {
        log::warn(kTarget, "ffmpeg -h full: {}", run.error().message());
        return std::nullopt;
    }
    if (!run->success) {
        log::warn(kTarget, "ffmpeg -h full answered with a failure");
        return std::nullopt;
    }
    auto options = parse_options(run->text);
    // An empty list counts as a failed read: read_cache refuses a catalogue without options, so
    // storing one would only lead to another build.
    if (options.empty()) {
        log::warn(kTarget, "ffmpeg -h full listed no option");
        return std::nullopt;
    }
    return options;
}

std::optional<Catalog> read_cache(const fs::path& file, const Key& key) {
    auto bytes = file_bytes::read_whole(file, kMaxCacheBytes);
    if (!bytes) return std::nullopt;
    auto cached = from_json_text(*bytes);
    if (!cached) return std::nullopt;
    const Key& k = cached->key;
    // from_json_text checks form only, so this is where a file of another layout or a changed
    // executable is turned away. One differing part is enough.
    if (k.layout != kLayout || k.path != key.path || k.len != key.len || k.modified != key.modified ||
        cached->catalog.options.empty())
        return std::nullopt;
    return std::move(cached->catalog);
}

void store(const fs::path& dir, const Key& key, const Catalog& catalog) {
    std::string text;
    // The text is complete before the disk is touched, so a failure here leaves an earlier cache
    // file as it was. Each failure in this function is logged and dropped, because load can still
    // return the catalogue from memory.
    try {
        text = to_json_text({key, catalog});
    } catch (const std::exception& e) {
        log::warn(kTarget, "catalog not serialised: {}", e.what());
        return;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        log::warn(kTarget, "catalog folder {}: {}", dir.string(), ec.message());
        return;
    }
    // A fresh, exclusively created temporary file renamed over the target: nothing another
    // user planted under a known name is ever written through.
    if (auto w = settings::write_atomic(dir / kCacheFile, text); !w)
        log::warn(kTarget, "catalog not stored: {}", w.error().message());
}

}  // namespace

bool Catalog::has_filter(std::string_view name) const {
    return std::any_of(filters.begin(), filters.end(), [&](const Entry& e) { return e.name == name; });
}

std::optional<bool> Catalog::option_arity(std::string_view name) const {
    for (const auto& o : options)
        if (o.name == name) return o.takes_value;
    // Reached only when no option has this exact name, so a listed "-no..." option is answered by
    // its own entry.
    if (name.size() >= 3 && name.starts_with("-no")) {
        const auto rest = name.substr(3);
        // For "-nostats", `rest` is "stats" and the match is the main flag "-stats", whose 6
        // characters equal 8 - 2. As `name` has at least 3 characters, the size test also demands
        // a non-empty o.name, and so must stay ahead of front().
        for (const auto& o : options)
            if (o.main && !o.takes_value && o.name.size() == name.size() - 2 && o.name.front() == '-' &&
                std::string_view(o.name).substr(1) == rest)
                return false;
    }
    return std::nullopt;
}

std::string to_json_text(const Cached& cached) {
    ordered_json key = ordered_json::object();
    key["layout"] = cached.key.layout;
    key["path"] = cached.key.path;
    key["len"] = cached.key.len;
    key["modified"] = cached.key.modified;
    ordered_json cat = ordered_json::object();
    for (auto [name, list] : entry_lists(cached.catalog)) {
        ordered_json arr = ordered_json::array();
        for (const auto& e : *list) arr.push_back(entry_json(e));
        cat[name] = std::move(arr);
    }
    ordered_json opts = ordered_json::array();
    for (const auto& o : cached.catalog.options) opts.push_back(option_json(o));
    cat["options"] = std::move(opts);
    ordered_json root = ordered_json::object();
    root["key"] = std::move(key);
    root["catalog"] = std::move(cat);
    return json_strict::dump(root);
}

Result<Cached, std::string> from_json_text(std::string_view text) {
    auto parsed = json_strict::parse(text);
    if (!parsed) return err(parsed.error().message());
    try {
        auto f = fields(*parsed, {"key", "catalog"});
        Cached c;
        c.key = key_from(required(f[0], "key"));
        c.catalog = catalog_from(required(f[1], "catalog"));
        return c;
    } catch (const Bad& b) {
        return err(b.why);
    }
}

std::optional<Key> key_of(const fs::path& ffmpeg) {
    struct stat st {};
    // stat follows symbolic links, so size and time describe the target, just as the canonical
    // path below does.
    if (::stat(ffmpeg.c_str(), &st) != 0) return std::nullopt;
    // A time before 1970 would become a huge number in the unsigned cast.
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    const auto secs = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const auto nanos = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    constexpr std::uint64_t kBillion = 1'000'000'000;
    // Divides instead of multiplying so that the test itself cannot overflow. It admits just those
    // values for which secs * kBillion + nanos fits in 64 bits, up to about 18.4 billion seconds.
    if (secs > (std::numeric_limits<std::uint64_t>::max() - nanos) / kBillion) return std::nullopt;
    Key k;
    std::error_code ec;
    const auto canonical = fs::canonical(ffmpeg, ec);
    k.path = utf8::lossy((ec ? ffmpeg : canonical).native());
    k.len = static_cast<std::uint64_t>(st.st_size);
    k.modified = secs * kBillion + nanos;
    return k;
}

std::vector<Entry> section(const fs::path& ffmpeg, std::string_view option, Parser parse) {
    auto cmd = process::command(ffmpeg);
    cmd.arg("-hide_banner", std::string(option));
    auto run = process::run_command_watching(std::move(cmd), kListingDeadline);
    if (!run) {
        log::warn(kTarget, "ffmpeg {}: {}", option, run.error().message());
        return {};
    }
    if (!run->success) {
        log::warn(kTarget, "ffmpeg {} answered with a failure", option);
        return {};
    }
    return parse(run->text);
}

Catalog load(const fs::path& ffmpeg, const std::optional<fs::path>& cache_dir) {
    // Taken before ffmpeg runs: if the executable is replaced during the build, the file is stored
    // under the old key and the next load rebuilds. Without a key the cache is neither read nor
    // written.
    const auto key = key_of(ffmpeg);
    if (key && cache_dir) {
        if (auto cached = read_cache(*cache_dir / kCacheFile, *key)) {
            log::debug(kTarget, "catalog of {} read from {}", ffmpeg.string(), cache_dir->string());
            return std::move(*cached);
        }
    }
    Catalog c;
    const auto options = read_options(ffmpeg);
    // Row i fills list i of entry_lists, so both tables must be changed together.
    static constexpr std::array<std::pair<const char*, Parser>, 10> kListings = {{
        {"-encoders", parse_encoders},
        {"-decoders", parse_decoders},
        {"-filters", parse_filters},
        {"-muxers", parse_muxers},
        {"-demuxers", parse_muxers},
        {"-bsfs", parse_bsfs},
        {"-hwaccels", parse_hwaccels},
        {"-pix_fmts", parse_pix_fmts},
        {"-protocols", parse_protocols},
        {"-buildconf", parse_buildconf},
    }};
    auto lists = entry_lists(c);
    for (std::size_t i = 0; i < kListings.size(); ++i)
        *lists[i].second = section(ffmpeg, kListings[i].first, kListings[i].second);
    // The listings are still returned, with an empty options list, but they stay out of the cache
    // so that the next load asks ffmpeg again.
    if (!options) {
        log::warn(kTarget, "catalog of {} not cached: -h full unread", ffmpeg.string());
        return c;
    }
    c.options = *options;
    if (key && cache_dir) store(*cache_dir, *key, c);
    return c;
}

}  // namespace cw::ffmpeg::catalog
