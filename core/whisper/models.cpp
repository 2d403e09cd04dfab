/*
 * Looks up speech models in a fixed table and decides from file metadata and a small text record
 * whether one is installed, without hashing the model again. The record ties the two ends
 * together: record_verified writes the text that record_text builds, and status_of builds it
 * afresh from the file's current metadata and compares the two. A caller hashes the file first and
 * records it afterwards, since nothing here computes a digest.
 */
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

// The files at one fixed revision of the model repository, so that an address always serves
// the bytes its digest was published for.
#define CW_MODEL_URL(file)                                                                                  \
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/" file

// Lookups hand out pointers into this array, which stay good for the whole run because it is
// static.
constexpr std::array<Model, 5> kTable{{
    {"tiny", "ggml-tiny.bin", CW_MODEL_URL("ggml-tiny.bin"),
     "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 77'691'713},
    {"base", "ggml-base.bin", CW_MODEL_URL("ggml-base.bin"),
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147'951'465},
    {"small", "ggml-small.bin", CW_MODEL_URL("ggml-small.bin"),
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487'601'967},
    {"medium", "ggml-medium.bin", CW_MODEL_URL("ggml-medium.bin"),
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208", 1'533'763'059},
    {"large-v3", "ggml-large-v3.bin", CW_MODEL_URL("ggml-large-v3.bin"),
     "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2", 3'095'033'483},
}};

#undef CW_MODEL_URL

bool hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The text is compared whole and never parsed, so the nanoseconds need no zero padding. Changing
// the format makes existing records mismatch, and their models count as missing until recorded
// again.
std::string record_text(const Model& m, const struct stat& st) {
    return std::string(m.sha256) + " " + std::to_string(static_cast<unsigned long long>(st.st_size)) + " " +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(st.st_mtim.tv_nsec)) + "\n";
}

fs::path record_path(const fs::path& file) { return fs::path(file.string() + ".verified"); }

}  // namespace

bool Model::is_valid() const {
    if (!hex64(sha256)) return false;
    // Ten characters are the prefix's five, the suffix's four and at least one between them; this
    // also keeps the subtraction below from wrapping.
    if (file.size() < 10 || !file.starts_with("ggml-") || !file.ends_with(".bin")) return false;
    // For "ggml-base.bin", 13 characters long, this takes 4 from position 5: "base".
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

// A configured path wins even when it is empty, as only its presence is tested.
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
    // The link itself is examined, so a dangling link counts as present and is refused below. The
    // error code goes unread: a parent that could not be made shows up as mkdir's failure.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
        // Another process may create the folder after the test above, so EEXIST is accepted and
        // the checks below judge what is there.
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
    // Mode 0755 leaves 055 under the mask and is tightened to 0700; 0500 leaves 0 and stays as it
    // is.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return err(IoError::from_errno());
    return {};
}

ModelState status_of(const Model& m, const fs::path& dir) {
    // The state keeps the address of the row, so the row must outlive it.
    ModelState s{ModelState::Kind::Missing, &m, dir / fs::path(std::string(m.file))};
    if (!hex64(m.sha256)) return s;
    struct stat st {};
    // Unlike the folder check, stat follows links, so a link to a regular file of the right size
    // passes.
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

// The size is not compared with the row here; a record for a file of another size is written but
// status_of still reports Missing.
Result<void, IoError> record_verified(const Model& m, const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return err(IoError::from_errno());
    return settings::write_atomic(record_path(file), record_text(m, st));
}

}  // namespace cw::whisper::models
