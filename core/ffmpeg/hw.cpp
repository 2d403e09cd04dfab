/*
 * Finds out which hardware video encoders really work by having ffmpeg encode a tiny clip with
 * each, and remembers the outcome per ffmpeg binary. A probe claims its binary in one shared list,
 * tests what has not been tried, merges the results into a shared cache and then gives up the
 * claim. Each shared list has its own mutex, held only for short lookups and changes and not while
 * a test runs. The remaining queries read the cache and start no process.
 */
#include "core/ffmpeg/hw.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/ffmpeg/allow/codecs.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"

namespace cw::ffmpeg::hw {

namespace fs = std::filesystem;

constinit Cache CACHE;
constinit InFlightList IN_FLIGHT;

namespace {

constexpr const char* kTarget = "clipwright_core::ffmpeg::hw";

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

void append_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const auto& n : from)
        if (!contains(into, n)) into.push_back(n);
}

// A run that could not be carried out counts as a failed test, just like one without success; only
// the former is logged.
bool test_encoder(const fs::path& ffmpeg, std::string_view encoder) {
    auto cmd = process::command(ffmpeg);
    cmd.arg_list(test_arguments(encoder));
    auto run = process::run_command_watching(std::move(cmd), kTestLimit);
    if (!run) {
        log::debug(kTarget, "hardware probe of {} on {}: {}", encoder, ffmpeg.string(), run.error().message());
        return false;
    }
    return run->success;
}

}  // namespace

// Size and modification time are part of the identity, so a binary replaced at the same path no
// longer matches its old results when either differs.
bool Key::operator==(const Key& o) const {
    return len == o.len && modified == o.modified && paths::same_components(path, o.path);
}

// Gives up the claim on every way out of the probe, exceptions included. Only the caller that
// added the key may hold this object, or another probe's claim would be erased.
InFlight::~InFlight() {
    std::lock_guard lk(IN_FLIGHT.mu);
    std::erase(IN_FLIGHT.keys, key_);
}

std::optional<Key> key_of(const fs::path& ffmpeg) {
    struct stat st {};
    if (::stat(ffmpeg.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    const auto secs = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const auto nanos = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    constexpr std::uint64_t kBillion = 1'000'000'000;
    // Checks that seconds times a billion plus nanoseconds fits in 64 bits, arranged so that the
    // check itself cannot overflow. A time of 2 s and 5 ns becomes 2000000005.
    if (secs > (std::numeric_limits<std::uint64_t>::max() - nanos) / kBillion) return std::nullopt;
    std::error_code ec;
    // Resolving links lets a link and its target share one key; if that fails, the path is used as
    // given.
    auto canonical = fs::canonical(ffmpeg, ec);
    return Key{ec ? ffmpeg : canonical, static_cast<std::uint64_t>(st.st_size), secs * kBillion + nanos};
}

// Returns a copy, which stays valid once the lock is released. No value means nothing was
// recorded, unlike an entry with empty lists.
std::optional<Attempts> cached(const Key& key) {
    std::lock_guard lk(CACHE.mu);
    for (const auto& [k, a] : CACHE.entries)
        if (k == key) return a;
    return std::nullopt;
}

// Merges and never removes, and creates the entry even when there is nothing to add.
void insert(const Key& key, const Attempts& attempts) {
    std::lock_guard lk(CACHE.mu);
    auto it = std::find_if(CACHE.entries.begin(), CACHE.entries.end(), [&](const auto& e) { return e.first == key; });
    if (it == CACHE.entries.end()) it = CACHE.entries.insert(CACHE.entries.end(), {key, Attempts{}});
    append_missing(it->second.tried, attempts.tried);
    append_missing(it->second.working, attempts.working);
}

// The result follows the order of the codec table, not that of the catalogue.
std::vector<std::string> known(const Catalog& catalog) {
    std::vector<std::string> out;
    for (const auto& row : allow::codecs::table()) {
        if (row.kind != allow::codecs::Kind::Video || !row.hardware) continue;
        const bool listed = std::any_of(catalog.encoders.begin(), catalog.encoders.end(),
                                        [&](const catalog::Entry& e) { return e.name == row.name; });
        if (listed) out.emplace_back(row.name);
    }
    return out;
}

std::vector<std::string> untried(const Catalog& catalog, const std::optional<Attempts>& attempts) {
    auto out = known(catalog);
    if (attempts) std::erase_if(out, [&](const std::string& n) { return contains(attempts->tried, n); });
    return out;
}

// Filtering the known list, and not returning the working one, keeps the table's order and leaves
// out encoders this catalogue does not have.
std::vector<std::string> retained(const Catalog& catalog, const Attempts& attempts) {
    auto out = known(catalog);
    std::erase_if(out, [&](const std::string& n) { return !contains(attempts.working, n); });
    return out;
}

// Encodes one black frame and discards the output. A listed encoder may still fail to open on this
// machine, which only a real encode shows.
std::vector<std::string> test_arguments(std::string_view encoder) {
    return {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=256x256:d=0.1",
            "-frames:v", "1", "-c:v", std::string(encoder), "-f", "null", "-"};
}

std::vector<std::string> probe_hw_encoders(const fs::path& ffmpeg, const Catalog& catalog) {
    const auto key = key_of(ffmpeg);
    if (!key) {
        log::warn(kTarget, "hardware encoders of {} not probed: the binary cannot be read", ffmpeg.string());
        return {};
    }
    bool running_elsewhere = false;
    {
        // Looking and claiming happen under one lock; otherwise two callers could both find the
        // key absent and test the same binary at once.
        std::lock_guard lk(IN_FLIGHT.mu);
        running_elsewhere = std::find(IN_FLIGHT.keys.begin(), IN_FLIGHT.keys.end(), *key) != IN_FLIGHT.keys.end();
        if (!running_elsewhere) IN_FLIGHT.keys.push_back(*key);
    }
    if (running_elsewhere) {
        log::debug(kTarget, "hardware probe of {} already running: nothing started", ffmpeg.string());
        // The running probe stores its results only at its end, so these come from earlier probes.
        auto sofar = cached(*key);
        return sofar ? retained(catalog, *sofar) : std::vector<std::string>{};
    }
    InFlight guard(*key);

    // Read after the claim: a previous probe stores its results before giving up its own, so they
    // are visible here.
    const auto before = cached(*key);
    const auto todo = untried(catalog, before);
    if (todo.empty()) {
        if (!before) {
            // Records that there was nothing to test, so that later cache queries return an empty
            // list and not "unknown".
            insert(*key, {});
            return {};
        }
        log::debug(kTarget, "hardware encoders of {} read from the cache", ffmpeg.string());
        return retained(catalog, *before);
    }

    Attempts attempts = before.value_or(Attempts{});
    const auto deadline = std::chrono::steady_clock::now() + kTotalLimit;
    bool ran = false;
    for (const auto& name : todo) {
        // A test starts only if its full time limit still fits before the deadline. Encoders not
        // reached stay untried, and a later probe goes on with them.
        if (deadline - std::chrono::steady_clock::now() < kTestLimit) {
            log::debug(kTarget, "hardware probes of {} stopped at the total deadline", ffmpeg.string());
            break;
        }
        // Noted whatever the outcome, so an encoder that fails is not tested again for this key.
        attempts.tried.push_back(name);
        ran = true;
        if (test_encoder(ffmpeg, name)) attempts.working.push_back(name);
    }
    if (ran) insert(*key, attempts);
    return retained(catalog, attempts);
}

// No value means the binary has no cache entry; an empty list means it has one, but none of its
// working encoders is known to this catalogue.
std::optional<std::vector<std::string>> cached_hw_encoders_of(const Key& key, const Catalog& catalog) {
    auto a = cached(key);
    if (!a) return std::nullopt;
    return retained(catalog, *a);
}

std::optional<std::vector<std::string>> cached_hw_encoders(const fs::path& ffmpeg, const Catalog& catalog) {
    auto key = key_of(ffmpeg);
    if (!key) return std::nullopt;
    return cached_hw_encoders_of(*key, catalog);
}

// A failed encoder counts as tried and does not keep the probe pending. A binary without a key
// gives false, since a probe of it would return at once.
bool hw_probe_pending(const fs::path& ffmpeg, const Catalog& catalog) {
    auto key = key_of(ffmpeg);
    if (!key || catalog.encoders.empty()) return false;
    return !untried(catalog, cached(*key)).empty();
}

}  // namespace cw::ffmpeg::hw
