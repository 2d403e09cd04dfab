/*
 * Stores each video's conversation as a JSON file and moves a file it cannot use out of the way
 * before writing in its place. Loading runs the bytes through the strict parser, then checks
 * version and video key; any refusal puts the file's path in the shared unreadable set. A later
 * save consults that set, renames the marked file, trims surplus copies and only then writes the
 * new content. Clearing reads the file afresh to choose between deleting and renaming it. run_job
 * wraps one save or clear and turns its outcome into at most one notice.
 */
#include "core/chat/history_store.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "core/files.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::chat::history_store {
namespace {

constexpr const char* kTarget = "clipwright_core::chat::history_store";
constexpr const char* kLegacyFolder = "Wrightclip";

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

std::string shown(const fs::path& p) { return log::outside(p.native()); }

// ---- writing ----

Ordered message_json(const StoredMessage& m) {
    // Both serialise and cap build messages here, so the sizes cap adds up are those of the text
    // that gets written. The ordered JSON type keeps the keys in insertion order.
    Ordered o;
    o["role"] = role_word(m.role);
    o["text"] = m.text;
    o["at"] = m.at;
    return o;
}

// ---- reading ----

struct Refused {
    // Thrown by the need_ helpers and caught in parse, which turns it into a Corrupt. It does not
    // derive from std::exception, so a handler for that type would miss it.
    std::string why;
};

// The reference points into the parsed document and is valid only while that document lives.
const Json& need(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Refused{fmt::format("missing field `{}`", key)};
    return *it;
}

const Json& need_object(const Json& j, const char* what) {
    if (!j.is_object()) throw Refused{fmt::format("invalid type: {}, expected {}", j.type_name(), what)};
    return j;
}

std::string need_text(const Json& j, const char* key) {
    const Json& v = need(j, key);
    if (!v.is_string()) throw Refused{fmt::format("invalid type for `{}`: expected a string", key)};
    return v.get<std::string>();
}

std::uint32_t need_u32(const Json& j, const char* key) {
    const Json& v = need(j, key);
    // The parser stores a negative or fractional number under another type, so -1 and 1.5 fail the
    // first test before the range is looked at.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw Refused{fmt::format("invalid value for `{}`: expected u32", key)};
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::int64_t need_i64(const Json& j, const char* key) {
    const Json& v = need(j, key);
    // Unsigned values come first because nlohmann also counts them as integers. Without the range
    // test, 9223372036854775808 would turn into a negative time.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Refused{fmt::format("invalid value for `{}`: out of range for i64", key)};
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer()) throw Refused{fmt::format("invalid value for `{}`: expected i64", key)};
    return v.get<std::int64_t>();
}

StoredRole need_role(const Json& j) {
    std::string word = need_text(j, "role");
    // Compares with role_word, so reader and writer share one spelling of each role.
    for (StoredRole r : {StoredRole::User, StoredRole::Assistant, StoredRole::Action})
        if (word == role_word(r)) return r;
    throw Refused{"unknown variant for `role`, expected one of `user`, `assistant`, `action`"};
}

HistoryFile file_of_json(const Json& j) {
    need_object(j, "struct HistoryFile");
    HistoryFile file;
    file.version = need_u32(j, "version");
    file.video = need_text(j, "video");
    const Json& messages = need(j, "messages");
    if (!messages.is_array()) throw Refused{"invalid type for `messages`: expected a sequence"};
    file.messages.reserve(messages.size());
    for (const Json& m : messages) {
        need_object(m, "struct StoredMessage");
        StoredMessage s;
        s.role = need_role(m);
        s.text = need_text(m, "text");
        s.at = need_i64(m, "at");
        file.messages.push_back(std::move(s));
    }
    return file;
}

// The line (from 1) and column of the position after `consumed` bytes.
Corrupt located(Corrupt::Category category, std::string_view bytes, std::size_t consumed, std::string detail) {
    // The parser can report a position one past the text, so the count is clamped before the
    // column is worked out from it.
    consumed = std::min(consumed, bytes.size());
    std::string_view read = bytes.substr(0, consumed);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    std::size_t last_break = read.rfind('\n');
    std::size_t column = last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
    return Corrupt{category, line, column, std::move(detail)};
}

// Where the reader stopped on text that is not well-formed JSON: the text ends too early
// when the reader stopped past its last byte.
Corrupt syntax_error(std::string_view bytes, std::string detail) {
    try {
        // The text is parsed a second time only for the byte offset carried by the exception; the
        // description stays the one the strict reader gave.
        Json unused = Json::parse(bytes.begin(), bytes.end());
        (void)unused;
    } catch (const Json::parse_error& e) {
        auto category = e.byte > bytes.size() ? Corrupt::Category::Eof : Corrupt::Category::Syntax;
        return located(category, bytes, e.byte, std::move(detail));
    } catch (const Json::exception&) {
    }
    // Reached when the plain parser gives no offset, for example because it accepts what the
    // strict reader refused. The end of the text then stands in for the position.
    return located(Corrupt::Category::Syntax, bytes, bytes.size(), std::move(detail));
}

// ---- set-aside copies ----

template <class T>
std::optional<T> whole_number(std::string_view s) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so "12x" would pass as 12 without the
    // check that the whole text was consumed. Overflow is refused through the error code.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The text goes into both the I/O error and the payload. The payload's presence is what lets
// run_job tell this failure from an ordinary write failure. Braces evaluate left to right, so
// display runs before the payload is moved.
StoreError not_set_aside(std::error_code kind, std::string why) {
    NotSetAside payload{std::move(why)};
    return StoreError{IoError::with_text(kind, payload.display()), std::move(payload)};
}

StoreError legacy_refusal() {
    return StoreError{IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                         "the old version's folder is never written"),
                      std::nullopt};
}

}  // namespace

// ---- content ----

std::string_view role_word(StoredRole role) {
    switch (role) {
        case StoredRole::User: return "user";
        case StoredRole::Assistant: return "assistant";
        case StoredRole::Action: return "action";
    }
    return "user";
}

std::optional<StoredMessage> StoredMessage::from_chat(const providers::ChatMessage& message, std::int64_t at) {
    StoredMessage s;
    switch (message.role) {
        case providers::Role::System: return std::nullopt;
        case providers::Role::User: s.role = StoredRole::User; break;
        case providers::Role::Assistant: s.role = StoredRole::Assistant; break;
    }
    s.text = message.content;
    if (!message.images.empty()) {
        // The pictures themselves are not stored, only one label for each. The text "Look" with
        // two pictures becomes "Look", a line break and "[image jointe] [image jointe]"; with no
        // text, the labels stand alone without a leading break.
        std::string labels;
        for (std::size_t i = 0; i < message.images.size(); ++i) labels += i ? " [image jointe]" : "[image jointe]";
        s.text = s.text.empty() ? labels : s.text + "\n" + labels;
    }
    s.at = at;
    return s;
}

std::string_view Corrupt::category_name() const {
    switch (category) {
        case Category::Syntax: return "Syntax";
        case Category::Data: return "Data";
        case Category::Eof: return "Eof";
    }
    return "Syntax";
}

std::string serialise(const HistoryFile& file) {
    Ordered messages = Ordered::array();
    for (const StoredMessage& m : file.messages) messages.push_back(message_json(m));
    Ordered top;
    top["version"] = file.version;
    top["video"] = file.video;
    top["messages"] = std::move(messages);
    return json_strict::dump(top);
}

Result<HistoryFile, Corrupt> parse(std::string_view bytes) {
    auto j = json_strict::parse(bytes);
    if (!j) {
        // The shape errors are only known once the whole text was read.
        using K = json_strict::JsonError::Kind;
        // A syntax fault gets a real position. Duplicate keys and exceeded limits leave the switch
        // and are reported as Data at the end of the text.
        switch (j.error().kind) {
            case K::Bom: return err(located(Corrupt::Category::Syntax, bytes, 1, j.error().message()));
            case K::Syntax: return err(syntax_error(bytes, j.error().message()));
            case K::DuplicateKey:
            case K::TooDeep:
            case K::TooMany: break;
        }
        return err(located(Corrupt::Category::Data, bytes, bytes.size(), j.error().message()));
    }
    try {
        // The version number is only read here, not compared; HistoryStore::read does that, so a
        // file of another format still parses.
        return file_of_json(*j);
    } catch (const Refused& r) {
        return err(located(Corrupt::Category::Data, bytes, bytes.size(), r.why));
    }
}

std::string NotSetAside::display() const { return fmt::format("the unreadable file could not be set aside: {}", message); }

// ---- names and helpers ----

std::string video_key(const fs::path& media) {
    // Resolving links lets a video and a link to it share one history. The path must exist for
    // that; for a missing file the key is the path as given.
    std::error_code ec;
    fs::path canonical = fs::canonical(media, ec);
    return utf8::lossy(ec ? media.native() : canonical.native());
}

std::int64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A negative time would also break set-aside names: set_aside_copies takes the first '-' after
    // the prefix as the start of the counter.
    return std::max<std::int64_t>(0, secs.count());
}

void cap(std::vector<StoredMessage>& messages, std::string_view key) {
    // The size of a file with this key and no messages, to which the messages' own sizes are
    // added.
    const std::size_t base = serialise(HistoryFile{kVersion, std::string(key), {}}).size();
    const std::size_t n = messages.size();
    std::vector<std::size_t> weight(n);
    // The extra byte is the separating comma. The last message has none, so the estimate is one
    // byte above the real size and errs towards dropping.
    for (std::size_t i = 0; i < n; ++i) weight[i] = json_strict::dump(message_json(messages[i])).size() + 1;
    // First the count limit: 230 messages start at index 30. Then the oldest go until the estimate
    // fits: a base of 60 with weights 200000, 300000 and 200000 makes 700060, above 524288, so the
    // first is dropped and 500060 remains. Last, leading messages that are not the user's are
    // skipped, which can empty the list when no user message is left.
    std::size_t start = n > kMaxMessages ? n - kMaxMessages : 0;
    std::size_t estimate = base;
    for (std::size_t i = start; i < n; ++i) estimate += weight[i];
    while (estimate > kMaxFileBytes && start < n) estimate -= weight[start++];
    while (start < n && messages[start].role != StoredRole::User) ++start;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(start));
}

Result<std::vector<SetAsideCopy>, IoError> set_aside_copies(const fs::path& file) {
    std::vector<SetAsideCopy> copies;
    // A path without a file name or folder has no copies, which is an empty list and not an error.
    if (!file.has_filename() || !file.has_parent_path()) return copies;
    const std::string name = file.filename().native();
    if (!utf8::is_valid(name)) return copies;
    const std::string prefix = name + ".unreadable-";
    const fs::path folder = file.parent_path();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return err(IoError::from_code(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failure during the walk returns the copies found so far; only failing to open the
        // folder is an error.
        if (ec) break;
        const std::string entry = it->path().filename().native();
        if (!utf8::is_valid(entry) || entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string_view rest = std::string_view(entry).substr(prefix.size());
        // For "100-3" the dash is at 3, giving time 100 and counter 3. For "100" there is no dash,
        // the whole text is the time and the counter stays 0. Names where either part is not a
        // whole number, such as "100-x", are left out, so the purge does not touch them.
        std::size_t dash = rest.find('-');
        auto time = whole_number<std::int64_t>(rest.substr(0, dash));
        std::optional<std::uint64_t> counter = 0;
        if (dash != std::string_view::npos) counter = whole_number<std::uint64_t>(rest.substr(dash + 1));
        if (time && counter) copies.push_back({*time, *counter, folder / entry});
    }
    return copies;
}

// ---- the store ----

HistoryStore::HistoryStore(fs::path folder) : folder_(std::move(folder)), unreadable_(std::make_shared<Unreadable>()) {}

fs::path HistoryStore::file_of(const fs::path& folder, std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 gives 'a' and then '7'. The 32 bytes of the digest become
        // 64 characters, whatever the length or characters of the key.
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return folder / (name + ".json");
}

bool HistoryStore::is_legacy(const fs::path& folder) {
    // Compares whole components, so "/data/wrightclip/history" matches and "/data/wrightclip-old"
    // does not.
    for (const fs::path& part : folder.relative_path()) {
        const std::string& raw = part.native();
        if (raw.empty() || raw == "." || raw == "..") continue;
        if (utf8::iequals_ascii(utf8::lossy(raw), kLegacyFolder)) return true;
    }
    return false;
}

// The set holds history file paths from file_of, not video paths, so different spellings of one
// video share a mark. The lock covers the set alone, not work on the files.
void HistoryStore::mark(const fs::path& file) const {
    std::lock_guard lk(unreadable_->mu);
    unreadable_->files.insert(file);
}

void HistoryStore::unmark(const fs::path& file) const {
    std::lock_guard lk(unreadable_->mu);
    unreadable_->files.erase(file);
}

bool HistoryStore::is_marked(const fs::path& file) const {
    std::lock_guard lk(unreadable_->mu);
    return unreadable_->files.count(file) != 0;
}

std::optional<std::vector<StoredMessage>> HistoryStore::read(const fs::path& file, std::string_view key) const {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        int e = errno;
        // A missing file is an empty conversation, not an unusable one. Returning none here would
        // make load mark a file that does not exist.
        if (e == ENOENT) return std::vector<StoredMessage>{};
        log::warn(kTarget, "chat history unreadable, ignored ({}): {}", IoError::from_errno(e).message(), shown(file));
        return std::nullopt;
    }
    if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        log::warn(kTarget, "chat history too large ({} bytes), ignored: {}", st.st_size, shown(file));
        return std::nullopt;
    }
    // The limit is passed again because the file can grow after stat measured it.
    auto bytes = file_bytes::read_whole(file, kMaxFileBytes);
    if (!bytes) {
        log::warn(kTarget, "chat history unreadable, ignored ({}): {}", bytes.error().message(), shown(file));
        return std::nullopt;
    }
    auto parsed = parse(*bytes);
    if (!parsed) {
        const Corrupt& c = parsed.error();
        log::warn(kTarget, "chat history corrupt, ignored ({} at line {} column {}): {}", c.category_name(), c.line,
                  c.column, shown(file));
        return std::nullopt;
    }
    HistoryFile& h = *parsed;
    // A file of another format counts as unusable, so the next save after a load keeps it aside
    // instead of replacing it.
    if (h.version != kVersion) {
        log::warn(kTarget, "chat history of format {} (expected {}), ignored: {}", h.version, kVersion, shown(file));
        return std::nullopt;
    }
    // The file name is only a hash of the key, so the key stored inside confirms that the file
    // belongs to this video, for instance after a copy or rename by hand.
    if (h.video != key) {
        log::warn(kTarget, "chat history of another video, ignored: {}", shown(file));
        return std::nullopt;
    }
    // A file within the size limit can still hold more than 200 messages or begin with a reply, so
    // the limits of a save are applied on reading too.
    cap(h.messages, key);
    log::info(kTarget, "chat history read: {} message(s)", h.messages.size());
    return std::move(h.messages);
}

std::vector<StoredMessage> HistoryStore::load(const fs::path& video) const {
    const std::string key = video_key(video);
    const fs::path file = file_of(folder_, key);
    auto messages = read(file, key);
    if (!messages) {
        mark(file);
        return {};
    }
    // A file that reads well again loses its earlier mark, so the next save replaces it instead of
    // setting it aside.
    unmark(file);
    return std::move(*messages);
}

void HistoryStore::mark_unread(const fs::path& video) const { mark(file_of(folder_, video_key(video))); }

Result<std::optional<fs::path>, StoreError> HistoryStore::set_aside(const fs::path& file) const {
    if (!file.has_filename())
        return err(not_set_aside(std::make_error_code(std::errc::invalid_argument),
                                 fmt::format("{} names no file", shown(file))));
    const std::string name = utf8::lossy(file.filename().native());
    const std::int64_t time = unix_now();
    // Tries the plain name and then the suffixes "-1" to "-9", so ten copies can be made within
    // one second before this gives up.
    for (std::uint64_t n = 0; n <= kMaxSetAsideCounter; ++n) {
        std::string suffix = n == 0 ? std::string() : fmt::format("-{}", n);
        fs::path copy = file.parent_path() / fmt::format("{}.unreadable-{}{}", name, time, suffix);
        // The rename refuses an existing target, so an earlier copy is not overwritten; a taken
        // name moves on to the next counter.
        auto moved = files::rename_noreplace(file, copy);
        if (moved) {
            log::warn(kTarget, "unreadable chat history kept as {}", shown(copy));
            return std::optional<fs::path>(std::move(copy));
        }
        if (moved.error().is(std::errc::no_such_file_or_directory)) return std::optional<fs::path>();
        if (moved.error().is(std::errc::file_exists)) continue;
        return err(not_set_aside(moved.error().code ? moved.error().code : std::make_error_code(std::errc::io_error),
                                 moved.error().message()));
    }
    return err(not_set_aside(std::make_error_code(std::errc::file_exists),
                             fmt::format("no free name to keep {} aside", shown(file))));
}

void HistoryStore::purge_set_aside(const fs::path& file, const fs::path& new_copy) const {
    auto listed = set_aside_copies(file);
    if (!listed) return;
    std::vector<SetAsideCopy> older = std::move(*listed);
    // The new copy is left out by name and not by age, so it survives even if the clock was set
    // back and older copies carry later times.
    std::erase_if(older, [&](const SetAsideCopy& c) { return c.path.filename() == new_copy.filename(); });
    std::stable_sort(older.begin(), older.end(), [](const SetAsideCopy& a, const SetAsideCopy& b) {
        // Newest first, with the higher counter first within one second. Times 100, 200, 300 and
        // 300-1 sort as 300-1, 300, 200, 100; the first two stay and the others are removed.
        return std::tie(a.time, a.counter) > std::tie(b.time, b.counter);
    });
    for (std::size_t i = kOlderCopiesKept; i < older.size(); ++i) {
        // unlink, never a recursive removal: a planted folder set aside stays as it is.
        if (::unlink(older[i].path.c_str()) != 0) {
            IoError failed = IoError::from_errno();
            log::warn(kTarget, "old unreadable chat history not removed ({}): {}", failed.message(),
                      shown(older[i].path));
        }
    }
}

Result<void, StoreError> HistoryStore::save(const fs::path& video, const std::vector<StoredMessage>& messages) const {
    // Checked before any file is touched, so a refused folder sees neither a rename nor a write.
    if (is_legacy(folder_)) return err(legacy_refusal());
    const std::string key = video_key(video);
    HistoryFile content{kVersion, key, messages};
    cap(content.messages, key);
    const std::string bytes = serialise(content);
    const fs::path file = file_of(folder_, key);
    if (is_marked(file)) {
        auto aside = set_aside(file);
        // On failure the mark stays and nothing is written, so the unreadable file keeps its place
        // and the next save tries again.
        if (!aside) return err(std::move(aside).error());
        if (*aside) purge_set_aside(file, **aside);
        // Unmarked before the write, because the old file is already gone from this name. If the
        // write then fails, there is nothing left to set aside.
        unmark(file);
    }
    auto written = settings::write_atomic(file, bytes);
    if (!written) return err(StoreError{std::move(written).error(), std::nullopt});
    return {};
}

Result<std::size_t, StoreError> HistoryStore::clear(const fs::path& video) const {
    if (is_legacy(folder_)) return err(legacy_refusal());
    const std::string key = video_key(video);
    const fs::path file = file_of(folder_, key);
    bool made_copy = false;
    // Reads the file again instead of relying on the mark: a marked file that is readable now is
    // deleted, and an unmarked one that has become unusable is kept aside.
    if (!read(file, key)) {
        // If the set-aside below fails, the mark remains and keeps a later save from replacing the
        // file.
        mark(file);
        auto aside = set_aside(file);
        if (!aside) return err(std::move(aside).error());
        made_copy = aside->has_value();
    } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return err(StoreError{IoError::from_errno(), std::nullopt});
    }
    unmark(file);
    std::size_t count = 0;
    auto copies = set_aside_copies(file);
    if (copies)
        count = copies->size();
    else if (!copies.error().is(std::errc::no_such_file_or_directory))
        log::warn(kTarget, "chat history folder not listed ({}): {}", copies.error().message(), shown(folder_));
    // Listing can fail after the copy was made, leaving the count at 0; the caller must still hear
    // of at least that one copy.
    return made_copy ? std::max<std::size_t>(count, 1) : count;
}

// ---- jobs ----

std::string_view HistoryNotice::text_key() const {
    switch (kind) {
        case Kind::CopiesKept: return "Chat.HistoryCopiesKept";
        case Kind::NotSaved: return "Chat.HistoryNotSaved";
        case Kind::WriteFailed: return "Chat.HistoryWriteFailed";
        case Kind::NotCleared: return "Chat.HistoryNotCleared";
    }
    return "Chat.HistoryWriteFailed";
}

std::optional<HistoryNotice> run_job(const HistoryStore& store, const Job& job, ReportedSet& reported) {
    if (const auto* save = std::get_if<SaveJob>(&job)) {
        auto saved = store.save(save->video, save->messages);
        if (saved) {
            reported.erase(save->video);
            return std::nullopt;
        }
        log::warn(kTarget, "chat history not written: {}", saved.error().message());
        // insert reports false when the video is already in the set. Three failed saves in a row
        // give one notice; after a success, the next failure gives another.
        if (!reported.insert(save->video).second) return std::nullopt;
        auto kind = saved.error().not_set_aside ? HistoryNotice::Kind::NotSaved : HistoryNotice::Kind::WriteFailed;
        return HistoryNotice{kind, save->video, 0};
    }
    const auto& clear = std::get<ClearJob>(job);
    auto cleared = store.clear(clear.video);
    // Failed clears are not held back like failed saves: each gives a notice, and the set of
    // reported videos is left unchanged.
    if (!cleared) {
        log::warn(kTarget, "chat history not cleared: {}", cleared.error().message());
        return HistoryNotice{HistoryNotice::Kind::NotCleared, clear.video, 0};
    }
    reported.erase(clear.video);
    if (*cleared == 0) return std::nullopt;
    return HistoryNotice{HistoryNotice::Kind::CopiesKept, clear.video, *cleared};
}

}  // namespace cw::chat::history_store
