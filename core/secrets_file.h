// The fallback vault: "keys.v2.dat", the provider-to-key table as JSON, encrypted with
// AES-256-CTR and authenticated with HMAC-SHA-256, under keys derived from the machine id.
//
// File layout: version (1 byte, 2) | nonce (16) | encrypted JSON (n) | tag (32) over all
// bytes before it. The keys derive from public inputs (the machine id and the texts
// below), so the file's owner and mode are its real protection: a file that belongs to
// another user, or that group or others may read, is refused.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secrets.h"

namespace cw::secrets_file {

namespace fs = std::filesystem;
using secrets::ApiKey;
using secrets::SecretError;

inline constexpr unsigned char kVersion = 2;
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kTagBytes = 32;
inline constexpr std::size_t kMinFileBytes = 1 + kNonceBytes + kTagBytes;  // 49
inline constexpr std::size_t kMaxFileBytes = 65536;
// A machine id is 32 characters; a file this long is not one.
inline constexpr std::size_t kMaxMachineIdBytes = 4096;

// The fixed inputs of key derivation. A file is readable only by builds that use the
// same values; they are not secret.
struct Derivation {
    std::string_view salt;
    std::string_view encryption_label;
    std::string_view authentication_label;
    unsigned iterations = 0;
};
inline constexpr Derivation kDerivation{
    "Clipwright keys.v2.dat machine-id salt, v2",
    "Clipwright keys.v2.dat encryption key v2",
    "Clipwright keys.v2.dat authentication key v2",
    200000,
};
static_assert(kDerivation.salt.size() == 42 && kDerivation.encryption_label.size() == 40 &&
              kDerivation.authentication_label.size() == 44);

inline const std::vector<fs::path>& default_machine_id_candidates() {
    static const std::vector<fs::path> c{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return c;
}

// The encryption key and the authentication key; zeroed when dropped.
struct Keys {
    std::array<unsigned char, 32> encryption{};
    std::array<unsigned char, 32> authentication{};
    Keys() = default;
    Keys(const Keys&) = default;
    Keys& operator=(const Keys&) = default;
    ~Keys();
};

// The decrypted table, ordered by provider id; every key is zeroed when dropped.
struct Table {
    std::map<std::string, std::string> entries;

    Table() = default;
    Table(Table&&) noexcept = default;
    Table& operator=(Table&& other) noexcept;  // the replaced keys are zeroed
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();

    std::optional<ApiKey> take(std::string_view provider);
    // Inserts or replaces; a replaced key is zeroed.
    void put(std::string_view provider, const ApiKey& key);
};

// Held during each read-change-write of the key file, by every store of the process.
extern std::mutex FILE_LOCK;
extern std::atomic<std::uint64_t> TEMPORARY_COUNTER;
extern std::atomic<bool> NO_MACHINE_ID_LOGGED;
extern std::atomic<bool> SET_ASIDE_LOGGED;

// The machine id of the first usable candidate: 32 hexadecimal digits after trimming, lower-cased.
std::optional<std::string> read_machine_id(const std::vector<fs::path>& candidates);
// Both keys from a machine id (32 lower-case hexadecimal digits).
Keys derive_keys(std::string_view machine_id, const Derivation& d = kDerivation);
// PBKDF2-HMAC-SHA-256 (OpenSSL EVP_KDF).
bool pbkdf2_sha256(std::span<const unsigned char> password, std::span<const unsigned char> salt, unsigned iterations,
                   std::span<unsigned char> out);

// AES-256-CTR with the encryption key; the nonce is the 128-bit big-endian counter of block 0.
void apply_keystream(const Keys& keys, const std::array<unsigned char, kNonceBytes>& nonce, std::span<unsigned char> data);
// HMAC-SHA-256 under the authentication key of the bytes followed by 00 00 00 01.
std::array<unsigned char, kTagBytes> tag_of(const Keys& keys, std::span<const unsigned char> bytes);

// The compact JSON form of the table and its reader (strings only, no copies left behind).
std::string serialise(const Table& table);
std::optional<Table> parse_table(std::string_view text);

// Removes set-aside copies of the file beyond the two newest, never `keep`.
void purge_set_aside(const fs::path& file, const fs::path& keep);
// Moves an unreadable file aside under "<name>.unreadable-<secs>[-n]"; the copy's path.
Result<fs::path, SecretError> set_aside(const fs::path& file);

class EncryptedFile final : public secrets::Vault {
public:
    explicit EncryptedFile(fs::path file, std::vector<fs::path> machine_id_candidates = default_machine_id_candidates(),
                           Derivation derivation = kDerivation);

    // Derived on the first call, then kept; null when no valid machine id exists.
    const Keys* keys();
    const fs::path& path() const { return file_; }

    static Result<Table, SecretError> load(const fs::path& file, const Keys& keys);
    static Result<void, SecretError> save(const fs::path& file, const Keys& keys, const Table& table);

    secrets::GetResult get(std::string_view provider) override;
    secrets::DoneResult set(std::string_view provider, const ApiKey& key) override;
    secrets::DoneResult delete_(std::string_view provider) override;

private:
    fs::path file_;
    std::vector<fs::path> candidates_;
    Derivation derivation_;
    std::once_flag derive_once_;
    std::optional<Keys> keys_;
};

}  // namespace cw::secrets_file
