/*
 * Lists folders for the file browser, finds out whether a native file picker exists, and renames,
 * copies and moves entries through Linux system calls. A move tries a rename that refuses a taken
 * name, and turns to a copy followed by the trash only when the two folders lie on different file
 * systems. A copied folder is walked recursively, and what a failed copy leaves behind goes to the
 * trash with a note in the error. Where a free name is needed, a taken one sends the loop on to
 * the next number. The shared state is the cached picker answer, an atomic that a background
 * thread may fill. The private folder opener at the end stands apart from the rest.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <gio/gio.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/fd.h"
#include "core/log.h"
#include "core/session_bus.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::files {

namespace {

constexpr std::string_view kTarget = "clipwright_core::files";

IoError invalid_input(std::string text) {
    return IoError::with_text(std::make_error_code(std::errc::invalid_argument), std::move(text));
}

IoError already_exists(std::string text) {
    return IoError::with_text(std::make_error_code(std::errc::file_exists), std::move(text));
}

// A link counts as present even when it dangles, because lstat does not follow it. Failures other
// than "not found" read as absent too, so callers still need the later system call to refuse a
// taken name.
bool lexists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

using fd::Fd;

// Owns the directory stream and closes it on every return path. A null stream is allowed, so
// callers test `d` after construction. Copying is deleted because two owners would close the same
// stream twice.
struct Dir {
    DIR* d;
    explicit Dir(DIR* x) : d(x) {}
    ~Dir() {
        if (d) ::closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
};

// copy_tree must skip these two names, or it would descend into the folder itself and its parent.
// Other hidden names, such as "..a" or ".profile", are not matched and do get copied.
bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

// ---- listing and names -------------------------------------------------------------

std::string ListError::message() const {
    std::string p = path.string();
    switch (kind) {
        case Kind::Missing: return fmt::format("{} does not exist", p);
        case Kind::Denied: return fmt::format("{} cannot be read: access denied", p);
        case Kind::NotFolder: return fmt::format("{} is not a folder", p);
        case Kind::Other: break;
    }
    return fmt::format("{} cannot be read: {}", p, detail);
}

// The root locale keeps the result independent of the user's language; Turkish rules would turn
// "I" into a dotless i. Distinct invalid byte sequences may end up as the same text, so equal
// results do not prove equal names.
std::string unicode_lower(std::string_view text) {
    std::string valid = utf8::lossy(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

Result<std::vector<Entry>, ListError> list_dir(const fs::path& folder) {
    Dir dir(::opendir(folder.c_str()));
    if (!dir.d) {
        // Saved at once, since building the ListError copies a path and may change errno.
        int e = errno;
        ListError le{ListError::Kind::Other, folder, {}};
        if (e == ENOENT) le.kind = ListError::Kind::Missing;
        else if (e == EACCES || e == EPERM) le.kind = ListError::Kind::Denied;
        else if (e == ENOTDIR) le.kind = ListError::Kind::NotFolder;
        else le.detail = std::error_code(e, std::generic_category()).message();
        return err(std::move(le));
    }
    // Holds the lower-case key so that it is computed once per entry, not at each comparison. The
    // raw bytes settle ties: "Clip.mp4" and "clip.mp4" share a key, and "C" sorts before "c".
    struct Keyed {
        std::string key;
        std::string raw;
        Entry entry;
    };
    std::vector<Keyed> folders, media;
    while (dirent* de = ::readdir(dir.d)) {
        std::string raw = de->d_name;
        if (raw.empty() || raw[0] == '.') continue;
        fs::path p = folder / raw;
        struct stat st;
        // stat follows links, so a link to a folder is listed as a folder. A dangling link, or an
        // entry deleted since readdir returned it, fails here and is left out without failing the
        // listing.
        if (::stat(p.c_str(), &st) != 0) continue;
        Entry e;
        e.name = utf8::lossy(raw);
        e.path = p;
        // A nanosecond field outside 0 to 999,999,999 leaves `modified` empty, so readers of an
        // Entry must cope with a missing time.
        if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
            e.modified = Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (S_ISDIR(st.st_mode)) {
            e.size = 0;
            folders.push_back({unicode_lower(raw), raw, std::move(e)});
        } else if (S_ISREG(st.st_mode)) {
            const media::ExtensionEntry* row = media::extensions::lookup(raw);
            if (!row) continue;
            e.kind = row->kind;
            e.size = static_cast<std::uint64_t>(st.st_size);
            media.push_back({unicode_lower(raw), raw, std::move(e)});
        }
    }
    auto by_name = [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.raw < b.raw;
    };
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(media.begin(), media.end(), by_name);
    std::vector<Entry> out;
    out.reserve(folders.size() + media.size());
    for (auto& k : folders) out.push_back(std::move(k.entry));
    for (auto& k : media) out.push_back(std::move(k.entry));
    return out;
}

// The order of the candidates is the order of preference. An empty folder that can be read counts
// as a success and ends the search; only a listing error moves on to the next one.
std::optional<std::pair<fs::path, std::vector<Entry>>> first_listable(const std::vector<fs::path>& candidates) {
    for (const fs::path& c : candidates) {
        auto r = list_dir(c);
        if (r) return std::make_pair(c, std::move(r).value());
        log::info(kTarget, "the file browser passes over {}", r.error().message());
    }
    return std::nullopt;
}

// Absent paths and repeats are dropped while the order is kept. If the remembered folder is the
// videos folder, it appears once, in first place, followed by the home folder.
std::vector<fs::path> start_candidates(const std::optional<fs::path>& remembered, const paths::Environment& env) {
    std::vector<fs::path> out;
    auto add = [&](const std::optional<fs::path>& p) {
        if (!p) return;
        for (const fs::path& q : out)
            if (paths::same_components(q, *p)) return;
        out.push_back(*p);
    };
    add(remembered);
    add(paths::videos_dir(env));
    add(paths::home_dir(env));
    return out;
}

std::vector<fs::path> start_candidates(const std::optional<fs::path>& remembered) {
    return start_candidates(remembered, paths::Environment::from_system());
}

// Gives an empty string when the time cannot be broken down into local fields. An ordinary result
// such as "2024-03-05 09:07" takes 16 characters, well within the buffer.
std::string format_modified(Time t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) return {};
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return std::string(buf, n);
}

bool valid_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is needed because the set starts with a NUL. Built from the bare literal, the
    // view would be empty and every name would pass this test.
    return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

// Walks the components and remembers the last real one, so a trailing separator or "." does not
// hide the name: "/a/b/" and "/a/b/." both give "b". "/a/.." is refused, as its last component
// names no entry of its own.
Result<fs::path, IoError> file_name(const fs::path& path) {
    std::optional<fs::path> last;
    for (const fs::path& c : path.relative_path()) {
        if (c.empty() || c == ".") continue;
        last = c;
    }
    if (!last || *last == "..") return err(invalid_input(fmt::format("{} has no name", path.string())));
    return *last;
}

namespace {

// Stem and extension when both are non-empty; a leading-only dot, a final dot and ".."
// give no extension.
std::optional<std::pair<std::string, std::string>> split_extension(const std::string& name) {
    // Only the last dot separates: "a.tar.gz" gives "a.tar" and "gz". In ".profile" the last dot
    // is at position 0, so the name stays whole, and "clip." is turned down below for its empty
    // extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string stem = name.substr(0, dot), ext = name.substr(dot + 1);
    if (stem.empty() || ext.empty()) return std::nullopt;
    return std::make_pair(std::move(stem), std::move(ext));
}

}  // namespace

// The number goes before the last extension only, so "a.tar.gz" with 1 becomes "a.tar (1).gz". An
// already numbered name gets a second number: "clip (1).mp4" with 1 becomes "clip (1) (1).mp4".
fs::path suffixed_os(const fs::path& name, std::uint64_t n) {
    const std::string& s = name.native();
    if (auto parts = split_extension(s)) return fmt::format("{} ({}).{}", parts->first, n, parts->second);
    return fmt::format("{} ({})", s, n);
}

// This only looks and reserves nothing. The call that creates the entry must itself refuse an
// existing target, since another process can take the name in between.
fs::path free_name(const fs::path& folder, const fs::path& name) {
    if (!lexists(folder / name)) return name;
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = suffixed_os(name, n);
        if (!lexists(folder / candidate)) return candidate;
    }
}

// A path object may contain a NUL, but a system call stops reading there. Without this check, "a",
// NUL, "b" would act on the entry "a".
Result<std::string, IoError> path_to_c_string(const fs::path& path) {
    const std::string& s = path.native();
    if (s.find('\0') != std::string::npos) return err(invalid_input(fmt::format("{} holds a NUL byte", path.string())));
    return s;
}

// ---- picker check ------------------------------------------------------------------

std::optional<fs::path> find_program(std::string_view name, std::string_view path_var) {
    std::size_t pos = 0;
    while (pos <= path_var.size()) {
        std::size_t colon = path_var.find(':', pos);
        std::string_view part = path_var.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        // One past the end is what stops the loop after the last part. For "/usr/bin:/bin" (13
        // characters) the first colon is at 8, so the second part starts at 9; no colon follows,
        // and the position becomes 14.
        pos = colon == std::string_view::npos ? path_var.size() + 1 : colon + 1;
        // An empty part traditionally means the current folder. It is skipped like a relative one,
        // so the result does not depend on where the program was started.
        if (part.empty() || part[0] != '/') continue;
        fs::path candidate = fs::path(std::string(part)) / std::string(name);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_zenity(std::string_view path_var) { return find_program("zenity", path_var); }

bool zenity_on_path(std::string_view path_var) { return find_zenity(path_var).has_value(); }

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr int kCallLimitMs = static_cast<int>(std::chrono::milliseconds(session_bus::kCallLimit).count());

// The reply, or none with `timed_out` set when the bus did not answer in time.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, bool& timed_out) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
    // The flag is set but never cleared, so one variable can gather the outcome of several calls.
    // Other errors just give a null reply. A reply that is not null belongs to the caller, who
    // must unref it.
    if (error) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) timed_out = true;
        g_error_free(error);
    }
    return reply;
}

// Holds a PickerAvailability as an int. It leaves Unknown at most once, through the
// compare-and-exchange in probe_picker, and may be read from other threads meanwhile.
std::atomic<int> g_availability{static_cast<int>(PickerAvailability::Unknown)};

}  // namespace

// Asks whether the portal is running, then whether the bus could start it. A Yes from either wins
// even if the other call timed out: when the first times out and the second lists the name, the
// answer is Yes. When the second does not list it, the answer is Unknown, since the portal may
// have been running.
PickerAvailability portal_presence() {
    auto bus = session_bus::connect();
    if (!bus) return bus.error().kind == session_bus::BusError::Kind::TimedOut ? PickerAvailability::Unknown
                                                                                : PickerAvailability::No;
    bool timed_out = false;
    if (GVariant* r = call_bus(bus->get(), "NameHasOwner", g_variant_new("(s)", kPortalName), timed_out)) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        if (owned) return PickerAvailability::Yes;
    }
    bool found = false;
    if (GVariant* r = call_bus(bus->get(), "ListActivatableNames", nullptr, timed_out)) {
        GVariant* names = g_variant_get_child_value(r, 0);
        gsize n = 0;
        // The array is allocated for the caller, but its strings belong to `names`. It is
        // therefore released with g_free alone, and the comparisons must finish before `names` is
        // unreferenced.
        const gchar** list = g_variant_get_strv(names, &n);
        for (gsize i = 0; i < n && !found; ++i) found = std::string_view(list[i]) == kPortalName;
        g_free(list);
        g_variant_unref(names);
        g_variant_unref(r);
    }
    if (found) return PickerAvailability::Yes;
    return timed_out ? PickerAvailability::Unknown : PickerAvailability::No;
}

bool portal_on_session_bus() { return portal_presence() == PickerAvailability::Yes; }

PickerAvailability picker_availability() { return static_cast<PickerAvailability>(g_availability.load()); }

PickerAvailability probe_picker() {
    if (auto known = picker_availability(); known != PickerAvailability::Unknown) return known;
    const char* path = std::getenv("PATH");
    // The bus is asked only when zenity is not found, so a system that has it never waits for
    // D-Bus here. An unset PATH counts as an empty one.
    PickerAvailability found = find_zenity(path ? path : "") ? PickerAvailability::Yes : portal_presence();
    // Unknown is returned without being stored, so the next call probes again.
    if (found == PickerAvailability::Unknown) return found;
    int expected = static_cast<int>(PickerAvailability::Unknown);
    // When two threads probe at once, the first definite answer stays and the exchange fails for
    // the other. Reading the cache back makes both return the same value.
    g_availability.compare_exchange_strong(expected, static_cast<int>(found));
    return picker_availability();
}

bool file_picker_available() { return probe_picker() == PickerAvailability::Yes; }

Result<std::jthread, IoError> start_picker_detection() {
    // The result can be dropped because probe_picker leaves a definite answer in the cache, where
    // picker_availability finds it.
    return thread::start("picker-detection", [] { (void)probe_picker(); });
}

// ---- changes -----------------------------------------------------------------------

std::string RenameError::message() const {
    switch (kind) {
        case Kind::Invalid: return fmt::format("« {} » is not a valid name", name);
        case Kind::Exists: return fmt::format("{} already exists", target.string());
        case Kind::Io: break;
    }
    return text;
}

// NotTrashed means that the copy is complete and the source is still in place, so the entry now
// exists twice. The text therefore names the copy.
std::string MoveError::message() const {
    if (kind == Kind::NotTrashed)
        return fmt::format("copied to {} but the source could not be trashed: {}", copy.string(), trash);
    return io.message();
}

Result<void, std::string> SystemTrash::delete_entry(const fs::path& path) {
    constexpr std::string_view kRefused = "Error during a `trash` operation: ";
    // A file whose folder may not be written cannot leave it: refused here, where GIO's own
    // refusal leaks two of its strings each time (GLib 2.74).
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // A bare name such as "clip.mp4" has an empty parent path, which access would report as
    // missing; the "." chosen above stands for it.
    if (::access(parent.c_str(), W_OK) != 0) return err(std::string(kRefused) + IoError::from_errno().message());
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = std::string(kRefused) + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return err(std::move(text));
}

namespace {

// Headers that lack the call number give ENOSYS, the same error as a kernel without the call.
// without_replacing then takes its fallback in both cases.
int renameat2_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The kernel or the file system has no renameat2 RENAME_NOREPLACE.
bool noreplace_unsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// Renames with renameat2's RENAME_NOREPLACE; where the kernel or the file system lacks it,
// `fallback` does the move, given both paths as C strings.
template <class Fallback>
Result<void, IoError> without_replacing(const fs::path& from, const fs::path& to, Fallback fallback) {
    auto f = path_to_c_string(from);
    if (!f) return err(f.error());
    auto t = path_to_c_string(to);
    if (!t) return err(t.error());
    if (renameat2_noreplace(f->c_str(), t->c_str()) == 0) return {};
    // Saved before anything else can change it. EEXIST and EXDEV are passed on unchanged, because
    // move_to chooses its next step from them.
    int e = errno;
    // EINVAL is ambiguous: it also reports a folder moved into its own subfolder. In
    // rename_noreplace the fallback's plain rename refuses that case again, so it still ends as an
    // error.
    if (!noreplace_unsupported(e)) return err(IoError::from_errno(e));
    return fallback(f->c_str(), t->c_str());
}

}  // namespace

Result<void, IoError> rename_noreplace(const fs::path& from, const fs::path& to) {
    return without_replacing(from, to, [&](const char* f, const char* t) -> Result<void, IoError> {
        struct stat st;
        // Carries the same error code as the kernel's EEXIST, so callers need not know which way
        // was taken: rename reports Exists, and move_to tries the next number.
        if (::lstat(t, &st) == 0) return err(already_exists(fmt::format("{} already exists", to.string())));
        if (::rename(f, t) != 0) return err(IoError::from_errno());
        return {};
    });
}

Result<void, IoError> move_noreplace(const fs::path& from, const fs::path& to) {
    return without_replacing(from, to, [](const char* f, const char* t) -> Result<void, IoError> {
        // link fails by itself when the target exists, so the name is claimed in one step. It
        // serves files only, as Linux refuses hard links to folders.
        if (::link(f, t) != 0) return err(IoError::from_errno());
        if (::unlink(f) != 0) {
            // Kept because the unlink that undoes the link may overwrite errno, and the caller
            // needs the reason for the first failure.
            int gone = errno;
            ::unlink(t);  // back to one name: the file stays where it was
            return err(IoError::from_errno(gone));
        }
        return {};
    });
}

// Checks the name, then takes one of three ways: a plain rename when nothing is seen at the
// target, a refusal when another entry is there, or a detour through a temporary name when the
// target is the same entry in other letter case.
Result<fs::path, RenameError> rename(const fs::path& path, std::string_view new_name) {
    if (!valid_name(new_name)) return err(RenameError{RenameError::Kind::Invalid, std::string(new_name), {}, {}});
    auto old_name = file_name(path);
    fs::path folder = path.parent_path();
    if (!old_name || path.relative_path().empty())
        return err(RenameError{RenameError::Kind::Io, {}, {}, fmt::format("{} has no folder", path.string())});
    fs::path target = folder / std::string(new_name);
    // An unchanged name succeeds without touching the disk; further on, the entry would be found
    // standing in its own way.
    if (paths::same_components(path, target)) return target;

    auto failure = [&](const IoError& e) {
        if (e.is(std::errc::file_exists)) return RenameError{RenameError::Kind::Exists, {}, target, {}};
        return RenameError{RenameError::Kind::Io, {}, {}, e.message()};
    };

    struct stat at, st;
    if (::lstat(target.c_str(), &at) != 0) {
        if (auto r = rename_noreplace(path, target); !r) return err(failure(r.error()));
        return target;
    }
    const std::string& old_s = old_name->native();
    // Device and inode show whether both paths reach one file. That alone is not enough, since
    // "a.mp4" and "b.mp4" may be hard links to the same file; the lower-case comparison refuses
    // that pair as Exists.
    bool same_file = ::lstat(path.c_str(), &st) == 0 && st.st_dev == at.st_dev && st.st_ino == at.st_ino;
    if (!same_file || unicode_lower(old_s) != unicode_lower(new_name))
        return err(RenameError{RenameError::Kind::Exists, {}, target, {}});

    // A case-only rename on a case-insensitive file system: through a hidden name.
    const auto pid = static_cast<unsigned long>(::getpid());
    std::optional<fs::path> temp;
    // The counter is 64 bits wide so that the bound can be passed. A 32-bit one would wrap from
    // 4294967295 to 0 and never end the loop. copy_into and move_to count the same way.
    for (std::uint64_t n = 0; n <= std::numeric_limits<std::uint32_t>::max(); ++n) {
        // For process 4321, "Clip.mp4" becomes ".Clip.mp4.cwr-case-4321-0". The leading dot keeps
        // it out of list_dir, and the process id keeps two running instances apart.
        fs::path candidate = folder / fmt::format(".{}.cwr-case-{}-{}", old_s, pid, n);
        if (lexists(candidate)) continue;
        auto r = rename_noreplace(path, candidate);
        if (r) {
            temp = candidate;
            break;
        }
        if (!r.error().is(std::errc::file_exists)) return err(failure(r.error()));
    }
    if (!temp)
        return err(RenameError{RenameError::Kind::Io, {}, {},
                               fmt::format("no free temporary name for {} in {}", old_s, folder.string())});
    // The target can still exist here: on a case-sensitive file system "clip.mp4" and "Clip.mp4"
    // may be two hard links to one file and pass the test above. This rename then fails and the
    // entry goes back to its old name.
    auto r = rename_noreplace(*temp, target);
    if (r) return target;
    // The first failure is kept as the one to report. Only if putting the entry back fails as well
    // does the text grow to say under which hidden name it now lies.
    RenameError first = failure(r.error());
    if (auto back = rename_noreplace(*temp, path); !back)
        return err(RenameError{RenameError::Kind::Io, {}, {},
                               fmt::format("{}; the entry stays at {} and could not be put back to {}: {}",
                                           first.message(), temp->string(), path.string(), back.error().message())});
    return err(std::move(first));
}

// Call this only for an entry that the failed operation created itself, since whatever is at
// `partial` gets trashed. The error code is kept, so callers can still test for the original
// cause; only the text grows.
IoError with_partial_trashed(const IoError& error, const fs::path& partial) {
    SystemTrash trash;
    auto r = trash.delete_entry(partial);
    std::string text = r ? fmt::format("{}; the unfinished copy {} went to the trash", error.message(), partial.string())
                         : fmt::format("{}; the unfinished copy {} could not be trashed: {}", error.message(),
                                       partial.string(), r.error());
    return IoError::with_text(error.code, std::move(text));
}

Result<bool, IoError> copy_file_exclusive(const fs::path& source, const fs::path& target) {
    // Opened without blocking and checked: a source swapped for a named pipe or a device after
    // the caller looked at it must not hold the copy for ever.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) return err(IoError::from_errno());
    struct stat st;
    // The check is made on the open descriptor, so it holds for the very file that is read below,
    // whatever happens to the path meanwhile.
    if (::fstat(in.get(), &st) != 0) return err(IoError::from_errno());
    if (!S_ISREG(st.st_mode)) return err(IoError::with_text(std::make_error_code(std::errc::invalid_argument), source.string() + " is not a regular file"));
    // O_EXCL claims the name in one step and refuses a link there too, even a dangling one. The
    // mode is 0666 less the umask; the source's permissions and times are not carried over. From
    // here on, a failure leaves an unfinished file that must be dealt with.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) {
        // A taken name is an answer, not an error: copy_into goes on to the next number, while
        // copy_tree leaves the existing file and carries on.
        if (errno == EEXIST) return false;
        return err(IoError::from_errno());
    }
    static constexpr std::size_t kBuffer = 1 << 17;
    std::vector<char> buf(kBuffer);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            IoError e = IoError::from_errno();
            out.reset();
            return err(with_partial_trashed(e, target));
        }
        if (n == 0) break;
        if (auto w = fd::write_all(out.get(), {buf.data(), static_cast<std::size_t>(n)}); !w) {
            out.reset();
            return err(with_partial_trashed(w.error(), target));
        }
    }
    // close may be the first call to report a failed delayed write, for instance on a network file
    // system, so its result counts. release gives up ownership first, or the destructor would
    // close the descriptor again.
    if (::close(out.release()) != 0) return err(with_partial_trashed(IoError::from_errno(), target));
    return true;
}

// Stops at the first error and leaves what was copied so far; copy_into then trashes the whole
// unfinished folder. Each level of nesting keeps one directory stream open.
Result<void, IoError> copy_tree(const fs::path& source, const fs::path& target) {
    Dir dir(::opendir(source.c_str()));
    if (!dir.d) return err(IoError::from_errno());
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because the calls in the body may have set it.
        errno = 0;
        dirent* de = ::readdir(dir.d);
        if (!de) {
            if (errno != 0) return err(IoError::from_errno());
            break;
        }
        if (is_dot_or_dotdot(de->d_name)) continue;
        fs::path from = source / de->d_name, to = target / de->d_name;
        unsigned type = de->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(from.c_str(), &st) != 0) return err(IoError::from_errno());
            // Some file systems do not fill in the entry type, so lstat supplies it and links stay
            // links. DT_FIFO stands here for everything else and leads to the refusal at the end
            // of the chain.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_FIFO;
        }
        if (type == DT_REG) {
            auto r = copy_file_exclusive(from, to);
            if (!r) return err(r.error());
        } else if (type == DT_LNK) {
            std::string link(256, '\0');
            for (;;) {
                ssize_t n = ::readlink(from.c_str(), link.data(), link.size());
                if (n < 0) return err(IoError::from_errno());
                // readlink cuts a long target without saying so, so a full buffer proves nothing.
                // A target of 300 bytes fills the first 256, the buffer doubles to 512, and the
                // second call returns 300 and ends the loop.
                if (static_cast<std::size_t>(n) < link.size()) {
                    link.resize(static_cast<std::size_t>(n));
                    break;
                }
                link.resize(link.size() * 2);  // possibly cut: ask again with more room
            }
            // The link's text is copied as it stands, so a relative link is resolved from its new
            // place.
            if (::symlink(link.c_str(), to.c_str()) != 0) return err(IoError::from_errno());
        } else if (type == DT_DIR) {
            if (::mkdir(to.c_str(), 0777) != 0) return err(IoError::from_errno());
            if (auto r = copy_tree(from, to); !r) return r;
        } else {
            return err(invalid_input(fmt::format("{} is neither a file nor a folder", from.string())));
        }
    }
    return {};
}

namespace {

// Compares whole components, so "/a/bc" is not inside "/a/b" although the text begins alike, while
// "/a/b/c" is. Both paths must be canonical, or links and ".." would mislead it.
bool inside_or_same(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

Result<fs::path, IoError> copy_into(const fs::path& source, const fs::path& target_folder) {
    auto name = file_name(source);
    if (!name) return err(name.error());
    struct stat st;
    // Links are followed here, so a link given as the source is copied as the file or folder it
    // leads to, under the link's own name. Links found inside a copied folder stay links.
    if (::stat(source.c_str(), &st) != 0) return err(IoError::from_errno());
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode))
        return err(invalid_input(fmt::format("{} is neither a file nor a folder", source.string())));
    if (folder) {
        std::error_code e1, e2;
        fs::path src = fs::canonical(source, e1), dst = fs::canonical(target_folder, e2);
        if (e1) return err(IoError::from_code(e1));
        if (e2) return err(IoError::from_code(e2));
        // Without this, the walk could meet the copy it is making and descend into it again and
        // again. The paths are resolved first so that a link cannot hide the nesting.
        if (inside_or_same(dst, src)) return err(invalid_input("cannot copy a folder into itself"));
    }
    for (std::uint64_t n = 0; n <= std::numeric_limits<std::uint32_t>::max(); ++n) {
        fs::path candidate = target_folder / (n == 0 ? *name : suffixed_os(*name, n));
        if (folder) {
            // mkdir claims the folder name in the same call that creates it, so a name taken by
            // someone else just leads to the next number.
            if (::mkdir(candidate.c_str(), 0777) != 0) {
                if (errno == EEXIST) continue;
                return err(IoError::from_errno());
            }
            if (auto r = copy_tree(source, candidate); !r) return err(with_partial_trashed(r.error(), candidate));
            return candidate;
        }
        auto r = copy_file_exclusive(source, candidate);
        // Passed on as it is, because copy_file_exclusive has already trashed its unfinished file
        // and said so. The folder branch above has to do that itself.
        if (!r) return err(r.error());
        if (*r) return candidate;
    }
    return err(already_exists(fmt::format("no free name for {} in {}", name->string(), target_folder.string())));
}

Result<fs::path, MoveError> move_to(const fs::path& source, const fs::path& target_folder) {
    auto io = [](IoError e) { return MoveError{MoveError::Kind::Io, std::move(e), {}, {}}; };
    auto name = file_name(source);
    if (!name) return err(io(name.error()));
    // The parent of a bare name is empty and stands for the current folder. A path that cannot be
    // resolved is compared as given, and the later calls report what is wrong with it.
    auto resolved = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::canonical(p.empty() ? fs::path(".") : p, ec);
        return ec ? p : c;
    };
    // Without this, the entry would find its own name taken and "clip.mp4" would become "clip
    // (1).mp4" in the same folder.
    if (paths::same_components(resolved(source.parent_path()), resolved(target_folder))) return source;

    for (std::uint64_t n = 0; n <= std::numeric_limits<std::uint32_t>::max(); ++n) {
        fs::path candidate = target_folder / (n == 0 ? *name : suffixed_os(*name, n));
        if (lexists(candidate)) continue;
        auto r = rename_noreplace(source, candidate);
        if (r) return candidate;
        // The name was taken after the look above, so the next number is tried.
        if (r.error().is(std::errc::file_exists)) continue;
        if (!r.error().is(std::errc::cross_device_link)) return err(io(r.error()));

        // copy_into picks its own free name, counting again from the plain one, so the result may
        // differ from `candidate`. If it fails, the source has not been touched.
        auto copy = copy_into(source, target_folder);
        if (!copy) return err(io(copy.error()));
        SystemTrash trash;
        // The source goes to the trash only once the copy is complete. A refusal leaves both in
        // place and hands the copy's path to the caller.
        if (auto t = trash.delete_entry(source); !t)
            return err(MoveError{MoveError::Kind::NotTrashed, {}, *copy, t.error()});
        return *copy;
    }
    return err(io(already_exists(fmt::format("no free name for {} in {}", name->string(), target_folder.string()))));
}

}  // namespace cw::files

namespace cw::files {

Result<fd::Fd, IoError> open_private_folder(const fs::path& folder, FolderLinks links) {
    // Missing parents first, each private; an existing one is left as it is.
    std::vector<fs::path> missing;
    // Climbs until something exists, collecting the deepest folder first. With "/h/u" present,
    // "/h/u/x/y" gives "/h/u/x/y" and "/h/u/x", which the next loop creates in reverse order.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) break;  // mkdir below reports it
        missing.push_back(p);
        // The parent of "/" is "/" itself, so without this the climb would never end.
        if (p == p.parent_path()) break;
    }
    // EEXIST is accepted because another process may have made the folder since the climb. The
    // open and the checks below decide whether the last one can be used.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return err(IoError::from_errno());

    const int no_follow = links == FolderLinks::Refuse ? O_NOFOLLOW : 0;
    fd::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
    if (!dir) {
        if (no_follow && errno == ELOOP)
            return err(IoError::with_text(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                          fmt::format("{} is a link, not a folder", folder.string())));
        return err(IoError::from_errno());
    }
    // Owner and mode are read from the open descriptor, so they describe the folder that is
    // returned even if the path is changed meanwhile.
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) return err(IoError::from_errno());
    if (st.st_uid != ::geteuid())
        return err(IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                      fmt::format("{} belongs to another user", folder.string())));
    // Tests the group and other bits: 0755 leaves 055 and is set to 0700, while 0700 leaves 0 and
    // is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return err(IoError::from_errno());
    return dir;
}

}  // namespace cw::files
