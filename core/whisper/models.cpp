#include "core/whisper/models.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_bytes.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::whisper::models {
namespace {

// The digests of the repository's files are not known to this build: a row without one
// never counts as installed and is never downloaded.

constexpr std::array<Model, 5> kTable{{
    {"tiny", "ggml-tiny.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin", "",
     77'691'713},
    {"base", "ggml-base.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", "",
     147'951'465},
    {"small", "ggml-small.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin", "",
     487'601'967},
    {"medium", "ggml-medium.bin", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin", "",
     1'533'763'059},
    {"large-v3", "ggml-large-v3.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin", "", 3'095'033'483},
}};

bool hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string record_text(const Model& m, const struct stat& st) {
    return std::string(m.sha256) + " " + std::to_string(static_cast<unsigned long long>(st.st_size)) + " " +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(st.st_mtim.tv_nsec)) + "\n";
}

fs::path record_path(const fs::path& file) { return fs::path(file.string() + ".verified"); }

}  // namespace

bool Model::is_valid() const {
    if (!hex64(sha256)) return false;
    if (file.size() < 10 || !file.starts_with("ggml-") || !file.ends_with(".bin")) return false;
    std::string_view mid = file.substr(5, file.size() - 9);
    return mid.find('/') == std::string_view::npos && mid.find('\\') == std::string_view::npos &&
           mid.find("..") == std::string_view::npos;
}

std::span<const Model> table() { return kTable; }

Result<const Model*, std::string> find(std::string_view name) {
    std::string_view t = utf8::trim(name);
    for (const Model& m : kTable)
        if (utf8::iequals_ascii(t, m.name) || utf8::iequals_ascii(t, m.file)) return &m;
    return err(std::string(name));
}

std::optional<fs::path> folder(const std::optional<fs::path>& configured, const std::optional<fs::path>& data_dir) {
    if (configured) return *configured;
    if (data_dir) return *data_dir / "whisper-models";
    return std::nullopt;
}

std::optional<fs::path> folder(const std::optional<fs::path>& configured) {
    return folder(configured, paths::data_dir());
}

Result<void, IoError> ensure_private(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(IoError::from_errno());
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return err(IoError::from_errno());
    if (!S_ISDIR(st.st_mode))
        return err(IoError::with_text(std::make_error_code(std::errc::not_a_directory),
                                      dir.string() + " is not a folder of its own"));
    if (st.st_uid != ::geteuid())
        return err(IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                      dir.string() + " belongs to another user"));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return err(IoError::from_errno());
    return {};
}

ModelState status_of(const Model& m, const fs::path& dir) {
    ModelState s{ModelState::Kind::Missing, &m, dir / fs::path(std::string(m.file))};
    if (!hex64(m.sha256)) return s;
    struct stat st {};
    if (::stat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != m.bytes)
        return s;
    auto rec = file_bytes::read_whole(record_path(s.path), 256);
    if (rec && *rec == record_text(m, st)) s.kind = ModelState::Kind::Installed;
    return s;
}

Result<ModelState, std::string> status(std::string_view name, const fs::path& dir) {
    auto m = find(name);
    if (!m) return err(std::move(m).error());
    return status_of(**m, dir);
}

Result<void, IoError> record_verified(const Model& m, const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return err(IoError::from_errno());
    return settings::write_atomic(record_path(file), record_text(m, st));
}

}  // namespace cw::whisper::models
