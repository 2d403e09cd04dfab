/*
 * Turns an ffmpeg action into a short clip on disk and ties the clip's folder to the life of an
 * object. prepare_in cuts the command to five seconds, has the gate check it and makes a fresh
 * subfolder; run then spawns ffmpeg and polls it until it ends, runs out of time or is cancelled.
 * The folder has one owner at a time, Prepared until run succeeds and Preview afterwards, and the
 * owner's destructor deletes it. State shared by the whole process is a counter for folder names
 * and a flag that lets folders left by ended processes be cleared once.
 */
#include "core/chat/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/chat/estimate.h"
#include "core/decimal.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::chat::preview {

namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::preview";
std::atomic<std::uint64_t> counter{0};
// Spent by the first preparation that gets as far as having a private folder. Later preparations
// skip the purge, even when they are given another previews folder.
std::once_flag purged;

std::string sys_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The path travels as an integer because that is what the step's argument holds, so the characters
// it points to must stay alive until the process has been spawned. Returns 0 or the errno of
// chdir.
int chdir_step(std::intptr_t folder) { return ::chdir(reinterpret_cast<const char*>(folder)) == 0 ? 0 : errno; }

// An absolute folder of this user's that is not a link.
bool own_folder(const fs::path& p) {
    // lstat looks at the entry itself, so a link to a folder fails S_ISDIR here, where stat would
    // follow it and accept the target.
    struct stat st;
    return p.is_absolute() && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Keeps only the last extension, since ffmpeg picks the container from it: "clip.mp4" gives
// "preview.mp4" and "a.b.mkv" gives "preview.mkv". A name without a dot, or whose only dot comes
// first as in ".mp4", gives a bare "preview".
std::string file_name_for(const fs::path& output) {
    const std::string last = utf8::lossy(output.filename().native());
    const auto dot = last.rfind('.');
    if (last.empty() || dot == std::string::npos || dot == 0) return "preview";
    return "preview." + last.substr(dot + 1);
}

Result<ffmpeg::gate::Validated, std::string> checked(const std::vector<std::string>& words, const fs::path& video,
                                                     const std::string& output,
                                                     const std::vector<ffmpeg::gate::Duration>& starts,
                                                     const ffmpeg::catalog::Catalog& catalog) {
    // The first analysis leaves the start times out. Its result stands when there are none to give
    // or when the command it accepted has a seek; otherwise the analysis with the start times
    // decides, even if the first one failed.
    auto first = ffmpeg::gate::analyze_with(words, video, output, {}, catalog);
    if (starts.empty() || (first && first->seek)) {
        if (!first) return err(first.error().message());
        return std::move(*first);
    }
    auto second = ffmpeg::gate::analyze_with(words, video, output, starts, catalog);
    if (!second) return err(second.error().message());
    return std::move(*second);
}

// Gives up after one attempt on the caller's thread; true when the folder is gone.
bool try_remove(const fs::path& folder, std::error_code& ec) {
    // The caller's error code keeps the failure of the latest attempt, which is what remove_folder
    // logs once it gives up.
    ec.clear();
    fs::remove_all(folder, ec);
    return !ec || ec == std::errc::no_such_file_or_directory;
}

}  // namespace

// The source is marked as handed over, so its destructor leaves the folder alone. Without this,
// moving a Prepared out of prepare_in or into run would delete the folder still in use.
Prepared::Prepared(Prepared&& o) noexcept
    : command(std::move(o.command)), folder(std::move(o.folder)), file(std::move(o.file)),
      handed_over(std::exchange(o.handed_over, true)) {}

Prepared::~Prepared() {
    if (!handed_over && !folder.empty()) remove_folder(folder);
}

// A moved-from path has no guaranteed value, and emptiness is the only sign the destructor has
// that a Preview owns nothing, so the source is cleared explicitly.
Preview::Preview(Preview&& o) noexcept : folder(std::move(o.folder)), file(std::move(o.file)) { o.folder.clear(); }

Preview::~Preview() {
    if (!folder.empty()) remove_folder(folder);
}

std::optional<fs::path> folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && own_folder(runtime))
        return fs::path(runtime) / kFolderName;
    if (auto data = paths::data_dir()) return *data / "cache" / kFolderName;
    return std::nullopt;
}

Result<void, std::string> ensure_private(const fs::path& previews) {
    std::error_code ec;
    // An error here is not looked at, because the mkdir on the next line fails too when the parent
    // is missing and reports the reason.
    fs::create_directories(previews.parent_path(), ec);
    // Asking for 0700 at creation leaves no moment at which the folder is open to others. A folder
    // that already exists goes on to the checks below.
    if (::mkdir(previews.c_str(), 0700) != 0 && errno != EEXIST) return err(sys_text(errno));
    // The owner and the mode are checked and changed through this descriptor rather than by name,
    // so they concern one and the same folder even if the name is replaced meanwhile.
    const int fd = ::open(previews.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since the lstat below may overwrite errno. That lstat only serves to give a
        // link its own message.
        const int e = errno;
        struct stat st;
        if (::lstat(previews.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return err(std::string("it is a symbolic link"));
        return err(sys_text(e));
    }
    struct stat st;
    // Problems are collected instead of returned so that the descriptor is closed on each path. A
    // folder of this user's with mode 0755 is no problem: fchmod brings it to 0700 and it passes.
    std::optional<std::string> problem;
    if (::fstat(fd, &st) != 0)
        problem = sys_text(errno);
    else if (st.st_uid != ::geteuid())
        problem = "it belongs to another user";
    else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0)
        problem = sys_text(errno);
    ::close(fd);
    if (problem) return err(std::move(*problem));
    return {};
}

Result<std::optional<Prepared>, std::string> prepare_with(const std::string& arguments, const std::string& output,
                                                          const fs::path& video,
                                                          const std::vector<ffmpeg::gate::Duration>& starts,
                                                          const ffmpeg::catalog::Catalog& catalog) {
    const auto previews = folder();
    if (!previews) return err(std::string("the preview folder could not be created: no runtime or data folder is known"));
    return prepare_in(*previews, arguments, output, video, starts, catalog);
}

Result<std::optional<Prepared>, std::string> prepare_in(const fs::path& previews, const std::string& arguments,
                                                        const std::string& output, const fs::path& video,
                                                        const std::vector<ffmpeg::gate::Duration>& starts,
                                                        const ffmpeg::catalog::Catalog& catalog) {
    auto split = ffmpeg::args::split(arguments);
    if (!split) return err("the arguments cannot be read: " + split.error().message());
    auto words = ffmpeg::args::clean_placeholders(std::move(*split)).words;
    // Placed after the action's own words, these limit the output, and as ffmpeg keeps the last of
    // a repeated option they win over an earlier "-t 30". They are added before the gate runs, so
    // the gate judges the shortened command.
    words.push_back("-t");
    words.push_back("5");
    if (!utf8::is_valid(output)) return err(std::string("the output path is not valid text"));

    auto command = checked(words, video, output, starts, catalog);
    if (!command) return err(std::move(command).error());
    // Decided before anything is created, so a copy leaves no folder behind.
    if (estimate::is_copy(command->output_words)) return std::optional<Prepared>();

    if (auto ok = ensure_private(previews); !ok) return err("the preview folder could not be created: " + ok.error());
    std::call_once(purged, [&] { purge_stale(previews); });

    // Read before the loop, because the command is moved into the Prepared there.
    const std::string file = file_name_for(command->output);
    // mkdir both tests and claims a name. If "4120-0" is still there from an earlier process that
    // had the same pid, EEXIST leads on to "4120-1"; any other error ends the attempt at once.
    for (unsigned i = 0; i < kFolderNames; ++i) {
        const fs::path dir = previews / fmt::format("{}-{}", ::getpid(), counter.fetch_add(1));
        if (::mkdir(dir.c_str(), 0700) == 0) return std::optional<Prepared>(Prepared(std::move(*command), dir, dir / file));
        if (errno != EEXIST) return err("the preview folder could not be created: " + sys_text(errno));
    }
    return err(std::string("no free name in the preview folder"));
}

// Owning the Prepared by value means that each early return also removes the folder. The child
// guard is a local, so it is destroyed before the parameter: ffmpeg is stopped first and its
// folder deleted after.
Result<Preview, std::string> run(Prepared prepared, const fs::path& ffmpeg, const CancelFlag& cancel) {
    process::Command cmd = process::command(ffmpeg);
    cmd.arg("-hide_banner", "-nostdin", "-n");
    cmd.arg_list(prepared.command.argv_to(prepared.file));
    cmd.std_in(process::Stdio::Null).std_out(process::Stdio::Null).std_err(process::Stdio::Null);
    // Running in the video's folder lets plain file names in the arguments, such as a companion's,
    // resolve there. This variable must outlive the spawn, since the step holds only a pointer to
    // its text.
    const fs::path workdir = prepared.command.video.parent_path();
    if (workdir.is_absolute()) cmd.add_pre_exec({chdir_step, reinterpret_cast<std::intptr_t>(workdir.c_str())});
    auto spawned = process::spawn_retrying(cmd);
    if (!spawned) return err("the preview could not run: " + spawned.error().message());
    process::ChildGuard child(std::move(*spawned));
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    if (is_set(cancel)) return err(std::string("the preview was cancelled: nothing to show"));  // the guard kills
    for (;;) {
        // Three answers in one: an error when the state cannot be read, an empty value while
        // ffmpeg runs, and the exit code once it has ended.
        auto ended = child->try_wait();
        if (!ended) return err("the preview could not be read: " + ended.error().message());
        if (*ended) {
            if (**ended != 0) return err(std::string("ffmpeg did not write the preview: nothing to show"));
            // A zero exit code is not enough: the file must also exist, be a regular file and hold
            // at least one byte.
            struct stat st;
            if (::stat(prepared.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
                return err(std::string("ffmpeg wrote no preview: nothing to show"));
            prepared.handed_over = true;
            return Preview(prepared.folder, prepared.file);
        }
        // Looked at after try_wait, so a run that ended just at the limit still counts as
        // finished.
        if (std::chrono::steady_clock::now() >= deadline)
            return err(std::string("the preview did not answer in time: nothing to show"));
        std::this_thread::sleep_for(kTurn);
        if (is_set(cancel)) return err(std::string("the preview was cancelled: nothing to show"));
    }
}

void remove_folder(const fs::path& folder) {
    std::error_code ec;
    if (try_remove(folder, ec)) return;
    auto started =
        thread::start_detached("preview-removal", [folder, ec]() mutable {
            for (int i = 0; i < 9; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (try_remove(folder, ec)) return;
            }
            log::warn(kTarget, "the preview folder {} could not be removed: {}", log::outside(folder.native()),
                      ec.message());
        });
    if (!started)
        log::warn(kTarget, "the preview folder {} could not be removed: {}", log::outside(folder.native()),
                  ec.message());
}

void purge_stale(const fs::path& previews) {
    std::error_code ec;
    fs::directory_iterator it(previews, ec), end;
    if (ec) return;
    const pid_t self = ::getpid();
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().native();
        // Only names made of digits, a dash and digits are considered, as prepare_in makes them.
        // "4120-7" passes; "4120-", "-7" and "4120-7-x" are left alone.
        const auto dash = name.find('-');
        if (!utf8::is_valid(name) || dash == std::string::npos || dash == 0 || dash + 1 == name.size()) continue;
        const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
        if (!digits(std::string_view(name).substr(0, dash)) || !digits(std::string_view(name).substr(dash + 1))) continue;
        const auto pid = decimal::parse<std::uint32_t>(std::string_view(name).substr(0, dash));
        // This process's own folders may hold previews in use, so they are skipped whatever their
        // number.
        if (!pid || static_cast<pid_t>(*pid) == self) continue;
        struct stat st;
        // Only ENOENT shows that the process has ended. Any other outcome keeps the folder,
        // including a new process that happens to have the same pid.
        if (::stat(fmt::format("/proc/{}", *pid).c_str(), &st) == 0 || errno != ENOENT) continue;
        // Only this user's own folders, never through a link.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // Kept apart from the iterator's error code, so one folder that cannot be removed does not
        // end the walk.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm && rm != std::errc::no_such_file_or_directory)
            log::warn(kTarget, "the stale preview folder {} could not be removed: {}", log::outside(it->path().native()),
                      rm.message());
    }
}

}  // namespace cw::chat::preview
