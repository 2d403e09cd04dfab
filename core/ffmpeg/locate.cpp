/*
 * Finds the first folder whose ffmpeg and ffprobe both answer -version with their own banner. The
 * candidate folders are merged into one list without repeats, and locate validates them in turn
 * until one passes, so the order of the groups decides which installation wins. Within a folder
 * the two programs are normally asked at the same time, so their waits overlap. first_present
 * walks the same list but looks only at file types and runs nothing.
 */
#include "core/ffmpeg/locate.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "core/debug_fmt.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::ffmpeg::locate {

namespace {

// A carriage return is removed only in front of a line feed; text without a line feed comes back
// whole.
std::string first_line(std::string_view text) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::string(text);
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// The folder list without repeats (by components), in search order.
std::vector<fs::path> distinct_folders(const Candidates& c) {
    std::vector<fs::path> all;
    // The first occurrence wins, so a folder that is both configured and on PATH keeps its earlier
    // place.
    auto take = [&](const fs::path& p) {
        for (const auto& seen : all)
            if (paths::same_components(seen, p)) return;
        all.push_back(p);
    };
    if (c.configured) take(*c.configured);
    for (const auto& p : c.extra) take(p);
    if (c.installed) take(*c.installed);
    for (const auto& p : c.path) take(p);
    return all;
}

// Asks ffmpeg on a helper thread and ffprobe on this one. Only ffmpeg's file type is checked
// beforehand; a missing ffprobe is found out by trying to run it. Differing version words are
// logged but accepted, and ffmpeg's word is the one returned.
std::optional<Tools> validate(const fs::path& folder) {
    Tools t{folder / "ffmpeg", folder / "ffprobe", {}};
    std::error_code ec;
    // status follows links, so a link to a regular file passes. An error needs no look at ec, as
    // the status is then not that of a regular file.
    if (!fs::is_regular_file(fs::status(t.ffmpeg, ec))) {
        log::debug(kTarget, "{} rejected: not a file", t.ffmpeg.string());
        return std::nullopt;
    }

    std::optional<std::string> ffmpeg_word, ffprobe_word;
    // An exception does not cross threads by itself, so it is carried here and thrown again after
    // the join.
    std::exception_ptr thread_panic;
    // What the asker throws is the caller's, as if it had asked itself.
    auto asker = thread::start("ffmpeg-version", [&] {
        try {
            ffmpeg_word = version_of(t.ffmpeg, "ffmpeg", kVersionDeadline);
        } catch (...) {
            thread_panic = std::current_exception();
        }
    });
    if (asker) {
        ffprobe_word = version_of(t.ffprobe, "ffprobe", kVersionDeadline);  // a throw joins the asker first
        // The helper writes ffmpeg_word and thread_panic without a lock, so neither may be read
        // before this join.
        asker->join();
    } else {
        log::debug(kTarget, "the ffmpeg-version thread could not start ({}); asking one after the other",
                   asker.error().message());
        ffmpeg_word = version_of(t.ffmpeg, "ffmpeg", kVersionDeadline);
        // One after the other, a rejected ffmpeg saves the wait for ffprobe.
        if (ffmpeg_word) ffprobe_word = version_of(t.ffprobe, "ffprobe", kVersionDeadline);
    }
    if (thread_panic) std::rethrow_exception(thread_panic);

    if (!ffmpeg_word || !ffprobe_word) return std::nullopt;
    if (*ffmpeg_word != *ffprobe_word)
        log::warn(kTarget, "{} answers {}, {} answers {}", t.ffprobe.string(), *ffprobe_word,
                  debug_fmt::quoted(t.ffmpeg.string()), *ffmpeg_word);
    t.version = std::move(*ffmpeg_word);
    return t;
}

}  // namespace

std::string LocateError::message() const {
    return "no folder held an ffmpeg and ffprobe that answer -version (" + std::to_string(tried) + " tried)";
}

std::vector<fs::path> path_folders(std::string_view value) {
    std::vector<fs::path> out;
    std::size_t start = 0;
    for (;;) {
        auto end = value.find(':', start);
        auto piece = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Relative and empty pieces are dropped: "/usr/bin::bin:/opt" gives /usr/bin and /opt.
        if (!piece.empty() && piece.front() == '/') out.emplace_back(std::string(piece));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

Candidates Candidates::from_system(std::optional<fs::path> configured, std::vector<fs::path> extra) {
    Candidates c;
    c.configured = std::move(configured);
    c.extra = std::move(extra);
    // Without a data folder or a PATH, that group just stays empty.
    if (auto data = paths::data_dir()) c.installed = *data / "ffmpeg";
    if (const char* p = std::getenv("PATH")) c.path = path_folders(p);
    return c;
}

std::optional<std::string> banner_version(std::string_view output, std::string_view tool) {
    std::string line = first_line(output);
    std::string prefix = std::string(tool) + " version ";
    if (!std::string_view(line).starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(line).substr(prefix.size());
    std::size_t pos = 0, word_start = std::string_view::npos;
    while (pos < rest.size()) {
        // Kept before step moves pos, so that the word ends in front of the space and not after
        // it.
        std::size_t at = pos;
        auto cp = utf8::step(rest, pos);
        if (!cp) {  // not expected after lossy decoding; count the bytes as a letter
            if (word_start == std::string_view::npos) word_start = at;
            continue;
        }
        if (utf8::is_space(*cp)) {
            if (word_start != std::string_view::npos) return std::string(rest.substr(word_start, at - word_start));
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start == std::string_view::npos) return std::nullopt;
    // The word ran up to the end of the line without a space behind it.
    return std::string(rest.substr(word_start));
}

// Each kind of failure becomes an empty answer with a debug line, so a caller cannot tell a
// missing program from one that hung.
std::optional<std::string> version_of(const fs::path& program, std::string_view tool,
                                      std::chrono::nanoseconds deadline) {
    auto cmd = process::command(program);
    cmd.arg("-version");
    auto run = process::run_command_watching(std::move(cmd), deadline);
    if (!run) {
        log::debug(kTarget, "{} rejected: {}", program.string(), run.error().message());
        return std::nullopt;
    }
    if (!run->success) {
        log::debug(kTarget, "{} rejected: -version failed", program.string());
        return std::nullopt;
    }
    auto word = banner_version(run->text, tool);
    if (!word) log::debug(kTarget, "{} rejected: not an {} banner", program.string(), tool);
    return word;
}

// A folder found here can still fail in locate, since a regular file need not run or print a
// banner.
std::optional<Tools> first_present(const Candidates& candidates) {
    for (const auto& folder : distinct_folders(candidates)) {
        Tools t{folder / "ffmpeg", folder / "ffprobe", {}};
        std::error_code ec;
        if (fs::is_regular_file(fs::status(t.ffmpeg, ec)) && fs::is_regular_file(fs::status(t.ffprobe, ec))) return t;
    }
    return std::nullopt;
}

Result<Tools, LocateError> locate(const Candidates& candidates) {
    auto folders = distinct_folders(candidates);
    for (const auto& folder : folders) {
        if (auto tools = validate(folder)) {
            log::info(kTarget, "ffmpeg {} found in {}", tools->version, folder.string());
            return std::move(*tools);
        }
    }
    // Repeats are already taken out of this count; it is 0 when there was no folder to ask.
    return err(LocateError{folders.size()});
}

}  // namespace cw::ffmpeg::locate
