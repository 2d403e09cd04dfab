// The one-time import of the earlier edition's settings ("config.json" with PascalCase keys
// in its own settings folder, `paths::legacy_dir_candidates`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.h"

namespace cw::legacy {

namespace fs = std::filesystem;

inline constexpr const char* kFileName = "config.json";
// The most the earlier edition's settings file may hold; far above any real one.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

// The parsed legacy file: the object it holds, or an empty object when the bytes are not
// JSON (a leading byte-order mark is skipped) or hold something else than an object.
using Document = nlohmann::json;
Document parse(std::string_view bytes);

// The value of the member whose name equals `key` ignoring ASCII case; of several such
// members the first in ascending byte order of the names wins ("Language" before "language").
std::optional<nlohmann::json> field(const Document& doc, std::string_view key);

// The provider id for an earlier edition's provider text: a number 0 to 4, or one of the
// catalogue ids that carry such a number (ASCII case ignored). Nothing otherwise.
std::optional<std::string> provider_from_text(std::string_view text);

// The trimmed text of `key` when it is non-empty and starts with "/".
std::optional<fs::path> absolute_folder(const Document& doc, std::string_view key);

// The first folder whose "config.json" is a regular file (links followed).
std::optional<fs::path> legacy_file(const std::vector<fs::path>& folders);

// The file's bytes; nothing (a warning unless it does not exist) when it cannot be read.
std::optional<std::string> read_legacy(const fs::path& path);

// The mapping applied to the defaults, then legacy_imported, then validate.
settings::Settings import(std::string_view bytes);

// What an import takes from elsewhere than the legacy file.
struct Kept {
    std::vector<settings::Preset> presets;
    bool onboarding_seen = false;
    bool legacy_keys_imported = false;
};

// import, folders that do not exist cleared, the kept values, validate, then a save to
// `settings_path` (a failed save is logged; the settings are returned all the same).
settings::Settings import_into(std::string_view bytes, const fs::path& settings_path, Kept kept);

// At start-up: imports when nothing exists at `settings_path` and a legacy file reads.
std::optional<settings::Settings> first_run(const fs::path& settings_path, const std::vector<fs::path>& folders);

// On request: imports again, keeping the current file's presets and flags.
std::optional<settings::Settings> reimport(const fs::path& legacy_path, const fs::path& settings_path);

}  // namespace cw::legacy
