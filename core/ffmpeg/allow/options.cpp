/*
 * Holds the table of command-line options and finds rows in it by word and role. Each row joins a
 * name to the shape of its value, or to no shape for a bare switch, and says whether a stream
 * specifier may follow the name. lookup() splits a word at its first ":" and matches name and role
 * together, because one name can mean different things before and after the inputs; first_named()
 * ignores the role. Values are not examined here: the caller gets the row and can test the value
 * with its shape.
 */
#include "core/ffmpeg/allow/options.h"

#include <algorithm>
#include <array>

namespace cw::ffmpeg::allow::options {

namespace {

using shape::Kind;
using shape::Shape;

// One more than the largest 32-bit signed integer, so the limits of a whole number have to be
// 64-bit.
constexpr std::int64_t k2p31 = 2147483648;

constexpr std::string_view kLavfi[] = {"lavfi"};
// Used with Kind::Flags, whose check splits the value at "+" and "-". An entry containing either
// sign could therefore never match, which is why these names have underscores only.
// "+default-forced" is read as the entries "default" and "forced".
constexpr std::string_view kDispositions[] = {
    "0",     "default",          "dub",              "original",      "comment",     "lyrics",
    "karaoke", "forced",         "hearing_impaired", "visual_impaired", "clean_effects", "attached_pic",
    "captions", "descriptions",  "dependent",        "metadata",      "still_image"};
// Used with Kind::OneOf, which compares the whole value, so an entry such as "-1" works here
// although it would not in a flags list.
constexpr std::string_view kFpsModes[] = {"auto", "passthrough", "cfr", "vfr", "drop", "-1", "0", "1", "2"};
constexpr std::string_view kStrict[] = {"very", "strict", "normal", "unofficial", "experimental",
                                        "2",    "1",      "0",      "-1",         "-2"};
constexpr std::string_view kMovflags[] = {"faststart", "frag_keyframe", "empty_moov", "default_base_moof"};
constexpr std::string_view kNegativeTs[] = {"auto", "make_non_negative", "make_zero", "disabled", "-1", "0", "1", "2"};
constexpr std::string_view kFflags[] = {"genpts", "igndts", "discardcorrupt", "bitexact"};

constexpr Shape simple(Kind k) { return Shape{k, 0, 0, {}}; }
// Both limits are inclusive: whole(3, 4) accepts "3" and "4" and nothing beyond them.
constexpr Shape whole(std::int64_t lo, std::int64_t hi) { return Shape{Kind::WholeNumber, lo, hi, {}}; }
// The shape keeps a view of the list and not a copy, so the list has to outlive it; the arrays
// above are constants with static storage.
constexpr Shape one_of(std::span<const std::string_view> l) { return Shape{Kind::OneOf, 0, 0, l}; }
constexpr Shape flags(std::span<const std::string_view> l) { return Shape{Kind::Flags, 0, 0, l}; }

// Times may carry a leading minus, which -sseof needs, as it counts back from the end of the file.
constexpr Shape kTime = simple(Kind::Time);
constexpr Shape kRate = simple(Kind::FrameRate);
constexpr Shape kWord = simple(Kind::Word);
constexpr Shape kBitrate = simple(Kind::Bitrate);
constexpr Shape kNumber = simple(Kind::Number);
constexpr Shape kZeroOne = simple(Kind::ZeroOrOne);
constexpr Shape kEncoder = simple(Kind::Encoder);
constexpr Shape kGraph = simple(Kind::Filtergraph);

// Input and global rows get false for the specifier, so "-r:v" is refused as an input option while
// the output row for -r takes it.
constexpr OptionRow in(std::string_view n, std::optional<Shape> s) { return {n, s, false, Role::Input}; }
constexpr OptionRow out(std::string_view n, std::optional<Shape> s, bool spec = false) {
    return {n, s, spec, Role::Output};
}
constexpr OptionRow global(std::string_view n, std::optional<Shape> s) { return {n, s, false, Role::Global}; }
constexpr bool kSpec = true;

// The size is written out and has to follow the number of rows. Too many rows fail to compile, but
// too few would leave default rows at the end, with an empty name and the Output role. Names may
// repeat across roles with different shapes: -loop takes 0 or 1 before an input and -1 to 65535
// for an output. Within one role a name should stay unique, because lookup() stops at the first
// match.
constexpr std::array<OptionRow, 110> kTable = {{
    in("-ss", kTime), in("-t", kTime), in("-to", kTime), in("-sseof", kTime), in("-itsoffset", kTime),
    in("-stream_loop", whole(-1, k2p31)), in("-loop", kZeroOne), in("-framerate", kRate), in("-r", kRate),
    in("-sub_charenc", kWord), in("-fix_sub_duration", std::nullopt), in("-f", one_of(kLavfi)),
    in("-i", simple(Kind::InputFile)),

    out("-ss", kTime), out("-to", kTime), out("-t", kTime), out("-fs", kBitrate), out("-shortest", std::nullopt),
    out("-copyts", std::nullopt), out("-start_at_zero", std::nullopt), out("-frames", whole(0, k2p31), kSpec),
    out("-vframes", whole(0, k2p31)), out("-map", simple(Kind::StreamMap)),
    out("-map_metadata", simple(Kind::FileIndex), kSpec), out("-map_chapters", whole(-1, 255)),
    out("-vn", std::nullopt), out("-an", std::nullopt), out("-sn", std::nullopt), out("-dn", std::nullopt),
    out("-ignore_unknown", std::nullopt), out("-disposition", flags(kDispositions), kSpec),
    out("-metadata", simple(Kind::KeyValue), kSpec), out("-c", kEncoder, kSpec), out("-codec", kEncoder, kSpec),
    out("-vcodec", kEncoder), out("-acodec", kEncoder), out("-scodec", kEncoder), out("-b", kBitrate, kSpec),
    out("-maxrate", kBitrate, kSpec), out("-minrate", kBitrate, kSpec), out("-bufsize", kBitrate, kSpec),
    out("-crf", kNumber, kSpec), out("-qp", kNumber, kSpec), out("-cq", kNumber, kSpec),
    out("-global_quality", kNumber, kSpec), out("-q", kNumber, kSpec), out("-qscale", kNumber, kSpec),
    out("-preset", kWord, kSpec), out("-tune", kWord, kSpec), out("-profile", kWord, kSpec),
    out("-level", kWord, kSpec), out("-rc", kWord, kSpec), out("-deadline", kWord, kSpec),
    out("-quality", kWord, kSpec), out("-vbr", kWord, kSpec), out("-application", kWord, kSpec),
    out("-pix_fmt", kWord, kSpec), out("-sample_fmt", kWord, kSpec), out("-ch_layout", kWord, kSpec),
    out("-channel_layout", kWord, kSpec), out("-color_primaries", kWord, kSpec), out("-color_trc", kWord, kSpec),
    out("-colorspace", kWord, kSpec), out("-color_range", kWord, kSpec), out("-tag", kWord, kSpec),
    out("-g", whole(0, k2p31), kSpec), out("-keyint_min", whole(0, k2p31), kSpec), out("-bf", whole(-1, 16), kSpec),
    out("-refs", whole(0, 16), kSpec), out("-threads", whole(0, 256), kSpec), out("-cpu-used", whole(-16, 16), kSpec),
    out("-compression_level", whole(-1, 12), kSpec), out("-cutoff", whole(0, 192000), kSpec),
    out("-ar", whole(1, 768000), kSpec), out("-ac", whole(1, 64), kSpec),
    out("-max_muxing_queue_size", whole(1, k2p31), kSpec), out("-row-mt", kZeroOne, kSpec),
    out("-lossless", kZeroOne, kSpec), out("-r", kRate, kSpec), out("-fps_mode", one_of(kFpsModes), kSpec),
    out("-vsync", one_of(kFpsModes)), out("-s", simple(Kind::Size), kSpec), out("-aspect", simple(Kind::Aspect), kSpec),
    out("-strict", one_of(kStrict), kSpec), out("-bsf", simple(Kind::BitstreamFilters), kSpec), out("-vf", kGraph),
    out("-af", kGraph), out("-filter", kGraph, kSpec), out("-filter_complex", kGraph), out("-lavfi", kGraph),
    out("-movflags", flags(kMovflags)), out("-avoid_negative_ts", one_of(kNegativeTs)), out("-fflags", flags(kFflags)),
    out("-segment_time", kTime), out("-reset_timestamps", kZeroOne), out("-segment_start_number", whole(0, k2p31)),
    out("-start_number", whole(0, k2p31)), out("-update", kZeroOne), out("-loop", whole(-1, 65535)),
    out("-final_delay", whole(0, 65535)), out("-id3v2_version", whole(3, 4)), out("-write_xing", kZeroOne),

    global("-n", std::nullopt), global("-hide_banner", std::nullopt), global("-nostdin", std::nullopt),
    global("-nostats", std::nullopt), global("-loglevel", kWord), global("-v", kWord), global("-f", kWord),

    {"-y", std::nullopt, false, Role::Refused},
}};

// A specifier after an option holds at most three parts ("-c:v:0:x:y" is refused), so the
// word as a whole has at most four.
int parts(std::string_view s) { return 1 + static_cast<int>(std::count(s.begin(), s.end(), ':')); }

}  // namespace

std::span<const OptionRow> table() { return kTable; }

const OptionRow* lookup(std::string_view word, Role role) {
    const auto colon = word.find(':');
    // Without a colon the position is npos and substr() returns the whole word, so "-c" and "-c:v"
    // both arrive at the name "-c".
    const auto name = word.substr(0, colon);
    for (const auto& row : kTable) {
        if (row.role != role || row.name != name) continue;
        if (colon == std::string_view::npos) return &row;
        const auto spec = word.substr(colon + 1);
        // The shape check lets a specifier have four parts, so the count narrows it to three here:
        // "-c:v:0" has the two parts "v" and "0" and passes. An empty specifier, as in "-c:",
        // fails the shape check. A bad specifier ends the search with null and does not go on to
        // later rows.
        if (!row.stream_specifier || !shape::is_stream_specifier(spec) || parts(spec) > 3) return nullptr;
        return &row;
    }
    return nullptr;
}

// The word is not split, so "-c:v" finds nothing. For a name with several roles table order
// decides: "-ss", "-f" and "-loop" give their input rows. This also finds "-y", which lookup()
// returns for no role but Refused.
const OptionRow* first_named(std::string_view name) {
    for (const auto& row : kTable)
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace cw::ffmpeg::allow::options
