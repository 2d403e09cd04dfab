/*
 * Decides on a check thread whether a card's command may run, and gathers what the card shows
 * beside that answer. `start` moves the job into the thread's body, and `run` then works in a
 * fixed order: the policy decision, the refusal of a start past the video's end, the picture probe
 * of risky copied cuts, and last the cost. The record travels back over a channel, while the
 * cancel flag goes the other way. The rules on command words meet in `copy_cut_risks_picture`,
 * which picks the inputs worth probing.
 */
#include "core/chat/card_check.h"

#include <utility>

#include "core/chat/batch.h"
#include "core/chat/estimate.h"
#include "core/ffmpeg/args.h"
#include "core/media/extensions.h"
#include "core/media/timecode.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::chat::card_check {

namespace {

using Kind = policy::Decision::Kind;

// False for an empty string, so a map value such as "v:", with nothing after the colon, does not
// pass as a stream number.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Steps by whole UTF-8 characters, so white space of several bytes is found and a byte inside a
// character is not tested on its own.
bool holds_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); i += utf8::char_len_at(s, i))
        if (utf8::space_len_at(s, i) != 0) return true;
    return false;
}

bool is_video(const fs::path& p) { return media::extensions::kind_of(p) == media::MediaKind::Video; }

// The words the rules read: the loaded video's own options and the output's.
std::vector<std::string> command_words(const ffmpeg::gate::Validated& v) {
    // The output's words come last on purpose: `copy_cut_risks_picture` lets a later "-ss" replace
    // an earlier one, so the output's start wins over the input's.
    std::vector<std::string> words = v.video_words;
    words.insert(words.end(), v.output_words.begin(), v.output_words.end());
    return words;
}

}  // namespace

Checked Checked::refused(std::string text) {
    Checked c;
    c.decision.kind = Kind::Refused;
    c.decision.refusal = std::move(text);
    return c;
}

fs::path ffprobe_beside(const fs::path& ffmpeg) { return fs::path(ffmpeg).replace_filename("ffprobe"); }

bool has_picture(const ffmpeg::probe::Metadata& m) { return m.video_codec.has_value() || m.resolution.has_value(); }

std::optional<bool> inputs_have_picture(const fs::path& ffprobe, const std::vector<fs::path>& inputs,
                                        const CancelFlag& cancel, Duration deadline) {
    std::vector<fs::path> probed;
    for (const auto& input : inputs) {
        if (std::any_of(probed.begin(), probed.end(), [&](const fs::path& p) { return safety::same_file(p, input); }))
            continue;
        probed.push_back(input);
        auto m = ffmpeg::probe::probe_with_cancel(ffprobe, input, [&] { return is_set(cancel); }, deadline);
        // One missing answer ends the search with none, even when inputs remain: false would claim
        // that no input has a picture, which is no longer known.
        if (!m || !m->has_value()) return std::nullopt;  // failed, timed out or cancelled
        if (has_picture(**m)) return true;
    }
    if (probed.empty()) return std::nullopt;
    return false;
}

std::optional<std::string> past_the_end(const ffmpeg::gate::Validated& checked,
                                        const std::optional<ffmpeg::probe::Duration>& duration) {
    // A zero duration counts as unknown, or a start at zero would be refused as well. Otherwise
    // equality is enough to refuse: with a video of 60 s, a start at 60 s is refused and one at 59
    // s passes.
    if (!duration || duration->is_zero()) return std::nullopt;
    const auto range = checked.output_range();
    if (!range || !range->start || *range->start < *duration) return std::nullopt;
    return "the command starts at " + media::timecode::format(*range->start) +
           ", at or after the end of the video, which lasts " + media::timecode::format(*duration) +
           ": the output would hold nothing; start the cut before the end";
}

Checked run(const Job& job, const CancelFlag& cancel) {
    // Without a catalog handle an empty catalog stands in, so the pointer can be dereferenced
    // below in both cases.
    const auto catalog = job.catalogs ? job.catalogs->get(job.ffmpeg)
                                      : std::make_shared<const ffmpeg::catalog::Catalog>();
    Checked out;
    out.decision = job.request.decide(job.video, *catalog);
    // The refusal replaces the whole record and returns before any ffprobe run or estimate. Only
    // single commands are tested here; a batch goes on to the probe.
    if ((out.decision.kind == Kind::Run || out.decision.kind == Kind::Exists) && out.decision.validated)
        if (auto sentence = past_the_end(*out.decision.validated, job.duration)) return Checked::refused(std::move(*sentence));

    const std::string& arguments = job.request.action.arguments;
    // Passing none makes the rule judge by the words alone, as if the input had a picture. The
    // probe below then finds out whether it has one.
    auto at_risk = [&](const std::optional<ffmpeg::gate::Validated>& v) {
        return v && copy_cut_risks_picture(*v, arguments, std::nullopt);
    };
    std::vector<fs::path> inputs;
    if (out.decision.kind == Kind::Run || out.decision.kind == Kind::Exists) {
        if (at_risk(out.decision.validated)) inputs.push_back(out.decision.validated->video);
    } else if (out.decision.kind == Kind::Batch && out.decision.batch) {
        // Rows that cannot run are left out, so a file that will not be written costs no probe.
        for (const auto& row : out.decision.batch->rows)
            if (row.runnable() && at_risk(row.decision.validated)) inputs.push_back(row.decision.validated->video);
    }
    // When no cut is at risk the list is empty: no ffprobe starts and `picture` stays none.
    out.picture = inputs_have_picture(ffprobe_beside(job.ffmpeg), inputs, cancel, job.probe_deadline);

    const std::optional<Duration> length =
        job.duration ? std::optional<Duration>(job.duration->as_nanoseconds()) : std::nullopt;
    const std::optional<Duration> cut = job.request.kept ? std::optional<Duration>(job.request.kept->total) : std::nullopt;
    auto c = card_cost::cost(out.decision, job.video, length, cut, job.ffmpeg, catalog);
    out.estimate = c.estimate;
    out.hw_recheck = std::move(c.hw_recheck);
    return out;
}

Result<Started, IoError> start(Job job, std::function<void()> repaint, const thread::Launch& launch) {
    auto ch = make_channel<Checked>();
    auto cancel = make_cancel_flag();
    // The body owns the job, the sender and its own copy of the flag, so it can outlive the
    // caller's frame. If the launch fails, the receiver goes with this function and the caller
    // gets only the error.
    auto body = [job = std::move(job), tx = std::move(ch.sender), cancel, repaint = std::move(repaint)]() mutable {
        // A card that has gone drops the record with its receiver.
        (void)tx.send(run(job, cancel));
        // Must follow the send, so that the repainted window can already find the record.
        if (repaint) repaint();
    };
    if (auto r = launch("cwr-ffmpeg-check", std::move(body)); !r) return err(r.error());
    return Started{std::move(ch.receiver), std::move(cancel)};
}

std::string argv_line(const std::vector<std::string>& argv) {
    std::string line = "ffmpeg";
    for (const auto& a : argv) {
        const std::string text = utf8::lossy(a);
        line += ' ';
        if (holds_space(text)) line += '"' + text + '"';
        else line += text;
    }
    return line;
}

std::string card_command_line(const executor::FfmpegRequest& request, const std::optional<fs::path>& video) {
    // Starts from passing the video and drops it only when the arguments surely name it. Arguments
    // that cannot be split, or a request with a kept list, leave it passed.
    std::optional<fs::path> passed = video;
    if (video && !request.kept) {
        if (auto words = ffmpeg::args::split(request.action.arguments)) {
            const auto& w = *words;
            const auto i = std::find(w.begin(), w.end(), "-i") - w.begin();
            // For "-ss 5 -i clip.mp4 out.mp4" `i` is 2 and the first word is "-ss", so the input
            // leads. Without any "-i", `i` equals the word count and the bounds test below rejects
            // it.
            const bool leading = i == 0 || (i == 2 && w[0] == "-ss");
            if (leading && static_cast<std::size_t>(i) + 1 < w.size()) {
                const fs::path named(w[static_cast<std::size_t>(i) + 1]);
                // A relative name is taken from the loaded video's folder, not from the process's
                // working directory.
                const fs::path resolved = named.is_absolute() ? named : video->parent_path() / named;
                if (safety::same_path(resolved, *video)) passed.reset();
            }
        }
    }
    return request.command_line(passed);
}

bool map_keeps_video(std::string_view value) {
    if (value.ends_with('?')) value.remove_suffix(1);
    // "0:v:0?" loses its question mark and splits into 0, v and 0, which keeps video. "0:a" fails
    // on its second part, and so does "0:1", since a bare stream number does not tell its type.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto colon = value.find(':', start);
        parts.push_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    const auto video = [](std::string_view p) { return p == "v" || p == "V"; };
    if (parts.size() == 1) return parts[0] == "0" || video(parts[0]);
    if (video(parts[0])) return parts.size() == 2 && digits(parts[1]);
    if (!digits(parts[0]) || !video(parts[1])) return false;
    return parts.size() == 2 || (parts.size() == 3 && digits(parts[2]));
}

bool keeps_picture(std::string_view arguments) {
    const auto words = ffmpeg::args::split(arguments);
    if (!words) return false;
    std::vector<std::string_view> maps;
    for (std::size_t i = 0; i < words->size(); ++i) {
        // "-vn" decides at once, whatever the maps say. Otherwise one map that selects video is
        // enough, even among audio maps.
        if ((*words)[i] == "-vn") return false;
        if ((*words)[i] == "-map" && i + 1 < words->size()) maps.push_back((*words)[i + 1]);
    }
    return maps.empty() || std::any_of(maps.begin(), maps.end(), map_keeps_video);
}

bool copy_cut_risks_picture(const ffmpeg::gate::Validated& checked, std::string_view arguments,
                            std::optional<bool> input_has_picture) {
    const auto words = command_words(checked);
    if (words.size() < 2) return false;
    std::optional<std::string_view> start;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "-ss") start = words[i + 1];
        // For "-map -0:v" the minus is cut off and "0:v" is judged like a positive map.
        if (words[i] == "-map" && words[i + 1].starts_with('-') && map_keeps_video(std::string_view(words[i + 1]).substr(1)))
            return false;  // the command removes the picture itself
    }
    // A start such as "00:00:00" holds no digit above zero and therefore cuts nothing off the
    // beginning; "0.5" does count.
    if (!start || start->starts_with('-') || start->find_first_of("123456789") == std::string_view::npos) return false;
    if (estimate::last_video_encoder(words) != "copy") return false;
    if (!keeps_picture(arguments) || !is_video(checked.video) || !is_video(checked.output)) return false;
    return input_has_picture.value_or(true);
}

}  // namespace cw::chat::card_check
