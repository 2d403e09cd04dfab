// The one-time import of the earlier edition's API keys ("OpenAiApiKey", ... in its
// "config.json") into the API-key store. Runs on the thread "legacy-keys", never on the
// window's thread: the store may block on D-Bus or derive the key file's keys.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/result.h"
#include "core/secrets.h"
#include "core/settings.h"

namespace cw::legacy_keys {

namespace fs = std::filesystem;

inline constexpr const char* kThreadName = "legacy-keys";
inline constexpr const char* kStoreUnreadable = "the key store cannot be read";
inline constexpr const char* kStoreRefused = "the key store refused a key";

struct Outcome {
    enum class Kind { AlreadyImported, NoLegacyFile, Imported, Failed };
    Kind kind = Kind::NoLegacyFile;
    // Imported: provider ids in the order of the key table.
    std::vector<std::string> stored;   // copied into the store
    std::vector<std::string> present;  // the store had a key already, which was kept
    std::vector<std::string> skipped;  // a value was found but could not be used
    std::string reason;                // Failed: kStoreUnreadable or kStoreRefused
};

// Turns a protected blob into its plain bytes, or fails (nothing).
using Unprotect = std::function<std::optional<std::string>(std::span<const unsigned char> blob)>;

// The platform's unprotect: the Windows data-protection interface does not exist here.
std::optional<std::string> system_unprotect(std::span<const unsigned char> blob);

// Copies the keys of a legacy file's bytes into the store: Imported or Failed.
Outcome import_keys(std::string_view bytes, secrets::SecretStore& store, const Unprotect& unprotect);

// Reads the first legacy "config.json" that exists and imports its keys; on Imported sets
// legacy_keys_imported (saved to settings_path when one is given).
Outcome first_run(settings::Settings& settings, const std::optional<fs::path>& settings_path,
                  const std::vector<fs::path>& legacy_folders, secrets::SecretStore& store);

// Strict standard base64 (padding required, no stray bits); nothing when malformed.
std::optional<std::string> decode_base64(std::string_view text);

// Runs first_run on a thread named "legacy-keys" with a store of its own (SecretStore::system),
// no settings path and a copy of the settings; sends the outcome, then waits for the window's
// repaint on `context` and calls it (a closed channel ends the wait without one).
// The system's error when the thread cannot start (the caller warns).
Result<std::jthread, IoError> start(settings::Settings settings, std::vector<fs::path> legacy_folders,
                                  Sender<Outcome> done, Receiver<std::function<void()>> context);

}  // namespace cw::legacy_keys
