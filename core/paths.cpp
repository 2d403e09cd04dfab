/*
 * Works out per-user folders from an Environment, with overloads that take a fresh snapshot of the
 * running process. Each variable passes through absolute, which treats empty and relative values
 * as unset, and the folder functions then try their fallbacks in order. The result is empty when
 * no usable base is left. Only videos_dir reads a file; nothing here creates folders.
 */
#include "core/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/utf8.h"

namespace cw::paths {
namespace {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Accepts "C:\x", "c:/x" and anything starting with two backslashes; "C:" and "C:x" are refused
// because they depend on a current directory.
bool is_drive_absolute(const std::string& v) {
    if (v.size() >= 3 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) && v[1] == ':' &&
        (v[2] == '\\' || v[2] == '/'))
        return true;
    return v.size() >= 2 && v[0] == '\\' && v[1] == '\\';
}

std::string trim_ascii(std::string_view s) {
    return std::string(utf8::trim(s));
}

}  // namespace

Environment Environment::from_system() {
    Environment e;
    e.home = env_var("HOME");
    // Only an unset HOME leads here. A HOME that is set but empty is kept, and absolute later
    // rejects it, so there is then no home.
    if (!e.home) e.home = env_var("USERPROFILE");
    e.xdg_config_home = env_var("XDG_CONFIG_HOME");
    e.xdg_data_home = env_var("XDG_DATA_HOME");
    e.appdata = env_var("APPDATA");
    e.local_appdata = env_var("LOCALAPPDATA");
    e.system = SystemKind::Linux;
    return e;
}

// "/a//./b/" gives "/", "a", "b", while "./a" gives ".", "a". The root needs its own entry, or
// "/a" and "a" would compare equal.
std::vector<std::string> components(const fs::path& p) {
    const std::string& s = p.native();
    std::vector<std::string> out;
    if (!s.empty() && s[0] == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '/') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != '/') ++j;
        if (j > i) {
            std::string part = s.substr(i, j - i);
            // A leading "." of a relative path is a component; inner ones are not.
            if (part != "." || (out.empty() && i == 0)) out.push_back(std::move(part));
        }
        i = j;
    }
    return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// A leading slash counts as absolute on every system, a drive or double-backslash form on Windows
// alone.
std::optional<fs::path> absolute(SystemKind system, const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    if ((*value)[0] == '/') return fs::path(*value);
    if (system == SystemKind::Windows && is_drive_absolute(*value)) return fs::path(*value);
    return std::nullopt;
}

std::optional<fs::path> home_dir(const Environment& env) { return absolute(env.system, env.home); }

// XDG_CONFIG_HOME is honoured on any system here, which is why legacy_dir_candidates can get a
// second folder on macOS.
std::optional<fs::path> dotnet_config(const Environment& env) {
    if (auto x = absolute(env.system, env.xdg_config_home)) return x;
    if (auto h = home_dir(env)) return *h / ".config";
    return std::nullopt;
}

std::optional<fs::path> config_root(const Environment& env) {
    switch (env.system) {
        case SystemKind::Linux: return dotnet_config(env);
        case SystemKind::Windows: return absolute(env.system, env.appdata);
        case SystemKind::MacOs:
            if (auto h = home_dir(env)) return *h / "Library" / "Application Support";
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<fs::path> config_dir(const Environment& env) {
    if (auto r = config_root(env)) return *r / kProductFolder;
    return std::nullopt;
}

std::optional<fs::path> data_dir(const Environment& env) {
    switch (env.system) {
        case SystemKind::Linux:
            if (auto x = absolute(env.system, env.xdg_data_home)) return *x / kProductFolder;
            if (auto h = home_dir(env)) return *h / ".local" / "share" / kProductFolder;
            return std::nullopt;
        case SystemKind::Windows:
            if (auto l = absolute(env.system, env.local_appdata)) return *l / kProductFolder;
            return std::nullopt;
        case SystemKind::MacOs:
            if (auto h = home_dir(env)) return *h / "Library" / "Application Support" / kProductFolder;
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<fs::path> legacy_dir_candidates(const Environment& env) {
    std::vector<fs::path> out;
    auto root = config_root(env);
    if (root) out.push_back(*root / kLegacyFolder);
    if (env.system == SystemKind::MacOs) {
        if (auto d = dotnet_config(env)) {
            fs::path p = *d / kLegacyFolder;
            // The two coincide when XDG_CONFIG_HOME names the Application Support folder; the test
            // keeps the list free of duplicates. Without a home the list is still empty, so
            // front() must not be reached.
            if (out.empty() || !same_components(out.front(), p)) out.push_back(p);
        }
    }
    return out;
}

std::optional<fs::path> videos_dir(const Environment& env) {
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    fs::path fallback = *home / (env.system == SystemKind::MacOs ? "Movies" : "Videos");
    // Only Linux has user-dirs.dirs to consult. From here on a missing file, invalid UTF-8 or an
    // unusable entry all end in the fallback.
    if (env.system != SystemKind::Linux) return fallback;
    auto conf = dotnet_config(env);
    if (!conf) return fallback;
    std::ifstream in(*conf / "user-dirs.dirs", std::ios::binary);
    if (!in) return fallback;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (!utf8::is_valid(text)) return fallback;

    std::vector<std::string_view> lines;
    std::string_view all(text);
    while (!all.empty()) {
        auto nl = all.find('\n');
        lines.push_back(all.substr(0, nl));
        // The last line may lack its LF; without this break, nl + 1 would wrap to 0 and the loop
        // would not end.
        if (nl == std::string_view::npos) break;
        all.remove_prefix(nl + 1);
    }
    const std::string_view key = "XDG_VIDEOS_DIR=";
    // Walks from the end so that the last assignment in the file wins. That one entry decides: if
    // its value is unusable, earlier ones are not tried.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = trim_ascii(*it);
        if (line.rfind(key, 0) != 0) continue;
        std::string value = trim_ascii(std::string_view(line).substr(key.size()));
        std::size_t b = 0, e = value.size();
        while (b < e && value[b] == '"') ++b;
        while (e > b && value[e - 1] == '"') --e;
        value = value.substr(b, e - b);
        if (value.empty()) return fallback;
        // With home "/home/u", "$HOME/Clips" becomes "/home/u/Clips". The check at index 5, just
        // past "$HOME", refuses names that only begin alike, such as "$HOMEX".
        if (value.rfind("$HOME", 0) == 0) {
            if (value.size() > 5 && value[5] != '/') return fallback;
            value = home->native() + value.substr(5);
        }
        fs::path p(value);
        // An entry equal to the home folder itself, such as "$HOME/", does not count as a videos
        // folder and gives the fallback.
        if (value[0] == '/' && !same_components(p, *home)) return p;
        return fallback;
    }
    return fallback;
}

std::optional<fs::path> home_dir() { return home_dir(Environment::from_system()); }
std::optional<fs::path> config_dir() { return config_dir(Environment::from_system()); }
std::optional<fs::path> data_dir() { return data_dir(Environment::from_system()); }
std::vector<fs::path> legacy_dir_candidates() { return legacy_dir_candidates(Environment::from_system()); }
std::optional<fs::path> videos_dir() { return videos_dir(Environment::from_system()); }

}  // namespace cw::paths
