// Folder listing, entry names, and every change made to the user's entries: nothing of
// the user's is ever replaced. Renames refuse an existing target, copies are created
// exclusively under the first free name, moves across file systems copy and then trash
// the source, and an unfinished copy goes to the trash instead of being deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "core/io_error.h"
#include "core/media/extensions.h"
#include "core/paths.h"
#include "core/result.h"

namespace cw::files {

namespace fs = std::filesystem;
using Time = std::chrono::system_clock::time_point;

// ---- listing and names -------------------------------------------------------------

struct Entry {
    std::string name;  // lossy UTF-8 of the raw name
    fs::path path;     // folder joined with the raw name
    std::optional<Time> modified;
    std::uint64_t size = 0;              // 0 for a folder
    std::optional<media::MediaKind> kind;  // absent marks a folder
};

struct ListError {
    enum class Kind { Missing, Denied, NotFolder, Other };
    Kind kind;
    fs::path path;
    std::string detail;  // the system's text, for Other
    std::string message() const;
};

// Folders first, then media files, each sorted by Unicode lower case then by bytes.
// Hidden entries, unknown extensions and anything but files and folders are left out.
Result<std::vector<Entry>, ListError> list_dir(const fs::path& folder);

std::optional<std::pair<fs::path, std::vector<Entry>>> first_listable(const std::vector<fs::path>& candidates);

// The remembered folder, the videos folder and the home folder, without repeats.
std::vector<fs::path> start_candidates(const std::optional<fs::path>& remembered);
std::vector<fs::path> start_candidates(const std::optional<fs::path>& remembered, const paths::Environment& env);

// Local time as "%Y-%m-%d %H:%M".
std::string format_modified(Time t);

// Not empty, not "." or "..", and no NUL, "/" or "\".
bool valid_name(std::string_view name);

// The last component; "{} has no name" (invalid input) for a root, "..", or an empty path.
Result<fs::path, IoError> file_name(const fs::path& path);

// "clip (2).mp4" from "clip.mp4"; "notes (2)", ".profile (2)", "clip. (2)".
fs::path suffixed_os(const fs::path& name, std::uint64_t n);

// The name itself when nothing (not even a dangling link) is there, else the first free
// "name (n).ext" counting from 1.
fs::path free_name(const fs::path& folder, const fs::path& name);

// The path as a NUL-terminated system string; "{} holds a NUL byte" (invalid input) otherwise.
Result<std::string, IoError> path_to_c_string(const fs::path& path);

// Lower case by Unicode's full mapping (invalid UTF-8 replaced first).
std::string unicode_lower(std::string_view text);

// Whether a native file picker exists: unknown until a probe could tell, then for good.
enum class PickerAvailability { Unknown, Yes, No };

// The cached answer; never blocks.
PickerAvailability picker_availability();
// Runs the probe unless an answer is cached (it blocks: D-Bus calls of at most 2 s) and
// caches a definite answer; a bus that cannot be asked in time leaves it unknown.
PickerAvailability probe_picker();
// Whether the probe (or its cached answer) found a picker.
bool file_picker_available();
// Runs the first probe on a thread named "picker-detection", or says why no thread started.
Result<std::jthread, IoError> start_picker_detection();
// The first PATH entry (absolute ones only, in order) that holds `name` as a regular file
// with an execute bit.
std::optional<fs::path> find_program(std::string_view name, std::string_view path_var);
// The probe's two halves: the absolute path of an executable "zenity" in one of PATH's
// absolute entries; the desktop portal's name owned or activatable on the session bus.
std::optional<fs::path> find_zenity(std::string_view path_var);
bool zenity_on_path(std::string_view path_var);
PickerAvailability portal_presence();
bool portal_on_session_bus();

// ---- private folders ---------------------------------------------------------------

// Whether the folder itself may be a symbolic link (its parents always may).
enum class FolderLinks { Follow, Refuse };

// Opens a folder of the program's own, first creating it and its missing parents with mode
// 0700. The folder must belong to the user; group and others lose their access to it. The
// descriptor serves every entry made inside, so that no later change of the path redirects them.
Result<fd::Fd, IoError> open_private_folder(const fs::path& folder, FolderLinks links = FolderLinks::Follow);

// ---- changes -----------------------------------------------------------------------

struct RenameError {
    enum class Kind { Invalid, Exists, Io };
    Kind kind;
    std::string name;  // Invalid: the refused name
    fs::path target;   // Exists
    std::string text;  // Io
    std::string message() const;
};

struct MoveError {
    enum class Kind { Io, NotTrashed };
    Kind kind;
    IoError io;          // Io
    fs::path copy;       // NotTrashed
    std::string trash;   // NotTrashed: the trash's text
    std::string message() const;
};

// Sends one entry to the desktop trash.
struct Trash {
    virtual ~Trash() = default;
    virtual Result<void, std::string> delete_entry(const fs::path& path) = 0;
};

// The freedesktop trash, through GIO.
struct SystemTrash final : Trash {
    Result<void, std::string> delete_entry(const fs::path& path) override;
};

// Renames without replacing an existing target (renameat2 RENAME_NOREPLACE). Where the
// kernel or file system lacks that call, checks the target (links not followed) and then
// renames: an existing target is kind "already exists" with "{} already exists".
Result<void, IoError> rename_noreplace(const fs::path& from, const fs::path& to);

// Moves a file without ever replacing a target: renameat2 RENAME_NOREPLACE, or where that
// call is missing a hard link under the new name and removal of the old one (never a check
// followed by a rename). An existing target is kind "already exists".
Result<void, IoError> move_noreplace(const fs::path& from, const fs::path& to);

// Renames an entry within its folder; a case-only rename of one file goes through a
// hidden temporary name.
Result<fs::path, RenameError> rename(const fs::path& path, std::string_view new_name);

// true: copied; false: the target exists and nothing was done.
Result<bool, IoError> copy_file_exclusive(const fs::path& source, const fs::path& target);

// Copies a folder's contents into an existing folder; existing files are left alone.
Result<void, IoError> copy_tree(const fs::path& source, const fs::path& target);

// Copies an entry into a folder under the first free name; answers the copy's path.
Result<fs::path, IoError> copy_into(const fs::path& source, const fs::path& target_folder);

// The error with a note on the unfinished copy, which goes to the trash.
IoError with_partial_trashed(const IoError& error, const fs::path& partial);

// Moves an entry into a folder under the first free name; across file systems it copies
// and trashes the source.
Result<fs::path, MoveError> move_to(const fs::path& source, const fs::path& target_folder);

}  // namespace cw::files
