/*
 * Turns a list of probed clips into the ffmpeg words for one output, plus the length that output
 * should have. The entry point checks the clip count, output kind, names and streams, then gives
 * each distinct name an input number and hands over to the join or the picture-in-picture builder.
 * The builder writes labelled filter pieces, asks for generated silence where a clip has no sound,
 * and has the pieces wrapped with the -i, -map and codec words. Both steps rely on one numbering:
 * 0 for the loaded video, then the named files, then the silences, so the -i words must come out
 * in that order.
 */
#include "core/ffmpeg/assemble.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/ffmpeg/args.h"
#include "core/numeric.h"

namespace cw::ffmpeg::assemble {

namespace {

using K = AssembleError::Kind;

// Ends every audio chain, so concat, acrossfade and amix get inputs of one format, whatever the
// files hold. The asetpts restarts the clock at zero for each clip.
constexpr std::string_view kAudioFormat =
    "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS";

std::uint32_t round_u32(double v) { return saturating_cast<std::uint32_t>(std::round(v)); }

// yuv420p stores colour at half size in both directions, so frame sides must be even. 0 becomes 2
// and 7 becomes 8; the largest odd value goes down by one, because going up would wrap to 0.
std::uint32_t even_up(std::uint32_t v) {
    if (v == 0) return 2;
    if (v % 2 == 0) return v;
    return v == std::numeric_limits<std::uint32_t>::max() ? v - 1 : v + 1;
}

// Stops at Duration::max() instead of overflowing. Neither argument may be negative, or the
// subtraction in the test could itself overflow.
Duration add(Duration a, Duration b) { return b > Duration::max() - a ? Duration::max() : a + b; }

// Adds no quoting, unlike args::join: pieces that need quotes must already carry them.
std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += sep;
        out += pieces[i];
    }
    return out;
}

// The word that names a clip's file: relative names start with "./", so neither the gate
// nor ffmpeg can read "-x.mp4" as an option or "concat:a.mp4" as a protocol.
std::string quoted_input(const std::string& name) {
    // The double quotes keep blanks inside one word when args::split reads the text: my clip.mp4
    // is written as "./my clip.mp4".
    return name.starts_with('/') || name.starts_with("./") ? "\"" + name + "\"" : "\"./" + name + "\"";
}

// Tests the name by a round trip instead of a list of bad characters. A name ending in a backslash
// fails, for example, because split reads the backslash and the closing quote as a literal quote
// and then finds the text unclosed.
bool passes_unchanged(const std::string& name) {
    if (name.empty()) return false;
    auto words = args::split("\"" + name + "\"");
    return words && words->size() == 1 && words->front() == name;
}

Size size_of(const Source& s) { return {s.width, s.height}; }

// The last two vectors run parallel to the clips, while named holds each distinct name once. A
// clip used twice therefore has two entries with the same input number.
struct Prepared {
    std::vector<Named> named;
    std::vector<std::size_t> inputs;  // per clip
    std::vector<Source> sources;      // per clip: the first clip of its input decides
};

}  // namespace

std::string AssembleError::message() const {
    switch (kind) {
        case K::TooFewFiles: return "joining videos needs at least two files";
        case K::TooManyFiles: return fmt::format("{} files: at most {} may be assembled in one output", number, kMaxFiles);
        case K::NoVideoStream:
            return fmt::format("input {} has no video stream: a video output needs one from every input", number);
        case K::NoAudioStream:
            return fmt::format("input {} has no audio stream: an audio output needs one from every input", number);
        case K::NoDuration: return fmt::format("input {} has no known duration: the assembly cannot be timed", number);
        case K::UnsafeName:
            return fmt::format(
                "the name of input {} cannot be passed to ffmpeg unchanged: no quote, '$', '|', '&', '`' or control "
                "character",
                number);
        case K::NotMedia: return "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav\u2026)";
        case K::PipNeedsTwo: return "picture-in-picture needs exactly two files: a background and an inset";
        case K::TransitionTooLong:
            return "the transition is longer than the shortest picture: a cross-fade cannot exceed the video stream "
                   "duration of any clip";
    }
    return {};
}

// Both sides stay 0 when the resolution is missing or does not parse, and a video output later
// refuses such a clip as having no video stream. video_duration is left unset here. For example,
// 720x576 with a sample aspect of 16/15 gives 768x576, and 576x768 if rotated by 90.
Source Source::of(const probe::Metadata& m) {
    Source s;
    s.fps = m.fps;
    s.duration = m.duration.as_nanoseconds();
    const auto streams = segments::Streams::of(m);
    s.video = streams.video;
    s.audio = streams.audio;
    if (m.resolution) {
        const std::string_view r = *m.resolution;
        const auto x = r.find('x');
        if (x != std::string_view::npos) {
            const auto w = decimal::parse<std::uint32_t>(r.substr(0, x));
            const auto h = decimal::parse<std::uint32_t>(r.substr(x + 1));
            if (w && h) {
                s.width = round_u32(static_cast<double>(*w) * static_cast<double>(m.sample_aspect));
                s.height = *h;
                // The swap comes after the aspect, which applies to the width as stored, before
                // rotation.
                if (m.rotation == 90 || m.rotation == 270) std::swap(s.width, s.height);
            }
        }
    }
    return s;
}

// An empty result makes join_clips use a plain concat.
std::optional<Duration> cross_fade(bool pip, std::string_view output, std::optional<Duration> transition) {
    if (pip || !transition || transition->count() <= 0) return std::nullopt;
    const auto enc = segments::encoding(output);
    if (!enc || !enc->has_video) return std::nullopt;
    return transition;
}

// Prefers a whole rate or an NTSC fraction over a raw decimal: 25 gives "25", 29.97 gives
// "30000/1001" and 12.5 stays "12.5". An unknown, non-finite or non-positive rate gives "30".
std::string frame_rate(std::optional<double> fps) {
    if (!fps || !std::isfinite(*fps) || *fps <= 0) return "30";
    // The lower bound also keeps whole at 1 or more, so the division below is never by zero.
    const double r = std::clamp(*fps, 1.0, 60.0);
    const double whole = std::round(r);
    const double whole_error = std::abs(r - whole) / whole;
    std::string chosen;
    double chosen_error = whole_error;
    if (whole_error <= 0.01) chosen = fmt::format("{}", static_cast<int>(whole));
    for (const auto& [num, text] : {std::pair{24000.0, "24000/1001"}, std::pair{30000.0, "30000/1001"},
                                     std::pair{60000.0, "60000/1001"}}) {
        const double c = num / 1001.0;
        const double e = std::abs(r - c) / c;
        // A fraction must be nearer than the whole number, so an exact 30 stays "30". With 23.7,
        // the whole 24 is 1.25% off and was not chosen above, but 24000/1001 is about 1.15% off
        // and is taken.
        if (e <= 0.015 && e < chosen_error && e < whole_error) {
            chosen = text;
            chosen_error = e;
        }
    }
    if (!chosen.empty()) return chosen;
    std::string t = fmt::format("{:.3f}", r);
    while (t.ends_with('0')) t.pop_back();
    // The zeros stop at the point, so digits before it are never stripped.
    if (t.ends_with('.')) t.pop_back();
    return t;
}

// Scales the clip to fit inside the output with its proportions kept, then centres it on black. A
// 1080x1920 clip in a 1920x1080 frame has factor 0.5625, so it becomes 608x1080 at x=656, y=0.
std::string video_filters(Size clip, Size out, std::string_view rate) {
    Size scaled = out;
    // A clip of unknown size is stretched to the whole frame, which also avoids dividing by zero.
    if (clip.width != 0 && clip.height != 0) {
        const double factor = std::min(static_cast<double>(out.width) / clip.width,
                                       static_cast<double>(out.height) / clip.height);
        auto side = [&](std::uint32_t v, std::uint32_t cap) {
            // Rounding up to even could pass the frame's edge, and pad cannot take a picture
            // larger than its target, hence the cap.
            return std::min(cap, even_up(std::max<std::uint32_t>(1, round_u32(v * factor))));
        };
        scaled = {side(clip.width, out.width), side(clip.height, out.height)};
    }
    const std::uint32_t x = out.width > scaled.width ? (out.width - scaled.width) / 2 : 0;
    const std::uint32_t y = out.height > scaled.height ? (out.height - scaled.height) / 2 : 0;
    // setsar=1 fits because the clip's width already has its sample aspect applied. Size, pixel
    // shape, rate and pixel format must all match before concat or xfade can combine the clips.
    return fmt::format(
        "scale=w={}:h={},setsar=sar=1,pad=width={}:height={}:x={}:y={}:color=black,fps=fps={},"
        "format=pix_fmts=yuv420p,setpts=PTS-STARTPTS",
        scaled.width, scaled.height, out.width, out.height, x, y, rate);
}

// Tries the full box width first and falls back to the full height when the result is too tall. In
// a 960x1036 box, a 1080x1920 inset would need a height of 1707, so it becomes 584x1036.
Size fit_inset(Size inset, Size box) {
    if (inset.width == 0 || inset.height == 0) return box;
    const double ratio = static_cast<double>(inset.height) / inset.width;
    const std::uint32_t h = round_u32(box.width * ratio);
    if (h <= box.height) return {box.width, std::min(box.height, even_up(std::max<std::uint32_t>(1, h)))};
    const std::uint32_t w = round_u32(box.height / ratio);
    return {std::min(box.width, even_up(std::max<std::uint32_t>(1, w))), box.height};
}

// Clips sharing an input also share one silence, and the length of the first request stands. With
// two named files the first silence is input 3 and the next is 4.
std::size_t silence_for(std::vector<Silent>& silents, std::size_t named_inputs, std::size_t clip_input,
                        Duration length) {
    for (const auto& s : silents)
        if (s.for_input == clip_input) return s.input;
    const std::size_t input = named_inputs + 1 + silents.size();
    silents.push_back({clip_input, input, length});
    return input;
}

std::string seconds_text(Duration d) { return segments::seconds_text(segments::millis(d)); }

// The order of the two loops is what makes the input numbers in the graph true. The graph must
// define [v] and [a] for whichever of video and audio is set, since those labels are mapped here.
std::string arguments(const std::vector<Named>& named, const std::vector<Silent>& silents, std::string_view graph,
                      bool video, bool audio, const segments::Encoding& encoding) {
    std::vector<std::string> words;
    for (const auto& n : named) words.push_back("-i " + n.quoted);
    for (const auto& s : silents)
        words.push_back(
            fmt::format("-f lavfi -i anullsrc=channel_layout=stereo:sample_rate=48000:duration={}", seconds_text(s.length)));
    words.push_back(fmt::format("-filter_complex \"{}\"", graph));
    if (video) words.push_back("-map \"[v]\"");
    if (audio) words.push_back("-map \"[a]\"");
    if (video && encoding.video_words) words.push_back(*encoding.video_words);
    if (audio && encoding.audio_words) words.push_back(*encoding.audio_words);
    return join(words, " ");
}

namespace {

// Builds one chain per clip, then either a single concat or a run of pairwise cross-fades. The
// first clip that is the loaded video sets the frame size and rate, or clip 0 if the loaded video
// is not used.
Result<Lowered, AssembleError> join_clips(const Prepared& p, const segments::Encoding& enc, std::string_view output,
                                          std::optional<Duration> transition) {
    const std::size_t n = p.sources.size();
    std::size_t ref = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (p.inputs[i] == 0) {
            ref = i;
            break;
        }
    const Size out{even_up(p.sources[ref].width), even_up(p.sources[ref].height)};
    const std::string rate = frame_rate(p.sources[ref].fps);
    const bool video = enc.has_video;
    // A video output gets sound as soon as one clip has any; the clips without it are then given
    // silence, because concat needs the same streams from every part.
    bool audio = !enc.has_video;
    for (const auto& s : p.sources) audio = audio || s.audio;

    const auto d = cross_fade(false, output, transition);
    std::vector<Duration> picture;
    // Fades are timed on the picture, whose stream may differ in length from the file; the file's
    // duration is the fallback.
    for (const auto& s : p.sources) picture.push_back(s.video_duration.value_or(s.duration));
    Duration expected{};
    if (d) {
        if (*d > *std::min_element(picture.begin(), picture.end())) return err(AssembleError{K::TransitionTooLong});
        for (auto len : picture) expected = add(expected, len);
        // Each fade overlaps two clips, and n clips have n - 1 fades: three clips of 10 s with a 1
        // s fade give 28 s.
        const Duration fades = *d * static_cast<Duration::rep>(n - 1);
        expected = expected > fades ? expected - fades : Duration::zero();
    } else {
        for (const auto& s : p.sources) expected = add(expected, s.duration);
    }

    std::vector<std::string> pieces;
    std::vector<Silent> silents;
    std::string inputs;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t in = p.inputs[i];
        if (video) {
            // The capital V skips cover art and other attached pictures. Output labels use the
            // clip's index, not its input, so a repeated file gets a label for each use.
            pieces.push_back(fmt::format("[{}:V:0]{}[v{}]", in, video_filters(size_of(p.sources[i]), out, rate), i));
            inputs += fmt::format("[v{}]", i);
        }
        if (audio) {
            const Duration length = d ? picture[i] : p.sources[i].duration;
            const std::size_t source = p.sources[i].audio ? in : silence_for(silents, p.named.size(), in, length);
            // Sound is padded and cut to the picture's exact length. acrossfade works from the end
            // of its first input, so any difference would move the sound away from the picture.
            if (d)
                // The padding names its own end: a bare apad pads for ever and the gate refuses it.
                pieces.push_back(fmt::format("[{}:a:0]{},apad=whole_dur={},atrim=end={}[a{}]", source, kAudioFormat,
                                             seconds_text(picture[i]), seconds_text(picture[i]), i));
            else
                pieces.push_back(fmt::format("[{}:a:0]{}[a{}]", source, kAudioFormat, i));
            // concat reads its inputs part by part, video before audio: [v0][a0][v1][a1].
            inputs += fmt::format("[a{}]", i);
        }
    }
    if (!d) {
        const char* outs = video && audio ? "[v][a]" : video ? "[v]" : "[a]";
        pieces.push_back(fmt::format("{}concat=n={}:v={}:a={}{}", inputs, n, video ? 1 : 0, audio ? 1 : 0, outs));
    } else {
        std::string rv = "[v0]", ra = "[a0]";
        // Holds the length of the chain built so far; each fade starts one fade length before that
        // end. With pictures of 10, 8 and 6 s and a 1 s fade, the fades start at 9 and 16 and the
        // chain ends at 22, which equals expected.
        Duration offset = picture[0];
        const std::string fade = seconds_text(*d);
        for (std::size_t k = 1; k < n; ++k) {
            const Duration at = offset > *d ? offset - *d : Duration::zero();
            // The last fade must write the [v] and [a] labels that are mapped; earlier ones get
            // labels used only by the next step.
            const bool last = k + 1 == n;
            const std::string vout = last ? "[v]" : fmt::format("[vx{}]", k);
            const std::string aout = last ? "[a]" : fmt::format("[ax{}]", k);
            pieces.push_back(fmt::format("{}[v{}]xfade=transition=fade:duration={}:offset={}{}", rv, k, fade,
                                         seconds_text(at), vout));
            if (audio) pieces.push_back(fmt::format("{}[a{}]acrossfade=d={}:c1=tri:c2=tri{}", ra, k, fade, aout));
            rv = vout;
            ra = aout;
            offset = add(at, picture[k]);
        }
    }
    return Lowered{arguments(p.named, silents, join(pieces, ";"), video, audio, enc), expected};
}

// The first clip is the background and sets the frame, rate and expected length; the second is
// scaled into a box and laid over it.
Lowered picture_in_picture(const Prepared& p, const Pip& settings, const segments::Encoding& enc) {
    const Source& bg = p.sources[0];
    const Source& fg = p.sources[1];
    const std::size_t bg_in = p.inputs[0], fg_in = p.inputs[1];
    const std::uint32_t W = even_up(bg.width), H = even_up(bg.height);
    const std::string rate = frame_rate(bg.fps);

    const std::uint32_t size = std::clamp<std::uint32_t>(settings.size_percent, 10, 50);
    // The margins are 2% of each side: 38 and 22 for 1920x1080. At 25% the inset box is then 480
    // wide and 1036 high, and a 16:9 inset becomes 480x270.
    const std::uint32_t mx = round_u32(2.0 * W / 100), my = round_u32(2.0 * H / 100);
    const std::uint32_t box_w = even_up(std::max<std::uint32_t>(1, round_u32(static_cast<double>(size) * W / 100)));
    std::uint32_t box_h = H > 2 * my ? H - 2 * my : 0;
    if (box_h < 3) box_h = 2;
    const Size inset = fit_inset(size_of(fg), {box_w, box_h});

    // Unsigned subtraction would wrap to a huge offset if the inset and margin did not fit; this
    // stops at 0. At the bottom right, a 480x270 inset in 1920x1080 lands at x=1402, y=788.
    auto sub = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
    std::uint32_t x = mx, y = my;
    switch (settings.position) {
        case Position::TopLeft: break;
        case Position::TopRight: x = sub(sub(W, inset.width), mx); break;
        case Position::BottomLeft: y = sub(sub(H, inset.height), my); break;
        case Position::BottomRight:
            x = sub(sub(W, inset.width), mx);
            y = sub(sub(H, inset.height), my);
            break;
        case Position::Center:
            x = sub(W, inset.width) / 2;
            y = sub(H, inset.height) / 2;
            break;
    }

    // With eof_action=pass the background goes on alone once the inset ends, instead of keeping
    // the inset's last frame.
    std::vector<std::string> pieces = {
        fmt::format("[{}:V:0]{}[base]", bg_in, video_filters(size_of(bg), {W, H}, rate)),
        fmt::format("[{}:V:0]{}[inset]", fg_in, video_filters(size_of(fg), inset, rate)),
        fmt::format("[base][inset]overlay=x={}:y={}:eof_action=pass[v]", x, y),
    };
    std::vector<Silent> silents;
    const std::string bg_length = seconds_text(bg.duration);
    bool audio = false;
    switch (settings.audio) {
        case PipAudio::Main:
            // Without background sound no [a] is written, and audio stays false so that nothing
            // maps it.
            if (bg.audio) pieces.push_back(fmt::format("[{}:a:0]{}[a]", bg_in, kAudioFormat));
            audio = bg.audio;
            break;
        case PipAudio::Inset:
            if (fg.audio)
                pieces.push_back(fmt::format("[{}:a:0]atrim=duration={},{}[a]", fg_in, bg_length, kAudioFormat));
            audio = fg.audio;
            break;
        case PipAudio::Mix:
            if (!bg.audio && !fg.audio) break;
            audio = true;
            // duration=first ends the mix with the background's sound, so that input must come
            // first, and normalize=0 keeps amix from lowering both levels. A side without sound is
            // replaced by silence as long as the background; the case where both lack it has
            // already left.
            pieces.push_back(fmt::format(
                "[{}:a:0]{}[main]",
                bg.audio ? bg_in : silence_for(silents, p.named.size(), bg_in, bg.duration), kAudioFormat));
            if (fg.audio)
                pieces.push_back(fmt::format("[{}:a:0]atrim=duration={},{}[inset]", fg_in, bg_length, kAudioFormat));
            else
                pieces.push_back(fmt::format("[{}:a:0]{}[inset]",
                                             silence_for(silents, p.named.size(), fg_in, bg.duration), kAudioFormat));
            pieces.push_back("[main][inset]amix=inputs=2:duration=first:normalize=0[a]");
            break;
    }
    return Lowered{arguments(p.named, silents, join(pieces, ";"), true, audio, enc), bg.duration};
}

}  // namespace

// Clip numbers in the errors count from 1. The transition has no effect on a picture-in-picture.
Result<Lowered, AssembleError> lower_with_transition(bool pip, const Pip& settings, const std::vector<Clip>& clips,
                                                     std::string_view output, std::optional<Duration> transition) {
    if (pip && clips.size() != 2) return err(AssembleError{K::PipNeedsTwo});
    if (!pip && clips.size() < 2) return err(AssembleError{K::TooFewFiles});
    if (!pip && clips.size() > kMaxFiles) return err(AssembleError{K::TooManyFiles, clips.size()});
    const auto enc = segments::encoding(output);
    if (!enc || (pip && !enc->has_video)) return err(AssembleError{K::NotMedia});

    Prepared p;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!clips[i].name) {
            p.inputs.push_back(0);
            continue;
        }
        const std::string& name = *clips[i].name;
        if (!passes_unchanged(name)) return err(AssembleError{K::UnsafeName, i + 1});
        // Names are compared as written, so a.mp4 and ./a.mp4 become two inputs. A list of the
        // loaded video, a, b and a again gets the inputs 0, 1, 2, 1.
        auto it = std::find_if(p.named.begin(), p.named.end(), [&](const Named& n) { return n.name == name; });
        if (it == p.named.end()) {
            p.named.push_back({name, quoted_input(name), p.named.size() + 1});
            // push_back may have moved the vector's storage, so the iterator is taken again.
            it = p.named.end() - 1;
        }
        p.inputs.push_back(it->input);
    }
    const bool needs_video = pip || enc->has_video;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto first = std::find(p.inputs.begin(), p.inputs.end(), p.inputs[i]) - p.inputs.begin();
        if (static_cast<std::size_t>(first) != i) {
            // A repeated input takes the Source of its first use, which has already passed the
            // checks below; what the later clip says about itself is ignored.
            p.sources.push_back(p.sources[first]);
            continue;
        }
        const Source& s = clips[i].source;
        if (needs_video && (!s.video || s.width == 0 || s.height == 0))
            return err(AssembleError{K::NoVideoStream, i + 1});
        if (!needs_video && !s.audio) return err(AssembleError{K::NoAudioStream, i + 1});
        // The inset may have an unknown duration, because only the background's length times the
        // result.
        if (s.duration.count() == 0 && (!pip || i == 0)) return err(AssembleError{K::NoDuration, i + 1});
        p.sources.push_back(s);
    }
    if (pip) return picture_in_picture(p, settings, *enc);
    return join_clips(p, *enc, output, transition);
}

}  // namespace cw::ffmpeg::assemble
