/*
 * Turns a validated command into the final ffmpeg argument list and works out which stretch of
 * time its output covers. Both jobs read the stored output words through option_pairs, which
 * decides where a word takes the next one as its value. The list is built in the order ffmpeg
 * needs: the loaded video, the further inputs, the output words, then the muxer and the path. At
 * the end the same words are examined for the streams and codecs in use, to decide whether
 * steady's extra words must follow.
 */
#include "core/ffmpeg/gate_validated.h"

#include <limits>

#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/steady.h"
#include "core/safety.h"

namespace cw::ffmpeg::gate {

namespace {

// The ceiling that add() returns instead of wrapping round, so a huge time stays huge and does not
// turn into a small one.
constexpr Duration kLargest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};

Duration add(const Duration& a, const Duration& b) {
    Duration r;
    std::uint32_t nanos = a.nanos + b.nanos;
    std::uint64_t carry = nanos >= 1'000'000'000 ? 1 : 0;
    if (carry) nanos -= 1'000'000'000;
    if (__builtin_add_overflow(a.secs, b.secs, &r.secs) || __builtin_add_overflow(r.secs, carry, &r.secs))
        return kLargest;
    r.nanos = nanos;
    return r;
}

// a - b, at least zero.
Duration sub(const Duration& a, const Duration& b) {
    // Past this line a is larger, so when its nanoseconds are the smaller part its seconds must
    // exceed those of b, and the borrow below cannot go under zero. For 5.2 s - 3.9 s the seconds
    // go from 2 to 1 and the rest is 0.3 s.
    if (a <= b) return {};
    Duration r{a.secs - b.secs, 0};
    if (a.nanos >= b.nanos) {
        r.nanos = a.nanos - b.nanos;
    } else {
        r.secs -= 1;
        r.nanos = a.nanos + 1'000'000'000 - b.nanos;
    }
    return r;
}

// The defaults stand for a command without -map, where ffmpeg picks video and audio by itself.
struct Streams {
    bool video = true, audio = true, other = false;
};

Streams reaching(const std::vector<Token>& tokens) {
    std::vector<std::string> maps;
    for (const auto& t : tokens)
        if (t.word == "-map" && t.value) maps.push_back(*t.value);
    Streams s;
    // One positive -map turns off the automatic choice, so both flags start from false. With
    // negative maps alone the defaults stay and the maps only take away.
    const bool any_positive = std::any_of(maps.begin(), maps.end(), [](const std::string& m) { return !m.starts_with('-'); });
    if (any_positive) s.video = s.audio = false;
    for (std::string_view m : maps) {
        const bool negative = m.starts_with('-');
        if (negative) m.remove_prefix(1);
        if (m.ends_with('?')) m.remove_suffix(1);
        if (m.starts_with('[')) continue;
        const auto colon = m.find(':');
        const auto index = m.substr(0, colon);
        // Maps act in the order given: "-map 0 -map -0:a" first sets both flags, then clears
        // audio. "0:v:0" counts as video by its first letter, while "0:s" and a bare stream number
        // such as "0:1" count as other.
        if (index == "0" && colon == std::string_view::npos) {
            s.video = s.audio = !negative;
        } else if (index == "0") {
            const auto rest = m.substr(colon + 1);
            const auto type = rest.substr(0, rest.find(':'));
            if (type == "v" || type == "V") s.video = !negative;
            else if (type == "a") s.audio = !negative;
            else if (!negative) s.other = true;
        } else if (index.size() == 1) {
            if (!negative) s.other = true;
        }
    }
    // These are applied after all maps because they switch the kind off wherever they stand among
    // the words.
    for (const auto& t : tokens) {
        if (t.word == "-vn") s.video = false;
        if (t.word == "-an") s.audio = false;
    }
    return s;
}

struct Codecs {
    std::optional<std::string> video, audio;
};

// Later words overwrite earlier ones, so "-c copy -c:a aac" gives copy for video and aac for
// audio. A codec that no word names stays unset, which wants_throwaway does not take for a copy.
Codecs codecs_of(const std::vector<Token>& tokens) {
    Codecs c;
    for (const auto& t : tokens) {
        if (!t.value) continue;
        const auto colon = t.word.find(':');
        const std::string_view name = std::string_view(t.word).substr(0, colon);
        if (name == "-c" || name == "-codec") {
            if (colon == std::string::npos) {
                c.video = c.audio = *t.value;
            } else {
                const auto spec = std::string_view(t.word).substr(colon + 1);
                const auto first = spec.substr(0, spec.find(':'));
                if (first == "v" || first == "V") c.video = *t.value;
                else if (first == "a") c.audio = *t.value;
            }
        } else if (t.word == "-vcodec") {
            c.video = *t.value;
        } else if (t.word == "-acodec") {
            c.audio = *t.value;
        }
    }
    return c;
}

// True only if the steady test holds for the video and the output is narrowed to copied streams:
// just one of video and audio with its codec set to copy, or neither of them but some other stream
// with either codec set to copy.
bool wants_throwaway(const Validated& v, const std::vector<Token>& tokens) {
    if (!steady::time_follows_the_streams_in_use(v.video)) return false;
    const auto s = reaching(tokens);
    const auto c = codecs_of(tokens);
    const auto is_copy = [](const std::optional<std::string>& codec) { return codec && *codec == "copy"; };
    if (s.video != s.audio) return s.video ? is_copy(c.video) : is_copy(c.audio);
    if (!s.video && s.other) return is_copy(c.video) || is_copy(c.audio);
    return false;
}

}  // namespace

// A word takes the next one as its value when the option table gives it a shape. The value is then
// skipped, so one that looks like an option is not read as an option. A last word with nothing
// after it gets no value.
std::vector<Token> option_pairs(const std::vector<std::string>& words) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto* row = allow::options::lookup(words[i], allow::options::Role::Output);
        if (row && row->shape && i + 1 < words.size()) {
            out.push_back({words[i], words[i + 1]});
            ++i;
        } else {
            out.push_back({words[i], std::nullopt});
        }
    }
    return out;
}

// The whitelist words must come before -i, because ffmpeg applies input options to the next input
// named.
void push_input(std::vector<std::string>& words, std::string_view demuxers, const std::vector<std::string>& options,
                const std::string& path) {
    words.insert(words.end(), {"-protocol_whitelist", "file", "-format_whitelist", std::string(demuxers)});
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("-i");
    words.push_back(path);
}

// The image2 and segment muxers read '%' in the whole path as a number pattern. Doubling it in the
// folder part keeps it literal there, while the file name keeps its pattern: "/a%b/p%03d.png"
// becomes "/a%%b/p%03d.png".
std::string double_folder_percents(const std::string& out) {
    const auto slash = out.rfind('/');
    if (slash == std::string::npos) return out;
    std::string r;
    for (std::size_t i = 0; i < slash; ++i) {
        if (out[i] == '%') r += '%';
        r += out[i];
    }
    return r + out.substr(slash);
}

std::vector<std::string> Validated::argv_to(const fs::path& out) const {
    std::vector<std::string> w;
    const auto demuxers = allow::formats::demuxer_list();
    // The loaded video goes first and so is input 0, which reaching() relies on when it reads the
    // maps.
    push_input(w, demuxers, video_words, input_arg(video));
    for (const auto& in : inputs) {
        if (const auto* file = std::get_if<FileSource>(&in.source)) {
            std::vector<std::string> options = in.options;
            // Without the pattern type "none", image2 would take a '%' in the picture's name for a
            // numbered series.
            if (file->single_picture) options.insert(options.end(), {"-f", "image2", "-pattern_type", "none"});
            // The picture words come before the whitelist words.
            w.insert(w.end(), options.begin(), options.end());
            push_input(w, demuxers, {}, input_arg(file->path));
        } else {
            w.insert(w.end(), in.options.begin(), in.options.end());
            push_input(w, "lavfi", {}, std::get<GeneratorSource>(in.source).graph);
        }
    }
    w.insert(w.end(), output_words.begin(), output_words.end());
    switch (kind) {
        case OutputKind::OneFile:
            w.insert(w.end(), {"-f", std::string(format.muxer), out.native()});
            break;
        case OutputKind::PictureSeries:
            w.insert(w.end(), {"-f", "image2", double_folder_percents(out.native())});
            break;
        case OutputKind::Parts:
            w.insert(w.end(), {"-f", "segment", "-segment_format", std::string(format.muxer),
                               double_folder_percents(out.native())});
            break;
    }
    const auto tokens = option_pairs(output_words);
    if (wants_throwaway(*this, tokens)) {
        // The time limits of the output are handed on to steady::throwaway. Its words go after the
        // output path, since options placed before that path would act on this output.
        std::vector<std::string> times;
        for (const auto& t : tokens) {
            if ((t.word == "-t" || t.word == "-ss" || t.word == "-to") && t.value) {
                times.push_back(t.word);
                times.push_back(*t.value);
            }
        }
        const auto extra = steady::throwaway(times);
        w.insert(w.end(), extra.begin(), extra.end());
    }
    return w;
}

// Generators have no file, and an input that is the loaded video again is left out.
std::vector<fs::path> Validated::extra_input_files() const {
    std::vector<fs::path> out;
    for (const auto& in : inputs)
        if (const auto* file = std::get_if<FileSource>(&in.source))
            if (!safety::same_file(file->path, video)) out.push_back(file->path);
    return out;
}

// The last use of an option counts, as in ffmpeg. An option that is absent or has no value gives
// the default state, which is kept apart from a value that cannot be parsed.
OutputTime Validated::output_time(const std::vector<std::string>& words, std::string_view option) {
    const Token* last = nullptr;
    const auto tokens = option_pairs(words);
    for (const auto& t : tokens)
        if (t.word == option) last = &t;
    if (!last || !last->value) return {};
    const auto d = media::timecode::parse(*last->value);
    if (!d) return {OutputTime::State::Unreadable, {}};
    return {OutputTime::State::Time, *d};
}

// Times are measured in the loaded video, so the seek is added to -ss. With seek 10, -ss 5 and -to
// 20 the range is 15 to 30, as -to counts from before -ss is cut off. With -t 8 it ends at 23, and
// -t wins over -to. A bound that no option sets stays empty, and one unreadable time gives no
// range at all.
std::optional<Range> Validated::output_range() const {
    using S = OutputTime::State;
    const auto ss = output_time(output_words, "-ss"), t = output_time(output_words, "-t"),
               to = output_time(output_words, "-to");
    if (ss.state == S::Unreadable || t.state == S::Unreadable || to.state == S::Unreadable) return std::nullopt;
    Range r;
    if (seek || ss.state == S::Time) r.start = add(seek.value_or(Duration{}), ss.state == S::Time ? ss.time : Duration{});
    const Duration from = r.start.value_or(Duration{});
    if (t.state == S::Time) r.end = add(from, t.time);
    else if (to.state == S::Time) r.end = add(from, sub(to.time, ss.state == S::Time ? ss.time : Duration{}));
    return r;
}

}  // namespace cw::ffmpeg::gate
