// Which hardware video encoders really work: one tiny test encode per candidate, once per
// ffmpeg executable, remembered in memory until the program ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ffmpeg/catalog.h"

namespace cw::ffmpeg::hw {

struct Key {
    std::filesystem::path path;  // canonical, or as given when it cannot be made so
    std::uint64_t len = 0;
    std::uint64_t modified = 0;  // nanoseconds since the Unix epoch
    // Size, time and path compared component by component.
    bool operator==(const Key& o) const;
};

struct Attempts {
    std::vector<std::string> tried;
    std::vector<std::string> working;
};

struct Cache {
    std::mutex mu;
    std::vector<std::pair<Key, Attempts>> entries;
};
struct InFlightList {
    std::mutex mu;
    std::vector<Key> keys;
};

// Process-wide; the two locks are never held together, and never during a test.
extern constinit Cache CACHE;
extern constinit InFlightList IN_FLIGHT;

// Removes every equal key from IN_FLIGHT when it goes.
class InFlight {
public:
    explicit InFlight(Key k) : key_(std::move(k)) {}
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

private:
    Key key_;
};

inline constexpr auto kTestLimit = std::chrono::milliseconds(1500);
inline constexpr auto kTotalLimit = std::chrono::milliseconds(4800);

std::optional<Key> key_of(const std::filesystem::path& ffmpeg);
std::optional<Attempts> cached(const Key& key);
void insert(const Key& key, const Attempts& attempts);

// Candidates in allow-list order, limited to the encoders the catalogue lists.
std::vector<std::string> known(const Catalog& catalog);
std::vector<std::string> untried(const Catalog& catalog, const std::optional<Attempts>& attempts);
std::vector<std::string> retained(const Catalog& catalog, const Attempts& attempts);

// The words after the ffmpeg program name for the test of one encoder.
std::vector<std::string> test_arguments(std::string_view encoder);

// Tests what is untested (bounded by the total limit) and returns the working encoders.
std::vector<std::string> probe_hw_encoders(const std::filesystem::path& ffmpeg, const Catalog& catalog);
std::optional<std::vector<std::string>> cached_hw_encoders(const std::filesystem::path& ffmpeg,
                                                           const Catalog& catalog);
std::optional<std::vector<std::string>> cached_hw_encoders_of(const Key& key, const Catalog& catalog);
bool hw_probe_pending(const std::filesystem::path& ffmpeg, const Catalog& catalog);

}  // namespace cw::ffmpeg::hw
