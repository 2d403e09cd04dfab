/*
 * Installs a pinned ffmpeg build: download validates the pin, sweeps leftover work folders,
 * creates a new one inside the destination, fetches the archives into it and hands them to
 * install. install extracts into "out", moves the present programs to "old", then moves the new
 * pair in. The lists of names moved aside and moved in are the undo record that restore works
 * from. Removing a work folder goes through keep_previous first, so an earlier program still in
 * "old" is rescued rather than deleted. Work folder names carry the process id and creation time,
 * which is_stale later reads back.
 */
#include "core/ffmpeg/download.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/checked_download.h"
#include "core/debug_fmt.h"
#include "core/files.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/utf8.h"

namespace cw::ffmpeg::download {

namespace {

// Age limits of is_stale: an hour when the owner is this process or cannot be determined, a day
// when the owner's process id is still in use.
constexpr std::uint64_t kHourNs = 3'600'000'000'000ull;
constexpr std::uint64_t kDayNs = 86'400'000'000'000ull;
constexpr std::string_view kPrefix = ".download-";
// The programs are moved aside and moved in by install in this order.
constexpr pins::Tool kTools[] = {pins::Tool::Ffmpeg, pins::Tool::Ffprobe};

// A clock set before 1970 counts as 0, so the value never turns into a huge number when made
// unsigned.
unsigned __int128 now_ns() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

// Takes the lowest digit first and inserts it at the front: 120 grows as "0", "20", "120". Zero
// needs its own answer because the loop would produce no digit.
std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// Unsigned decimal with an optional leading "+"; nothing when empty, not a number or too big.
template <class U>
std::optional<U> parse_unsigned(std::string_view s, U max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    U v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        U d = static_cast<U>(c - '0');
        // Checked before multiplying, so v never overflows. With max 255 and v at 25, a next digit
        // 5 passes ((255 - 5) / 10 is 25) and a 6 is refused ((255 - 6) / 10 is 24).
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Only ENOENT proves that the process is gone. Other failures answer Unknown, and is_stale then
// goes by age. Alive means merely that the id is in use, possibly by a later process.
ProcessState process_state(std::uint32_t pid) {
    struct stat st;
    if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) == 0) return ProcessState::Alive;
    return errno == ENOENT ? ProcessState::Gone : ProcessState::Unknown;
}

// lstat does not follow links, so a link to a folder answers false and is not treated as a folder
// to empty.
bool is_real_folder(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is missing still counts as existing here.
bool exists_no_follow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Removes a work folder of dest. Earlier programs still in its "old" are moved out first;
// when one cannot be, the folder stays.
Result<void, IoError> remove_work_folder(const fs::path& dest, const fs::path& work) {
    const fs::path old = work / "old";
    if (is_real_folder(old)) {
        bool stuck = false;
        // The loop goes on after a failure, so one stuck program does not keep the other from
        // being rescued.
        for (pins::Tool t : kTools) {
            std::string name(pins::tool_name(t));
            if (!exists_no_follow(old / name)) continue;
            if (!keep_previous(dest, old, name)) stuck = true;
        }
        // Must return before remove_all, which would delete the program that could not be moved
        // out.
        if (stuck) return err(IoError::general(fmt::format("it still holds an earlier program in {}", old.string())));
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) return err(IoError::from_code(ec));
    return {};
}

}  // namespace

std::string DownloadError::message() const {
    switch (kind) {
        case Kind::InvalidPin: return fmt::format("invalid ffmpeg pin: {}", text);
        // The network error's own message is preferred; text stands in when no such error is
        // attached.
        case Kind::Net: return fmt::format("ffmpeg download failed: {}", net ? net->message() : text);
        case Kind::TooLarge: return fmt::format("the ffmpeg archive is larger than its pinned {} bytes", size);
        case Kind::Digest: return fmt::format("the ffmpeg archive's SHA-256 is {}, not the pinned {}", found, pinned);
        case Kind::Archive: return archive ? archive->message() : std::string();
        case Kind::Install: return fmt::format("ffmpeg installation failed: {}", text);
        case Kind::Cancelled: return "ffmpeg download cancelled";
    }
    return {};
}

DownloadError io_error(const IoError& e) { return DownloadError::install(e.message()); }

// Each archive needs a non-zero size and a real digest, and each tool must be named by exactly one
// entry across all archives. Later steps rely on this: install expects both programs in "out", and
// two entries for one tool would be extracted to the same path.
std::optional<std::string> validate(const pins::Pin& pin) {
    const std::string target = pin.target.text();
    for (const pins::Archive& a : pin.archives)
        if (a.size == 0 || !pins::is_real_digest(a.sha256))
            return fmt::format("no digest pinned for {} ({})", target, a.url);
    for (pins::Tool t : kTools) {
        std::vector<const pins::Entry*> named;
        for (const pins::Archive& a : pin.archives)
            for (const pins::Entry& e : a.entries)
                if (e.tool == t) named.push_back(&e);
        if (named.size() != 1) return fmt::format("the pin of {} names {} {} times", target, pins::tool_name(t), named.size());
        std::string_view path = named[0]->path;
        // The entry's last path component must be the tool's own name: "bin/ffmpeg" gives
        // "ffmpeg", and a path without a slash is compared whole.
        std::size_t slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last != pins::tool_name(t))
            return fmt::format("the pin of {} names {} for {}", target, debug_fmt::quoted(path), pins::tool_name(t));
    }
    return std::nullopt;
}

// ---- work folders ------------------------------------------------------------------

Result<WorkDir, IoError> WorkDir::create(const fs::path& parent) {
    fs::path p = parent / fmt::format("{}{}-{}", kPrefix, static_cast<unsigned long>(::getpid()), u128_text(now_ns()));
    // mkdir fails when the name already exists, so two runs never share a work folder.
    if (::mkdir(p.c_str(), 0777) != 0) return err(IoError::from_errno());
    return WorkDir(std::move(p));
}

WorkDir::~WorkDir() {
    // An empty path marks an object that was moved from, so only the final owner removes the
    // folder.
    if (path.empty()) return;
    // The parent is the installation folder, where programs still in "old" are moved. A destructor
    // cannot return the error, so a failure is only logged.
    auto r = remove_work_folder(path.parent_path(), path);
    if (!r && !r.error().is(std::errc::no_such_file_or_directory))
        log::warn(kTarget, "the work folder {} could not be removed: {}", path.string(), r.error().message());
}

// Takes the part after the prefix, "PID-NS". The process is looked up only when the id is not this
// process's own.
bool is_stale(std::string_view rest, unsigned __int128 now, std::uint32_t self_pid,
              const std::function<ProcessState(std::uint32_t)>& process) {
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return true;
    auto pid = parse_unsigned<std::uint32_t>(rest.substr(0, dash), UINT32_MAX);
    auto ns = parse_unsigned<unsigned __int128>(rest.substr(dash + 1), ~static_cast<unsigned __int128>(0));
    // A name that carries the prefix but not two valid numbers counts as stale, whatever its age.
    if (!pid || !ns) return true;
    // A creation time in the future, as after the clock was set back, gives age 0 instead of
    // wrapping round to an enormous age.
    const unsigned __int128 age = now > *ns ? now - *ns : 0;
    // Our own id can belong to another run in this process, or to a dead process that had the same
    // id before. Age alone tells them apart.
    if (*pid == self_pid) return age > kHourNs;
    switch (process(*pid)) {
        case ProcessState::Gone: return true;
        case ProcessState::Unknown: return age > kHourNs;
        // The id may have passed to an unrelated process, so even a live one protects the folder
        // for a day at most.
        case ProcessState::Alive: return age > kDayNs;
    }
    return false;
}

void remove_orphans(const fs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // Names are gathered first and removed after the folder is closed, so entries do not vanish
    // while readdir is walking them.
    std::vector<std::string> stale;
    const auto self = static_cast<std::uint32_t>(::getpid());
    const unsigned __int128 now = now_ns();
    while (dirent* de = ::readdir(d)) {
        std::string_view name = de->d_name;
        if (name.size() < kPrefix.size() || !name.starts_with(kPrefix) || !utf8::is_valid(name)) continue;
        if (is_stale(name.substr(kPrefix.size()), now, self, process_state)) stale.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : stale) {
        fs::path p = folder / name;
        Result<void, IoError> r;
        // Decided without following links: a planted link is removed, never its target.
        if (is_real_folder(p)) {
            r = remove_work_folder(folder, p);
        } else if (::unlink(p.c_str()) != 0) {
            // Reached for a link or a plain file that bears a work folder's name; unlink removes
            // that entry itself.
            r = err(IoError::from_errno());
        }
        if (r) log::info(kTarget, "orphan work folder {} removed", p.string());
        else log::warn(kTarget, "the orphan work folder {} could not be removed: {}", p.string(), r.error().message());
    }
}

// ---- swap --------------------------------------------------------------------------

std::optional<fs::path> keep_previous(const fs::path& dest, const fs::path& old, std::string_view name) {
    const fs::path from = old / std::string(name);
    IoError last = IoError::general("no free name");
    // The free name can be taken by someone else before the rename. The rename then fails with
    // file_exists and a new name is sought, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path to = dest / files::free_name(dest, std::string(name) + ".previous");
        auto r = files::rename_noreplace(from, to);
        if (r) {
            log::warn(kTarget, "the earlier {} is kept as {}", name, to.string());
            return to;
        }
        last = r.error();
        // Any other error would not be cured by another name, so the file stays where it is and
        // the caller gets nothing.
        if (!last.is(std::errc::file_exists)) break;
    }
    log::error(kTarget, "the earlier {} stays at {} and is not removed: {}", name, from.string(), last.message());
    return std::nullopt;
}

void restore(const fs::path& dest, const fs::path& old, const std::vector<std::string>& aside,
             const std::vector<std::string>& moved_in) {
    // The new programs go first: where no earlier copy existed, this is the only step that clears
    // the name again.
    for (const std::string& name : moved_in)
        if (::unlink((dest / name).c_str()) != 0)
            log::warn(kTarget, "the new {} could not be removed from {}: {}", name, dest.string(),
                      IoError::from_errno().message());
    for (const std::string& name : aside) {
        // A plain rename replaces an existing file, so the earlier program comes back even if the
        // new one could not be unlinked above.
        if (::rename((old / name).c_str(), (dest / name).c_str()) == 0) continue;
        log::error(kTarget, "the earlier {} could not be put back into {}: {}", name, dest.string(),
                   IoError::from_errno().message());
        // Out of the work folder at least, since that folder is about to be removed. A failure
        // here is logged by keep_previous.
        keep_previous(dest, old, name);
    }
}

Result<Installed, DownloadError> install(const fs::path& work, const std::vector<fs::path>& downloaded,
                                         const pins::Pin& pin, const fs::path& dest, const CancelFlag& stop,
                                         const Progress& progress) {
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    const fs::path out = work / "out", old = work / "old";
    // Fails when "out" already exists, so a work folder serves one installation.
    if (::mkdir(out.c_str(), 0777) != 0) return err(io_error(IoError::from_errno()));

    const std::size_t n = std::min(downloaded.size(), pin.archives.size());
    for (std::size_t i = 0; i < n; ++i) {
        const pins::Archive& a = pin.archives[i];
        std::vector<archive::Wanted> wanted;
        // Each program lands in "out" under its plain tool name, whatever folder it has inside the
        // archive. The swap below looks for it by that name.
        for (const pins::Entry& e : a.entries) wanted.push_back({e.path, out / std::string(pins::tool_name(e.tool))});
        auto r = archive::extract(downloaded[i], a.format, wanted, work, kExtractCap, [&] { return is_set(stop); });
        if (!r) {
            // A stop seen during extraction is reported as a cancelled download, not as a broken
            // archive.
            if (r.error().kind == archive::ArchiveError::Kind::Cancelled) return err(DownloadError::cancelled());
            DownloadError e = DownloadError::make(DownloadError::Kind::Archive);
            e.archive = std::move(r).error();
            return err(std::move(e));
        }
        ::unlink(downloaded[i].c_str());
    }
    report(0.98);
    // Up to here nothing in dest has been touched, so leaving needs no restore.
    if (is_set(stop)) return err(DownloadError::cancelled());

    if (::mkdir(old.c_str(), 0777) != 0) return err(io_error(IoError::from_errno()));
    // Filled only after a rename has succeeded, so restore undoes exactly what was done.
    std::vector<std::string> aside, moved_in;
    for (pins::Tool t : kTools) {
        std::string name(pins::tool_name(t));
        struct stat st;
        // A missing program has nothing to set aside, and a folder of that name is left in place.
        // A link is moved as a link, because lstat looks at the link itself.
        if (::lstat((dest / name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (auto r = files::rename_noreplace(dest / name, old / name); !r) {
            // The name that failed is not in aside yet, so only those already moved are put back.
            restore(dest, old, aside, {});
            return err(io_error(r.error()));
        }
        aside.push_back(name);
    }
    // The last check of the stop flag. Once the new programs start moving in, the swap either
    // completes or is undone by an error.
    if (is_set(stop)) {
        restore(dest, old, aside, {});
        return err(DownloadError::cancelled());
    }
    for (pins::Tool t : kTools) {
        std::string name(pins::tool_name(t));
        if (auto r = files::rename_noreplace(out / name, dest / name); !r) {
            restore(dest, old, aside, moved_in);
            return err(io_error(r.error()));
        }
        moved_in.push_back(name);
    }
    // Replaced for good: the earlier programs go with the work folder.
    for (const std::string& name : aside) ::unlink((old / name).c_str());
    log::info(kTarget, "ffmpeg {} installed in {}", pin.target.text(), dest.string());
    return Installed{dest / "ffmpeg", dest / "ffprobe"};
}

// ---- the whole run ---------------------------------------------------------------

namespace {

// Carries over the details that DownloadError::message prints for each kind. A write failure
// becomes an Install error with the system's text.
DownloadError from_fetch(checked_download::FetchError f, std::uint64_t pinned_size) {
    using K = checked_download::FetchError::Kind;
    switch (f.kind) {
        case K::Net: {
            DownloadError e = DownloadError::make(DownloadError::Kind::Net);
            e.net = std::move(f.net);
            return e;
        }
        case K::TooLarge: {
            DownloadError e = DownloadError::make(DownloadError::Kind::TooLarge);
            e.size = pinned_size;
            return e;
        }
        case K::Digest: {
            DownloadError e = DownloadError::make(DownloadError::Kind::Digest);
            e.found = std::move(f.computed_sha256);
            e.pinned = std::move(f.expected_sha256);
            return e;
        }
        case K::Write: break;
    }
    return DownloadError::install(std::move(f.io_text));
}

// Raises the stop flag when the run ends, however it ends.
struct RaiseOnExit {
    CancelFlag flag;
    ~RaiseOnExit() { flag->store(true, std::memory_order_release); }
};

}  // namespace

Result<Installed, DownloadError> download(const pins::Pin& pin, const fs::path& dest, const Progress& progress,
                                          const Config& config, std::stop_token stop) {
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    auto client = net::HttpClient::with_redirect_policy(config.limits, config.redirect_hosts);
    if (!client) {
        DownloadError e = DownloadError::make(DownloadError::Kind::Net);
        e.net = client.error();
        return err(std::move(e));
    }
    // Comes before the first folder is created, so an unfit pin leaves the disk untouched.
    if (auto reason = validate(pin)) return err(DownloadError::make(DownloadError::Kind::InvalidPin, *reason));
    report(0.0);

    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return err(io_error(IoError::from_code(ec)));
    // The sweep runs before this run's own folder exists.
    checked_download::blocking([&] { remove_orphans(dest); });
    // Inside dest, so the swap can use renames within one folder tree. Each return below drops
    // this object and with it the partial downloads.
    auto work = WorkDir::create(dest);
    if (!work) return err(io_error(work.error()));
    // Declared after the work folder: raised before the folder goes.
    RaiseOnExit raise{make_cancel_flag()};
    const CancelFlag& halt = raise.flag;
    // Passes a stop request on to the flag that install polls; the fetch takes the stop token
    // directly. If the stop was requested already, the callback runs right here.
    std::stop_callback on_stop(stop, [halt] { halt->store(true, std::memory_order_release); });

    std::uint64_t total = 0, done = 0;
    for (const pins::Archive& a : pin.archives) total = saturating_add<std::uint64_t>(total, a.size);
    // Keeps the division below defined even for a total of 0.
    const double denominator = static_cast<double>(total == 0 ? 1 : total);

    std::vector<fs::path> files;
    for (std::size_t i = 0; i < pin.archives.size(); ++i) {
        const pins::Archive& a = pin.archives[i];
        fs::path part = work->path / fmt::format("archive-{}.part", i);
        auto fetched = checked_download::fetch_checked(
            *client, a.url, part, a.size, a.sha256,
            [&](std::uint64_t bytes) {
                // Downloads fill the range up to 0.9. With archives of 60 and 40 bytes, 20 bytes
                // into the second gives 0.9 * (60 + 20) / 100 = 0.72.
                report(0.9 * static_cast<double>(saturating_add<std::uint64_t>(done, bytes)) / denominator);
            },
            stop);
        if (!fetched) return err(from_fetch(std::move(fetched).error(), a.size));
        done = saturating_add<std::uint64_t>(done, a.size);
        files.push_back(std::move(part));
    }
    report(0.9);

    // Exceptions are caught inside the blocking call and become an Install error, so the caller
    // sees one kind of failure. install returns its own errors, cancellation included, as they
    // are.
    auto installed = checked_download::blocking([&]() -> Result<Installed, DownloadError> {
        try {
            return install(work->path, files, pin, dest, halt, progress);
        } catch (const std::exception& e) {
            return err(DownloadError::install(fmt::format("the extraction stopped: {}", e.what())));
        } catch (...) {
            return err(DownloadError::install("the extraction stopped: unknown failure"));
        }
    });
    if (!installed) return installed;
    report(1.0);
    return installed;
}

}  // namespace cw::ffmpeg::download
