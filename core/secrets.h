// The API-key store: keys by provider id in the system keyring (Secret Service), or in
// the encrypted key file where no keyring service exists. Every operation may block on
// D-Bus or the disk: call it from a worker thread, never from the window's thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error_fmt.h"
#include "core/result.h"
#include "core/secret_text.h"

typedef struct _GError GError;

namespace cw::secrets {

using secret_text::ApiKey;

struct SecretError {
    enum class Kind { Unreachable, Locked, Refused, NoProvider, FileUnusable, Damaged };
    Kind kind = Kind::NoProvider;
    // Unreachable, Locked: the keyring's own text (kept, never displayed).
    // Refused, FileUnusable: the reason shown in the message.
    std::string detail;

    static SecretError unreachable(std::string d) { return {Kind::Unreachable, std::move(d)}; }
    static SecretError locked(std::string d) { return {Kind::Locked, std::move(d)}; }
    static SecretError refused(std::string reason) { return {Kind::Refused, std::move(reason)}; }
    static SecretError no_provider() { return {Kind::NoProvider, {}}; }
    static SecretError file_unusable(std::string reason) { return {Kind::FileUnusable, std::move(reason)}; }
    static SecretError damaged() { return {Kind::Damaged, {}}; }

    std::string message() const;
};

// The Refused reasons.
inline constexpr const char* kNoSuchEntry = "no such entry";
inline constexpr const char* kNotUtf8 = "the stored key is not UTF-8 text";
inline constexpr const char* kTooLong = "a name or the key is too long for this keyring";
inline constexpr const char* kInvalidName = "an invalid entry name";
inline constexpr const char* kSeveralEntries = "several entries match";

using GetResult = Result<std::optional<ApiKey>, SecretError>;
using DoneResult = Result<void, SecretError>;

// One key store; usable from several threads at once. The provider id is already trimmed.
class Vault {
public:
    virtual ~Vault() = default;
    virtual GetResult get(std::string_view provider) = 0;
    virtual DoneResult set(std::string_view provider, const ApiKey& key) = 0;
    virtual DoneResult delete_(std::string_view provider) = 0;
};

// Entries of the Secret Service with the attributes service = "Clipwright" and
// username = the provider id. Holds no state.
class KeyringVault final : public Vault {
public:
    GetResult get(std::string_view provider) override;
    DoneResult set(std::string_view provider, const ApiKey& key) override;
    DoneResult delete_(std::string_view provider) override;
};

inline constexpr const char* kService = "Clipwright";

// Where a keyring failure happened: reaching the session bus, or a call on the service.
enum class KeyringStep { Connect, Call };

// Maps a failure of the keyring service. Not reaching the session bus at all (no bus,
// autolaunch refused) means no keyring service exists here: Unreachable.
SecretError keyring_error(const GError* e, KeyringStep step = KeyringStep::Call);

class SecretStore {
public:
    enum class Choice : unsigned char { Unknown, Keyring, Fallback };

    // The keyring, with "keys.v2.dat" in the data folder as fallback (none when the data
    // folder cannot be resolved). Touches neither the keyring nor the file.
    static SecretStore system();
    // The keyring, with the given key file as fallback (or none).
    explicit SecretStore(std::optional<std::filesystem::path> key_file);
    SecretStore(SecretStore&&) noexcept;
    SecretStore& operator=(SecretStore&&) noexcept;
    ~SecretStore();

    GetResult get(std::string_view provider);
    DoneResult set(std::string_view provider, const ApiKey& key);
    DoneResult delete_(std::string_view provider);

    Choice choice() const;
    bool has_fallback() const { return fallback_ != nullptr; }

private:
    struct Decision {
        std::mutex mutex;
        Choice choice = Choice::Unknown;
        std::atomic<Choice> copy{Choice::Unknown};
    };
    template <class R, class Op>
    R run(std::string_view provider, Op op);

    std::unique_ptr<Vault> primary_;
    std::unique_ptr<Vault> fallback_;
    std::unique_ptr<Decision> decision_;
};

}  // namespace cw::secrets

