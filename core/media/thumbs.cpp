/*
 * Answers requests for a video's picture and details, from the cache folder where possible and
 * otherwise by probing the video and having ffmpeg extract a frame. take_one drives a request: it
 * derives a key from the path, turns away keys that failed before, tries the cache, then probes,
 * extracts and stores. A request that has gone stale gets no answer, whereas a failed one gets an
 * answer without a picture. Shared carries what requests have in common, with the tools and the
 * failed keys each under a mutex of its own.
 */
#include "core/media/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "core/cancel.h"
#include "core/error_fmt.h"
#include "core/fd.h"
#include "core/file_bytes.h"
#include "core/ffmpeg/input_arg.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/process.h"

namespace cw::media::thumbs {

namespace {

// Two layers of optional: the outer one is empty when the value is neither null nor a string, the
// inner one when it is null. Callers can thus refuse a wrong type and still accept a missing text.
template <class J>
std::optional<std::optional<std::string>> text_or_null(const J& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (v.is_string()) return std::optional<std::string>(v.template get<std::string>());
    return std::nullopt;
}

Answer path_only(const Work& w) { return {w.path, std::nullopt, std::nullopt}; }

void remember_failed(Shared& shared, const Key& key) {
    std::lock_guard lk(shared.failed_mu);
    shared.failed.insert(key);
}

std::optional<Tools> located_tools(Shared& shared) {
    if (auto t = shared.known_tools()) return t;
    if (!shared.may_locate) return std::nullopt;
    std::lock_guard lk(shared.locate_lock);
    // Checked again under the lock, since another request may have finished the search while this
    // one waited.
    if (auto t = shared.known_tools()) return t;
    // The flag is set before searching, so a search that found nothing is not repeated by each
    // later request.
    if (shared.locate_tried.exchange(true)) return std::nullopt;
    auto found = ffmpeg::locate::locate(ffmpeg::locate::Candidates::from_system(std::nullopt, {}));
    if (!found) {
        log::info(kTarget, "no ffmpeg for the file browser's pictures: {}", found.error().message());
        // The tools may have become known by another way while the search ran.
        return shared.known_tools();
    }
    // tools_mu is taken only after the search, so known_tools() is not held up by it. Tools set in
    // the meantime are kept.
    std::lock_guard tl(shared.tools_mu);
    if (!shared.tools) shared.tools = std::move(found.value());
    return shared.tools;
}

}  // namespace

// ---- details --------------------------------------------------------------------------

MediaInfo MediaInfo::of(const ffmpeg::probe::Metadata& m) { return {m.resolution, m.video_codec, m.duration}; }

// Parts that are unknown are left out together with their separator. 3,725 seconds, "1920x1080"
// and "h264" give "01:02:05 · 1920×1080 · h264"; hours run on past 24.
std::string MediaInfo::line() const {
    std::string out;
    auto add = [&out](std::string part) {
        if (!out.empty()) out += " \u00b7 ";
        out += part;
    };
    if (!duration.is_zero()) {
        std::uint64_t s = duration.secs;
        add(fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60));
    }
    if (resolution) {
        auto x = resolution->find('x');
        add(x == std::string::npos ? *resolution
                                   : fmt::format("{}\u00d7{}", resolution->substr(0, x), resolution->substr(x + 1)));
    }
    if (video_codec) add(*video_codec);
    return out;
}

// Whole milliseconds, stopping at the largest value instead of wrapping round: 12 s and
// 345,678,901 ns become 12,345. info() turns that into 12 s and 345,000,000 ns, so cached details
// lose what lies below a millisecond.
Details Details::of(const MediaInfo& info) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t secs = info.duration.secs;
    std::uint64_t ms = secs > kMax / 1000 ? kMax : secs * 1000;
    std::uint64_t part = info.duration.nanos / 1'000'000;
    ms = ms > kMax - part ? kMax : ms + part;
    return {ms, info.resolution, info.video_codec};
}

MediaInfo Details::info() const {
    return {resolution, video_codec,
            Duration{duration_ms / 1000, static_cast<std::uint32_t>((duration_ms % 1000) * 1'000'000)}};
}

std::string Details::text() const {
    nlohmann::ordered_json j;
    j["duration_ms"] = duration_ms;
    j["resolution"] = resolution ? nlohmann::ordered_json(*resolution) : nlohmann::ordered_json(nullptr);
    j["video_codec"] = video_codec ? nlohmann::ordered_json(*video_codec) : nlohmann::ordered_json(nullptr);
    return json_strict::dump(j);
}

// Two forms are read: the object that text() writes, and an array of three in the same order, such
// as [12345, "1920x1080", null]. The duration must be an unsigned integer, so -1 and 1.5 are
// refused. In an object the two texts may be absent, and other keys are ignored.
std::optional<Details> Details::parse(std::string_view text) {
    auto parsed = json_strict::parse(text, {.refuse_bom = true, .refuse_duplicates = true, .max_depth = 128});
    if (!parsed) return std::nullopt;
    const auto& j = parsed.value();
    Details d;
    auto set_text = [](const nlohmann::json& v, std::optional<std::string>& into) {
        auto t = text_or_null(v);
        if (!t) return false;
        into = std::move(*t);
        return true;
    };
    if (j.is_array()) {
        if (j.size() != 3 || !j[0].is_number_unsigned()) return std::nullopt;
        d.duration_ms = j[0].get<std::uint64_t>();
        if (!set_text(j[1], d.resolution) || !set_text(j[2], d.video_codec)) return std::nullopt;
        return d;
    }
    if (!j.is_object()) return std::nullopt;
    auto dur = j.find("duration_ms");
    if (dur == j.end() || !dur->is_number_unsigned()) return std::nullopt;
    d.duration_ms = dur->get<std::uint64_t>();
    if (auto r = j.find("resolution"); r != j.end() && !set_text(*r, d.resolution)) return std::nullopt;
    if (auto c = j.find("video_codec"); c != j.end() && !set_text(*c, d.video_codec)) return std::nullopt;
    return d;
}

// Failure is only logged, as the picture is already in place. A missing or half-written text gives
// no details on the next request, which then makes both anew.
void write_details(const fs::path& cache, std::string_view key, const MediaInfo& info) {
    std::string text = Details::of(info).text();
    auto fail = [](const IoError& e) { log::debug(kTarget, "no details beside a picture: {}", e.message()); };
    // Never through a link, and truncated only once it is known to be a file.
    auto f = file_bytes::open_regular(cache / details_name(key), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (!f) return fail(f.error());
    if (::ftruncate(f->get(), 0) != 0) return fail(IoError::from_errno());
    if (auto w = fd::write_all(f->get(), text); !w) return fail(w.error());
}

std::optional<Details> read_details(const fs::path& cache, std::string_view key) {
    auto text = file_bytes::read_whole(cache / details_name(key), kDetailsMax);
    if (!text) return std::nullopt;
    return Details::parse(text.value());
}

// ---- the picture ----------------------------------------------------------------------

std::string ThumbError::message() const {
    switch (kind) {
        case Kind::Io: return io.message();
        case Kind::NotRead: return "ffmpeg did not read the video";
        case Kind::TimedOut: return "ffmpeg did not answer in time";
    }
    return {};
}

// The point is the same share of every video's length, in seconds with three decimals; an unknown
// length of zero gives "0.000", the first frame.
std::string seek_text(Duration duration) { return fmt::format("{:.3f}", duration.as_seconds() * kSeekShare); }

// ffmpeg's output goes into a temporary in the cache folder, which takes its final name only when
// complete, so no half-written picture is found under that name. The result is the picture's path,
// an empty optional when the request went stale, or an error.
Result<std::optional<fs::path>, ThumbError> extract(Shared& shared, const fs::path& ffmpeg, const fs::path& video,
                                                    Duration duration, const fs::path& cache, std::string_view key,
                                                    std::uint64_t generation) {
    auto dir = open_folder(cache);
    if (!dir) return err(ThumbError::from_io(dir.error()));
    auto temp = create_temporary(dir->get(), key);
    if (!temp) return err(ThumbError::from_io(temp.error()));
    const Temporary& temporary = temp.value();
    // Each exit below that does not rename the temporary has to call this. It uses the folder's
    // descriptor, which dir keeps open until the function returns.
    auto remove_temp = [&, d = dir->get()] { remove_temporary(d, temporary); };

    auto cmd = process::command(ffmpeg);
    cmd.std_err(process::Stdio::Null);
    output_into(cmd, dir->get(), temporary);
    // -ss stands before -i so that ffmpeg seeks in the input instead of decoding everything up to
    // that point.
    cmd.arg("-hide_banner", "-nostdin", "-y", "-ss", seek_text(duration), "-i", ffmpeg::input_arg(video));
    // A video narrower than the limit keeps its width, and -1 derives the height from the aspect
    // ratio. The comma is escaped because a bare one would end the filter.
    cmd.arg("-frames:v", "1", "-vf", fmt::format("scale=min({}\\,iw):-1", kMaxWidth));
    cmd.arg("-update", "1", "-c:v", "png", "-f", "image2", "pipe:1");
    auto started = process::spawn_retrying(cmd);
    if (!started) {
        remove_temp();
        return err(ThumbError::from_io(started.error()));
    }

    enum class End { Exited, Cancelled, TimedOut, WaitFailed };
    End end = End::Exited;
    IoError wait_error;
    int status = -1;
    {
        // The guard's block ends before the temporary is examined or removed, so ffmpeg is no
        // longer writing to it by then.
        process::ChildGuard child(std::move(started.value()));
        const auto deadline = std::chrono::steady_clock::now() + kExtractLimit;
        for (;;) {
            if (shared.stale(generation)) { end = End::Cancelled; break; }
            // Asked before the deadline is checked, so a child that finished during the last pause
            // counts as exited and not as timed out.
            auto r = child->try_wait();
            if (!r) { end = End::WaitFailed; wait_error = r.error(); break; }
            if (r.value()) { status = *r.value(); break; }
            if (std::chrono::steady_clock::now() >= deadline) { end = End::TimedOut; break; }
            sleep_steady(kPoll);
        }
    }  // killed unless it exited, and reaped

    if (end != End::Exited || !process::succeeded(status)) {
        remove_temp();
        switch (end) {
            case End::Cancelled: return std::optional<fs::path>();
            case End::TimedOut: return err(ThumbError::timed_out());
            case End::WaitFailed: return err(ThumbError::from_io(wait_error));
            // Reached only with an unsuccessful exit status.
            case End::Exited: return err(ThumbError::not_read());
        }
    }
    // ffmpeg can exit with success without having written a frame, so the status alone does not
    // prove a picture.
    if (!filled(temporary)) {
        remove_temp();
        return err(ThumbError::not_read());
    }
    std::string final_name = picture_name(key);
    // Both names are relative to the open folder, so the rename stays within it and replaces an
    // older picture of the same key in one step.
    if (::renameat(dir->get(), temporary.name.c_str(), dir->get(), final_name.c_str()) != 0) {
        IoError e = IoError::from_errno();
        remove_temp();
        return err(ThumbError::from_io(e));
    }
    return std::optional<fs::path>(cache / final_name);
}

// ---- one request ----------------------------------------------------------------------

std::optional<Tools> Shared::known_tools() const {
    std::lock_guard lk(tools_mu);
    return tools;
}

// An empty result means the request went stale. Every other outcome is an Answer, which carries at
// least the path.
std::optional<Answer> take_one(Shared& shared, const Work& work) {
    if (!shared.cache) return path_only(work);
    const fs::path& cache = *shared.cache;
    auto key = Key::of(work.path);
    if (!key) return path_only(work);
    {
        std::lock_guard lk(shared.failed_mu);
        if (shared.failed.count(*key)) return path_only(work);
    }

    fs::path picture = cache / picture_name(key->text);
    struct stat st{};
    if (::stat(picture.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        if (auto details = read_details(cache, key->text)) return Answer{work.path, picture, details->info()};

    auto tools = located_tools(shared);
    // Not remembered as a failure: the video may be fine, and a later request can succeed once the
    // tools are known.
    if (!tools) return path_only(work);
    if (shared.stale(work.generation)) return std::nullopt;

    auto probed = ffmpeg::probe::probe_with_cancel(tools->ffprobe, work.path,
                                                   [&] { return shared.stale(work.generation); });
    // Must come before the error check, or a probe broken off by cancelling could mark a good
    // video as failed.
    if (shared.stale(work.generation)) return std::nullopt;
    if (!probed) {
        log::debug(kTarget, "{} has no picture: {}", log::outside(work.path.string()), probed.error().message());
        remember_failed(shared, *key);
        return path_only(work);
    }
    if (!probed.value()) return std::nullopt;
    MediaInfo info = MediaInfo::of(*probed.value());

    auto made = extract(shared, tools->ffmpeg, work.path, info.duration, cache, key->text, work.generation);
    if (!made) {
        log::info(kTarget, "{} has no picture: {}", log::outside(work.path.string()), made.error().message());
        remember_failed(shared, *key);
        // The probe succeeded, so its details are still given even though there is no picture.
        return Answer{work.path, std::nullopt, info};
    }
    if (!made.value()) return std::nullopt;
    write_details(cache, key->text, info);
    // Set only when a new picture was added, since answers from the cache do not make it grow.
    shared.prune_due.store(true);
    return Answer{work.path, *made.value(), info};
}

}  // namespace cw::media::thumbs
