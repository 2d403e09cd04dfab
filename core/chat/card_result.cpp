/*
 * Probes a finished output and measures its loudness, finds the first file of a numbered series,
 * and checks a subtitle file for readability. look_at_output sends twice, the probe's answer first
 * and the loudness later, so the slower measurement does not hold back the first answer.
 * counter_in splits a name pattern around its number, first_numbered matches folder entries
 * against that split, and look_at_result hands the match to the caller's test. The functions share
 * no state, and a failure shows as none, false or a send that does not happen.
 */
#include "core/chat/card_result.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "core/chat/card_check.h"
#include "core/subtitles/io.h"
#include "core/utf8.h"

namespace cw::chat::card_result {

namespace {

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// The number between the prefix and the suffix, when the name is one of the series.
std::optional<std::uint64_t> number_in(std::string_view name, const Counter& c) {
    // The strict comparison leaves room for at least one digit and keeps prefix and suffix from
    // overlapping. With both equal to "a", the name "a" would pass the two tests below and make
    // the length given to substr wrap around.
    if (name.size() <= c.prefix.size() + c.suffix.size()) return std::nullopt;
    if (!name.starts_with(c.prefix) || !name.ends_with(c.suffix)) return std::nullopt;
    const std::string_view digits = name.substr(c.prefix.size(), name.size() - c.prefix.size() - c.suffix.size());
    std::uint64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tested before the multiplication so that n cannot wrap: after 1844674407370955161 a
        // digit 5 still reaches the 64-bit maximum, while a 6 gives none.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

void look_at_output(const OutputJob& job, const Sender<OutputLook>& look, const Sender<ffmpeg::detect::Loudness>& loudness,
                    const std::function<void()>& repaint) {
    auto cancelled = [&] { return is_set(job.cancel); };
    auto probed = ffmpeg::probe::probe_with_cancel(job.ffprobe, job.output, cancelled, job.probe_deadline);
    if (!probed || !*probed) return;
    const ffmpeg::probe::Metadata& m = **probed;
    bool lost = false;
    // The reference is probed only when the output has no picture; if that probe fails, the flag
    // stays false.
    if (job.reference && !card_check::has_picture(m)) {
        auto ref = ffmpeg::probe::probe_with_cancel(job.ffprobe, *job.reference, cancelled, job.probe_deadline);
        lost = ref && *ref && card_check::has_picture(**ref);
    }
    look.send(OutputLook{m, lost});
    if (repaint) repaint();

    if (m.audio.empty() || cancelled() || !job.ffmpeg) return;
    ffmpeg::detect::Request r;
    r.kind = ffmpeg::detect::Kind::Loudness;
    auto report = ffmpeg::detect::run_with_timeout(*job.ffmpeg, job.output, r, false, cancelled, job.loudness_limit);
    if (!report || report->stopped_after || !report->loudness) return;
    if (!finite(report->loudness->integrated) || !finite(report->loudness->true_peak)) return;
    loudness.send(*report->loudness);
    if (repaint) repaint();
}

std::optional<Counter> counter_in(std::string_view name) {
    if (!utf8::is_valid(name)) return std::nullopt;
    Counter c;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            c.prefix += name[i];
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '%') {
            c.prefix += '%';
            ++i;
            continue;
        }
        // The digits may be absent, so "%d" counts too. In "50%_%02d.png" the first "%" meets "_"
        // and stays text; the second ends the prefix "50%_" and leaves the suffix ".png".
        std::size_t j = i + 1;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
        if (j < name.size() && name[j] == 'd') {
            c.suffix = std::string(name.substr(j + 1));
            return c;
        }
        c.prefix += '%';  // a "%" that starts no counter stays part of the name
    }
    return std::nullopt;
}

std::optional<fs::path> first_numbered(const fs::path& folder, const Counter& counter) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::optional<std::pair<std::uint64_t, std::string>> best;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (!utf8::is_valid(name)) continue;
        const auto n = number_in(name, counter);
        // Numbers are compared by value, not as text, so "9" comes before "10", and "007" ties
        // with "7".
        if (n && (!best || *n < best->first)) best = std::pair{*n, std::string(name)};
    }
    ::closedir(d);
    if (!best) return std::nullopt;
    return folder / best->second;
}

ResultLook look_at_result(const fs::path& path, const std::optional<Counter>& counter, const FileTest& test) {
    if (!counter) return {test(path), std::nullopt};
    fs::path folder = path.parent_path();
    // A bare file name has an empty parent path, which opendir would reject.
    if (folder.empty()) folder = ".";
    auto first = first_numbered(folder, *counter);
    if (!first) return {false, std::nullopt};
    return {test(*first), first};
}

bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<subtitles::qa::Issues> subtitle_qa(const fs::path& path) {
    auto read = subtitles::read_file_with(path, std::nullopt);
    if (!read || read->subtitles.cues.empty()) return std::nullopt;
    return subtitles::qa::check(read->subtitles);
}

}  // namespace cw::chat::card_result
