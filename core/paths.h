// Per-user folders, computed afresh from a snapshot of the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cw::paths {

namespace fs = std::filesystem;

enum class SystemKind { Windows, MacOs, Linux };

inline constexpr const char* kProductFolder = "Clipwright";
inline constexpr const char* kLegacyFolder = "Wrightclip";

struct Environment {
    std::optional<std::string> home;  // HOME, else USERPROFILE (raw bytes)
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> appdata;
    std::optional<std::string> local_appdata;
    SystemKind system = SystemKind::Linux;

    static Environment from_system();
};

std::optional<fs::path> absolute(SystemKind system, const std::optional<std::string>& value);

std::optional<fs::path> home_dir(const Environment& env);
std::optional<fs::path> dotnet_config(const Environment& env);
std::optional<fs::path> config_root(const Environment& env);
std::optional<fs::path> config_dir(const Environment& env);
std::optional<fs::path> data_dir(const Environment& env);
std::vector<fs::path> legacy_dir_candidates(const Environment& env);
std::optional<fs::path> videos_dir(const Environment& env);

// The same questions for the running process.
std::optional<fs::path> home_dir();
std::optional<fs::path> config_dir();
std::optional<fs::path> data_dir();
std::vector<fs::path> legacy_dir_candidates();
std::optional<fs::path> videos_dir();

// Equality by components: repeated separators, a trailing separator and "." components
// in the middle do not matter ("/a//b/", "/a/./b" and "/a/b" are one path). ".." is kept.
bool same_components(const fs::path& a, const fs::path& b);
// The components that comparison sees: "/" for the root, no empty ones, "." only at the
// start of a relative path, ".." kept.
std::vector<std::string> components(const fs::path& p);

}  // namespace cw::paths
