// The user's persisted preferences, the settings file "config.v2.json", and the two file
// operations every owned JSON file goes through: atomic replacement and setting aside.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::settings {

namespace fs = std::filesystem;

inline constexpr const char* kFileName = "config.v2.json";
// The most a settings file may hold; far above any real one (a few kilobytes).
inline constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

struct Preset {
    std::string name;
    std::string command;  // the FFmpeg command line the preset stands for

    // The name trimmed of white space when it has 1 to 40 characters and no control
    // character (below U+0020, U+007F to U+009F) nor U+2028/U+2029.
    static std::optional<std::string> valid_name(std::string_view name);

    bool operator==(const Preset&) const = default;
};

struct LastVideo {
    fs::path path;
    std::uint64_t position_ms = 0;

    bool operator==(const LastVideo&) const = default;
};

struct Settings;

struct LoadOrigin {
    enum class Kind {
        Missing,       // no file: defaults
        Read,          // parsed and validated
        KeptAside,     // unusable, moved to `kept_as`: defaults
        NotKeptAside,  // unusable and could not be moved: defaults, save nothing this run
    };
    Kind kind = Kind::Missing;
    fs::path kept_as;

    bool operator==(const LoadOrigin&) const = default;
};

struct Loaded;

// Field order is the key order of the file.
struct Settings {
    std::string language = "en";
    std::string theme = "auto";
    std::string active_provider = "openai";
    std::map<std::string, std::string> provider_models;  // provider id -> model id
    std::optional<fs::path> last_browsed_path;
    std::uint8_t volume = 80;
    std::string whisper_model_name = "ggml-base.bin";
    std::string ollama_base_url = "http://localhost:11434";
    // The server of the custom OpenAI-compatible entry; absent: the entry's own default.
    std::optional<std::string> custom_base_url;
    std::optional<fs::path> ffmpeg_folder;
    std::optional<fs::path> whisper_folder;
    std::optional<std::string> transcribe_language;        // absent: automatic detection
    std::optional<std::string> cloud_transcribe_provider;  // the consented cloud service
    std::uint8_t max_ffmpeg_retries = 3;
    bool legacy_imported = false;
    bool legacy_keys_imported = false;
    bool onboarding_seen = false;
    std::optional<std::string> update_dismissed_version;
    std::optional<std::string> update_last_checked;  // local date "%Y-%m-%d"
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;       // logical points
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position;     // logical points
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position_px;  // physical pixels
    bool reopen_last_video = true;
    std::optional<LastVideo> last_video;
    std::vector<Preset> presets;  // in the user's order

    // The defaults (`default` is a C++ keyword).
    static Settings defaults() { return Settings{}; }
    // A deep copy; nothing is shared between copies.
    Settings clone() const { return *this; }

    // Reads the settings file once per run; never writes it (only sets it aside).
    static Loaded load(const fs::path& path);
    // Serialises (pretty-printed, fixed key order) and writes through write_atomic.
    Result<void, IoError> save(const fs::path& path) const;
    // Repairs out-of-range values in place.
    void validate();
    // Stores or replaces a preset; false when nothing was stored.
    bool set_preset(std::string_view name, std::string_view command);

    bool operator==(const Settings&) const = default;
};

struct Loaded {
    Settings settings;
    LoadOrigin origin;
};

// The file's bytes as `save` writes them (non-UTF-8 paths left out, see save).
std::string serialise(const Settings& s);

// The reader's outcome for a file's bytes: settings (not yet validated) or the reason.
Result<Settings, std::string> parse(std::string_view bytes);

// Shared by every write_atomic call of the process; one per call.
inline std::atomic<std::uint64_t> TEMPORARY_COUNTER{0};

// The system calls of a replacement that can fail once the bytes are written; tests put
// failing ones in their place.
struct WriteSteps {
    int (*sync)(int fd) = ::fsync;
    int (*close)(int fd) = ::close;
    int (*rename)(const char* from, const char* to) = ::rename;
    int (*sync_folder)(int fd) = ::fsync;
};

struct WriteOptions {
    mode_t mode = 0666;  // of the new file, before the umask
    std::atomic<std::uint64_t>* counter = &TEMPORARY_COUNTER;  // numbers the temporary names
    WriteSteps steps{};
};

// Replaces `target` with exactly `bytes`, durably: an exclusive temporary file in the same
// folder is written, synced to disk and closed (each checked), renamed over the target, and
// the folder is synced so that the rename itself survives a power cut. A failure of any step
// is the write's failure, logged with the step: the target is then as it was (the folder's
// sync fails only after the rename, with the new content in place but not known to be on
// disk), and no temporary remains.
Result<void, IoError> write_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options = {});

// Removes what write_atomic calls for `target` left behind when their process was killed:
// the files "<name>.<pid>.<n>.tmp" in its folder (that exact form) whose process has ended,
// regular files of this user only, examined without following links. The number removed.
std::size_t remove_dead_temporaries(const fs::path& target);

// Moves an unusable file to "<name>.corrupt-<local time>[-n]" in its folder, never
// replacing anything. The new path, or nothing when it stayed where it was.
std::optional<fs::path> kept_aside(const fs::path& path);

}  // namespace cw::settings
