// Each video's conversation on disk: one compact JSON file per video, named by the SHA-256
// of the video's key, at most 512 KiB and 200 messages. A file that cannot be read is never
// overwritten or deleted: before anything is written in its place it is renamed aside under
// a name that records when, and old set-aside copies are purged. The player's markers share
// the naming (video_key, file_of) in a folder of their own.
//
// save, clear and run_job run on the history writer's thread alone; load and mark_unread on
// whichever thread the chat view chooses. Copies of a HistoryStore share its unreadable set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/io_error.h"
#include "core/providers/message.h"
#include "core/result.h"

namespace cw::chat::history_store {

namespace fs = std::filesystem;

inline constexpr const char* kFolderName = "history";  // inside the per-user data folder
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxFileBytes = 524288;
inline constexpr std::size_t kMaxMessages = 200;
inline constexpr std::uint64_t kMaxSetAsideCounter = 9;  // copy names "-1" to "-9" after the plain one
inline constexpr std::size_t kOlderCopiesKept = 2;       // besides the newest, after a save's purge

// ---- the file's content -------------------------------------------------------------

enum class StoredRole { User, Assistant, Action };

// "user", "assistant", "action".
std::string_view role_word(StoredRole role);

struct StoredMessage {
    StoredRole role = StoredRole::User;
    std::string text;
    std::int64_t at = 0;  // Unix seconds

    // None for a system message; pictures become "[image jointe]" labels after the text.
    static std::optional<StoredMessage> from_chat(const providers::ChatMessage& message, std::int64_t at);

    bool operator==(const StoredMessage&) const = default;
};

struct HistoryFile {
    std::uint32_t version = kVersion;
    std::string video;  // the video key
    std::vector<StoredMessage> messages;  // oldest first
};

// Why a file's bytes are no history file: the category, and the line (from 1) and column
// where reading stopped.
struct Corrupt {
    enum class Category { Syntax, Data, Eof };
    Category category = Category::Syntax;
    std::size_t line = 1;
    std::size_t column = 0;
    std::string detail;  // the reader's own description, for tests and debugging only

    std::string_view category_name() const;  // "Syntax", "Data", "Eof"
};

// Compact JSON, keys in the order version, video, messages; role, text, at.
std::string serialise(const HistoryFile& file);
// The strict reader: one object with only whitespace around it, every known key exactly
// once (any order, unknown keys ignored), no byte-order mark. The version is not checked.
Result<HistoryFile, Corrupt> parse(std::string_view bytes);

// ---- errors -------------------------------------------------------------------------

// A failed set-aside: displays as "the unreadable file could not be set aside: {}".
struct NotSetAside {
    std::string message;
    std::string display() const;
};

// The error of a save, a clear or a set-aside: an I/O error (kind and display text), with
// the NotSetAside payload when the unreadable file could not be set aside.
struct StoreError {
    IoError io;
    std::optional<NotSetAside> not_set_aside;

    bool is(std::errc e) const { return io.is(e); }
    std::string message() const { return io.message(); }
};

// ---- names and pure helpers ---------------------------------------------------------

// The media path made canonical (links and relative parts resolved), or as given when that
// fails, as UTF-8 text (invalid sequences replaced).
std::string video_key(const fs::path& media);

// The wall-clock time in whole Unix seconds; 0 before 1970.
std::int64_t unix_now();

// Keeps the newest part of the conversation whose file fits in 512 KiB (at most 200
// messages), starting with a user message. Messages are dropped whole, never shortened.
void cap(std::vector<StoredMessage>& messages, std::string_view key);

// One set-aside copy of a history file: "<file name>.unreadable-<time>[-<counter>]".
struct SetAsideCopy {
    std::int64_t time = 0;
    std::uint64_t counter = 0;
    fs::path path;

    bool operator==(const SetAsideCopy&) const = default;
};

// The copies of `file` in its folder, in listing order; an error when the folder cannot be
// listed.
Result<std::vector<SetAsideCopy>, IoError> set_aside_copies(const fs::path& file);

// ---- the store ----------------------------------------------------------------------

class HistoryStore {
public:
    // A store on `folder` with a new, empty unreadable set.
    explicit HistoryStore(fs::path folder);

    // A copy sharing this store's unreadable set (as every copy does).
    HistoryStore clone() const { return *this; }
    const fs::path& folder() const { return folder_; }

    // folder / (lower-case hexadecimal SHA-256 of the key) ".json"
    static fs::path file_of(const fs::path& folder, std::string_view key);
    // Whether writing into `folder` is refused: a component of it is the earlier
    // edition's data folder name "Wrightclip" (ASCII case ignored).
    static bool is_legacy(const fs::path& folder);

    // The video's messages; empty when there are none or the file is unusable (which marks it).
    std::vector<StoredMessage> load(const fs::path& video) const;
    // The file's messages (capped); empty when it does not exist; none when it is unusable
    // (every reason logged as a warning). Never fails, never opens anything but a regular file.
    std::optional<std::vector<StoredMessage>> read(const fs::path& file, std::string_view key) const;
    // Marks the video's file unreadable: the next save sets it aside instead of replacing it.
    void mark_unread(const fs::path& video) const;
    // Whether the file is in the unreadable set.
    bool is_marked(const fs::path& file) const;

    // Writes the video's conversation (capped) atomically; a marked file is set aside first.
    Result<void, StoreError> save(const fs::path& video, const std::vector<StoredMessage>& messages) const;
    // Removes the video's file (an unusable one is set aside instead); the number of
    // set-aside copies of it that remain (at least 1 when this clear made one).
    Result<std::size_t, StoreError> clear(const fs::path& video) const;
    // Renames the file to its copy's name; none when there was no file. Failures carry NotSetAside.
    Result<std::optional<fs::path>, StoreError> set_aside(const fs::path& file) const;

private:
    struct Unreadable {
        std::mutex mu;
        std::set<fs::path> files;
    };
    void mark(const fs::path& file) const;
    void unmark(const fs::path& file) const;
    void purge_set_aside(const fs::path& file, const fs::path& new_copy) const;

    fs::path folder_;
    std::shared_ptr<Unreadable> unreadable_;
};

// ---- jobs of the writer thread --------------------------------------------------------

struct SaveJob {
    fs::path video;  // as the chat view gave it
    std::vector<StoredMessage> messages;
};
struct ClearJob {
    fs::path video;
};
using Job = std::variant<SaveJob, ClearJob>;

// A notice for the chat view about a job's video.
struct HistoryNotice {
    enum class Kind {
        CopiesKept,   // a clear succeeded and `count` set-aside copies remain
        NotSaved,     // a save failed: the unreadable file could not be set aside
        WriteFailed,  // a save failed for another reason
        NotCleared,   // a clear failed
    };
    Kind kind = Kind::WriteFailed;
    fs::path video;
    std::size_t count = 0;  // CopiesKept only

    // "Chat.HistoryCopiesKept", "Chat.HistoryNotSaved", "Chat.HistoryWriteFailed", "Chat.HistoryNotCleared"
    std::string_view text_key() const;
    bool operator==(const HistoryNotice&) const = default;
};

// The videos whose save failure was reported and not yet followed by a success.
using ReportedSet = std::set<fs::path>;

// Runs one job on the writer's store (logging a failure); the notice it gives, if any.
// Repeated save failures of one video give one notice until it saves or clears again.
std::optional<HistoryNotice> run_job(const HistoryStore& store, const Job& job, ReportedSet& reported);

}  // namespace cw::chat::history_store
