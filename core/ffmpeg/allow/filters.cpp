/*
 * Holds the allowed filters and their options as constant tables and answers exact-name lookups on
 * them. A lookup has two stages: find or find_generator gives a filter's row, then FilterRow::key
 * gives the entry for one option, whose kind labels its value. Null at either stage means the name
 * is not listed. The value of pan has a grammar of its own instead of keys: is_pan_value splits it
 * at bars into definitions, and those are split at signs into terms. The tables are static
 * constants, so returned pointers and spans stay valid for the whole run.
 */
#include "core/ffmpeg/allow/filters.h"

#include <algorithm>

namespace cw::ffmpeg::allow::filters {

namespace {

// These four helpers build key entries and differ in the kind they set. Nothing in the tables
// checks a value against its kind; the kind is only a label for whoever looks the key up.
constexpr AllowedKey any(std::string_view n) { return {n, KeyKind::Any, {}}; }
constexpr AllowedKey word(std::string_view n) { return {n, KeyKind::Word, {}}; }
constexpr AllowedKey file(std::string_view n) { return {n, KeyKind::File, {}}; }
// A refused key is listed on purpose, so that a lookup finds it together with the reason to show.
// Leaving it out would make it look like an unknown name.
constexpr AllowedKey refused(std::string_view n, std::string_view why) { return {n, KeyKind::Refused, why}; }

// The ...Pos lists name the options that unnamed values stand for, by place: in scale=1280:720 the
// first value is w and the second h. The order is therefore part of the meaning. Each name in such
// a list also has an entry in the same filter's key list; keep it so when adding one, since the
// compiler does not check it.
constexpr std::string_view kScalePos[] = {"w", "h"};
// Long and short spellings of one option, such as width and w, need an entry each, because lookup
// compares whole names and knows nothing of aliases. Give both spellings the same kind, or the
// label would depend on how the user wrote the option.
constexpr AllowedKey kScaleKeys[] = {
    any("w"), any("width"), any("h"), any("height"), any("flags"), word("interl"), any("size"), any("s"),
    word("in_color_matrix"), word("out_color_matrix"), word("in_range"), word("out_range"),
    word("force_original_aspect_ratio"), word("force_divisible_by"), word("reset_sar"), word("eval")
};
constexpr std::string_view kCropPos[] = {"out_w", "out_h", "x", "y"};
constexpr AllowedKey kCropKeys[] = {
    any("out_w"), any("w"), any("out_h"), any("h"), any("x"), any("y"), word("keep_aspect"), word("exact")
};
constexpr std::string_view kPadPos[] = {"width", "height", "x", "y", "color"};
constexpr AllowedKey kPadKeys[] = {
    any("width"), any("w"), any("height"), any("h"), any("x"), any("y"), any("color"), word("eval"), any("aspect")
};
constexpr std::string_view kTransposePos[] = {"dir", "passthrough"};
constexpr AllowedKey kTransposeKeys[] = {word("dir"), word("passthrough")};
constexpr std::string_view kRotatePos[] = {"angle", "out_w", "out_h", "fillcolor"};
constexpr AllowedKey kRotateKeys[] = {
    any("angle"), any("a"), any("out_w"), any("ow"), any("out_h"), any("oh"), any("fillcolor"), any("c"),
    word("bilinear")
};
constexpr std::string_view kFpsPos[] = {"fps"};
constexpr AllowedKey kFpsKeys[] = {any("fps"), word("start_time"), word("round"), word("eof_action")};
constexpr std::string_view kSetptsPos[] = {"expr"};
constexpr AllowedKey kSetptsKeys[] = {any("expr"), word("strip_fps")};
// There is no ...Pos list for trim, so its row has an empty one: its options have to be named, as
// in trim=start=2:end=5.
constexpr AllowedKey kTrimKeys[] = {
    any("start"), any("starti"), any("end"), any("endi"), word("start_pts"), word("end_pts"), any("duration"),
    any("durationi"), word("start_frame"), word("end_frame")
};
constexpr std::string_view kFormatPos[] = {"pix_fmts"};
constexpr AllowedKey kFormatKeys[] = {any("pix_fmts"), any("color_spaces"), any("color_ranges")};
constexpr std::string_view kSetsarPos[] = {"sar"};
constexpr AllowedKey kSetsarKeys[] = {any("sar"), any("ratio"), any("r"), word("max")};
constexpr std::string_view kSetdarPos[] = {"dar"};
constexpr AllowedKey kSetdarKeys[] = {any("dar"), any("ratio"), any("r"), word("max")};
// Unnamed values count in frames here: fade=in:0:30 means type in, start_frame 0 and nb_frames 30.
// The options in seconds, start_time and duration, are reached only by name.
constexpr std::string_view kFadePos[] = {"type", "start_frame", "nb_frames"};
constexpr AllowedKey kFadeKeys[] = {
    word("type"), word("t"), word("start_frame"), word("s"), word("nb_frames"), word("n"), word("alpha"),
    any("start_time"), any("st"), any("duration"), any("d"), any("color"), any("c")
};
constexpr std::string_view kOverlayPos[] = {"x", "y"};
constexpr AllowedKey kOverlayKeys[] = {
    any("x"), any("y"), word("eof_action"), word("eval"), word("shortest"), word("format"), word("repeatlast"),
    word("alpha")
};
constexpr std::string_view kSplitPos[] = {"outputs"};
constexpr AllowedKey kSplitKeys[] = {word("outputs")};
constexpr std::string_view kConcatPos[] = {"n", "v", "a"};
constexpr AllowedKey kConcatKeys[] = {word("n"), word("v"), word("a")};
constexpr std::string_view kXfadePos[] = {"transition", "duration", "offset"};
constexpr AllowedKey kXfadeKeys[] = {word("transition"), any("duration"), any("offset")};
constexpr AllowedKey kAcrossfadeKeys[] = {
    word("nb_samples"), word("ns"), any("duration"), any("d"), word("overlap"), word("o"), word("curve1"), word("c1"),
    word("curve2"), word("c2")
};
constexpr AllowedKey kPalettegenKeys[] = {
    word("max_colors"), word("reserve_transparent"), any("transparency_color"), word("stats_mode")
};
// debug_kdtree makes the filter write a file of its own, apart from the command's outputs, so it
// is refused while the other options stay usable.
constexpr AllowedKey kPaletteuseKeys[] = {
    word("dither"), word("bayer_scale"), word("diff_mode"), word("new"), word("alpha_threshold"),
    refused("debug_kdtree", "writes the palette's k-d tree to a file")
};
// Two keys here concern files and are treated differently: fontfile is labelled as a file, while
// textfile is refused with a hint to use text, which can carry the same words in the command
// itself.
constexpr AllowedKey kDrawtextKeys[] = {
    file("fontfile"), any("text"), refused("textfile", "reads the text from a file; write it in `text`"),
    any("fontcolor"), any("boxcolor"), any("bordercolor"), any("shadowcolor"), word("box"), any("boxborderw"),
    word("line_spacing"), any("fontsize"), word("text_align"), any("x"), any("y"), word("boxw"), word("boxh"),
    word("shadowx"), word("shadowy"), word("borderw"), word("tabsize"), any("font"), word("expansion"), word("y_align"),
    any("alpha"), word("fix_bounds"), word("start_number"), word("text_shaping")
};
constexpr std::string_view kDrawboxPos[] = {"x", "y", "width", "height", "color", "thickness"};
constexpr AllowedKey kDrawboxKeys[] = {
    any("x"), any("y"), any("width"), any("w"), any("height"), any("h"), any("color"), any("c"), any("thickness"),
    any("t"), word("replace")
};
constexpr std::string_view kDelogoPos[] = {"x", "y", "w", "h"};
constexpr AllowedKey kDelogoKeys[] = {any("x"), any("y"), any("w"), any("h"), word("show")};
constexpr std::string_view kSubtitlesPos[] = {"filename"};
// Both spellings of the file option carry the File kind; if f were labelled otherwise, a path
// could be given under the short name without being seen as one. The list is close to that of ass
// but not equal: charenc, stream_index, si, force_style and wrap_unicode are only here, and
// shaping is only there.
constexpr AllowedKey kSubtitlesKeys[] = {
    file("filename"), file("f"), any("original_size"),
    refused("fontsdir", "names a folder libass scans for fonts, outside the confined file"), word("alpha"),
    any("charenc"), word("stream_index"), word("si"), any("force_style"), word("wrap_unicode")
};
constexpr std::string_view kAssPos[] = {"filename"};
constexpr AllowedKey kAssKeys[] = {
    file("filename"), file("f"), any("original_size"),
    refused("fontsdir", "names a folder libass scans for fonts, outside the confined file"), word("alpha"),
    word("shaping")
};
constexpr std::string_view kYadifPos[] = {"mode", "parity", "deint"};
constexpr AllowedKey kYadifKeys[] = {word("mode"), word("parity"), word("deint")};
constexpr std::string_view kBwdifPos[] = {"mode", "parity", "deint"};
constexpr AllowedKey kBwdifKeys[] = {word("mode"), word("parity"), word("deint")};
constexpr std::string_view kHqdn3dPos[] = {"luma_spatial", "chroma_spatial", "luma_tmp", "chroma_tmp"};
constexpr AllowedKey kHqdn3dKeys[] = {
    word("luma_spatial"), word("chroma_spatial"), word("luma_tmp"), word("chroma_tmp")
};
constexpr std::string_view kUnsharpPos[] = {
    "luma_msize_x", "luma_msize_y", "luma_amount", "chroma_msize_x", "chroma_msize_y", "chroma_amount"
};
constexpr AllowedKey kUnsharpKeys[] = {
    word("luma_msize_x"), word("lx"), word("luma_msize_y"), word("ly"), word("luma_amount"), word("la"),
    word("chroma_msize_x"), word("cx"), word("chroma_msize_y"), word("cy"), word("chroma_amount"), word("ca")
};
constexpr AllowedKey kEqKeys[] = {
    any("contrast"), any("brightness"), any("saturation"), any("gamma"), any("gamma_r"), any("gamma_g"), any("gamma_b"),
    any("gamma_weight"), word("eval")
};
// Case matters: h and H are two different options of hue, the angle in degrees and in radians.
// Folding case in the lookup would merge them.
constexpr AllowedKey kHueKeys[] = {any("h"), any("s"), any("H"), any("b")};
constexpr std::string_view kBoxblurPos[] = {"luma_radius", "luma_power"};
constexpr AllowedKey kBoxblurKeys[] = {
    any("luma_radius"), any("lr"), word("luma_power"), word("lp"), any("chroma_radius"), any("cr"),
    word("chroma_power"), word("cp"), any("alpha_radius"), any("ar"), word("alpha_power"), word("ap")
};
constexpr AllowedKey kGblurKeys[] = {word("sigma"), word("steps"), word("planes"), word("sigmaV")};
// The key filename is refused here, where it names a file to be written, but has the File kind in
// subtitles and ass, where it names one to be read. A key's kind thus depends on its filter, which
// is why each filter has its own list.
constexpr AllowedKey kDeshakeKeys[] = {
    word("x"), word("y"), word("w"), word("h"), word("rx"), word("ry"), word("edge"), word("blocksize"),
    word("contrast"), word("search"), refused("filename", "writes the motion search details to a file"),
    refused("opencl", "needs an OpenCL device")
};
constexpr std::string_view kSelectPos[] = {"expr"};
constexpr AllowedKey kSelectKeys[] = {any("expr"), any("e"), word("outputs"), word("n")};
constexpr std::string_view kTilePos[] = {"layout"};
constexpr AllowedKey kTileKeys[] = {
    any("layout"), word("nb_frames"), word("margin"), word("padding"), any("color"), word("overlap"),
    word("init_padding")
};
constexpr std::string_view kThumbnailPos[] = {"n"};
constexpr AllowedKey kThumbnailKeys[] = {word("n")};
constexpr AllowedKey kTpadKeys[] = {
    word("start"), word("stop"), word("start_mode"), word("stop_mode"), any("start_duration"), any("stop_duration"),
    any("color")
};
constexpr std::string_view kLoopPos[] = {"loop", "size", "start"};
constexpr AllowedKey kLoopKeys[] = {word("loop"), word("size"), word("start"), any("time")};
constexpr std::string_view kMinterpolatePos[] = {"fps"};
constexpr AllowedKey kMinterpolateKeys[] = {
    any("fps"), word("mi_mode"), word("mc_mode"), word("me_mode"), word("me"), word("mb_size"), word("search_param"),
    word("vsbmc"), word("scd"), word("scd_threshold")
};
constexpr std::string_view kZscalePos[] = {"w", "h"};
// Some short names mislead: min is short for matrixin, not a minimum, and likewise pin stands for
// primariesin, tin for transferin and rin for rangein.
constexpr AllowedKey kZscaleKeys[] = {
    any("w"), any("width"), any("h"), any("height"), any("size"), any("s"), word("dither"), word("d"), word("filter"),
    word("f"), word("out_range"), word("range"), word("r"), word("primaries"), word("p"), word("transfer"), word("t"),
    word("matrix"), word("m"), word("in_range"), word("rangein"), word("rin"), word("primariesin"), word("pin"),
    word("transferin"), word("tin"), word("matrixin"), word("min"), word("npl")
};
constexpr std::string_view kTonemapPos[] = {"tonemap"};
constexpr AllowedKey kTonemapKeys[] = {word("tonemap"), word("param"), word("desat"), word("peak")};
constexpr AllowedKey kNegateKeys[] = {word("components"), word("negate_alpha")};
constexpr std::string_view kVignettePos[] = {"angle"};
constexpr AllowedKey kVignetteKeys[] = {
    any("angle"), any("a"), any("x0"), any("y0"), word("mode"), word("eval"), word("dither"), any("aspect")
};
constexpr std::string_view kVolumePos[] = {"volume"};
constexpr AllowedKey kVolumeKeys[] = {any("volume"), word("precision"), word("eval")};
// The upper-case and lower-case spellings of I, LRA and TP are listed separately because the
// lookup does not fold case. The measured_ options have just the one spelling, so measured_i is
// not found.
constexpr AllowedKey kLoudnormKeys[] = {
    word("I"), word("i"), word("LRA"), word("lra"), word("TP"), word("tp"), word("measured_I"), word("measured_TP"),
    word("measured_LRA"), word("measured_thresh"), word("offset"), word("linear"), word("dual_mono")
};
constexpr AllowedKey kDynaudnormKeys[] = {
    word("framelen"), word("f"), word("gausssize"), word("g"), word("peak"), word("p"), word("maxgain"), word("m"),
    word("targetrms"), word("r"), word("coupling"), word("n"), word("correctdc"), word("c"), word("altboundary"),
    word("b"), word("compress"), word("s"), word("threshold"), word("t")
};
// The short names differ from those of fade: a start is st in seconds in both, but ss counts
// samples here, where fade has s for frames.
constexpr AllowedKey kAfadeKeys[] = {
    word("type"), word("t"), word("start_sample"), word("ss"), word("nb_samples"), word("ns"), any("start_time"),
    any("st"), any("duration"), any("d"), word("curve"), word("c")
};
constexpr std::string_view kAtempoPos[] = {"tempo"};
constexpr AllowedKey kAtempoKeys[] = {word("tempo")};
constexpr std::string_view kAsetptsPos[] = {"expr"};
constexpr AllowedKey kAsetptsKeys[] = {any("expr")};
// Matches the list of trim except for the last two keys, which count samples instead of frames.
constexpr AllowedKey kAtrimKeys[] = {
    any("start"), any("starti"), any("end"), any("endi"), word("start_pts"), word("end_pts"), any("duration"),
    any("durationi"), word("start_sample"), word("end_sample")
};
constexpr std::string_view kAresamplePos[] = {"sample_rate"};
constexpr AllowedKey kAresampleKeys[] = {
    word("sample_rate"), word("dither_method"), word("filter_size"), word("cutoff"), word("resample_cutoff"),
    word("resampler")
};
constexpr AllowedKey kAformatKeys[] = {
    any("sample_fmts"), any("f"), any("sample_rates"), any("r"), any("channel_layouts"), any("cl")
};
constexpr std::string_view kAmixPos[] = {"inputs"};
constexpr AllowedKey kAmixKeys[] = {
    word("inputs"), word("duration"), word("dropout_transition"), any("weights"), word("normalize")
};
constexpr std::string_view kAmergePos[] = {"inputs"};
constexpr AllowedKey kAmergeKeys[] = {word("inputs")};
constexpr std::string_view kAsplitPos[] = {"outputs"};
constexpr AllowedKey kAsplitKeys[] = {word("outputs")};
constexpr AllowedKey kApadKeys[] = {
    word("packet_size"), word("pad_len"), word("whole_len"), any("pad_dur"), any("whole_dur")
};
constexpr std::string_view kAdelayPos[] = {"delays"};
constexpr AllowedKey kAdelayKeys[] = {any("delays"), word("all")};
constexpr std::string_view kHighpassPos[] = {"frequency"};
constexpr AllowedKey kHighpassKeys[] = {
    word("frequency"), word("f"), word("width_type"), word("t"), word("width"), word("w"), word("poles"), word("p"),
    word("mix"), word("m"), word("normalize"), word("n")
};
constexpr std::string_view kLowpassPos[] = {"frequency"};
// The same keys as highpass, held in an array of its own, so a change to one filter does not reach
// the other. The same goes for bass and treble further down.
constexpr AllowedKey kLowpassKeys[] = {
    word("frequency"), word("f"), word("width_type"), word("t"), word("width"), word("w"), word("poles"), word("p"),
    word("mix"), word("m"), word("normalize"), word("n")
};
constexpr AllowedKey kAfftdnKeys[] = {
    word("noise_reduction"), word("nr"), word("noise_floor"), word("nf"), word("noise_type"), word("nt"),
    word("track_noise"), word("tn")
};
constexpr AllowedKey kSilenceremoveKeys[] = {
    word("start_periods"), any("start_duration"), word("start_threshold"), any("start_silence"), word("start_mode"),
    word("stop_periods"), any("stop_duration"), word("stop_threshold"), any("stop_silence"), word("stop_mode"),
    word("detection"), any("window")
};
constexpr AllowedKey kAcompressorKeys[] = {
    word("level_in"), word("mode"), word("threshold"), word("ratio"), word("attack"), word("release"), word("makeup"),
    word("knee"), word("link"), word("detection"), word("mix")
};
constexpr AllowedKey kAlimiterKeys[] = {
    word("level_in"), word("level_out"), word("limit"), word("attack"), word("release"), word("asc"), word("asc_level"),
    word("level"), word("latency")
};
// Unlike bass and treble, equalizer has no poles or p entry, so the three lists are not
// interchangeable.
constexpr AllowedKey kEqualizerKeys[] = {
    word("frequency"), word("f"), word("width_type"), word("t"), word("width"), word("w"), word("gain"), word("g"),
    word("mix"), word("m"), word("normalize"), word("n")
};
constexpr AllowedKey kBassKeys[] = {
    word("frequency"), word("f"), word("width_type"), word("t"), word("width"), word("w"), word("gain"), word("g"),
    word("poles"), word("p"), word("mix"), word("m"), word("normalize"), word("n")
};
constexpr AllowedKey kTrebleKeys[] = {
    word("frequency"), word("f"), word("width_type"), word("t"), word("width"), word("w"), word("gain"), word("g"),
    word("poles"), word("p"), word("mix"), word("m"), word("normalize"), word("n")
};

// Each row gives the name, the positional names, the keys, and a flag that is true for pan alone.
// Empty braces mean an empty list: hflip has neither positional names nor keys, so a lookup of any
// key on it gives null. pan has empty lists too, and the flag is what tells it from a filter
// without options. To add a filter, define its arrays above this table and then add the row;
// arrays without a row have no effect.
constexpr FilterRow kRows[] = {
    {"scale", kScalePos, kScaleKeys, false},
    {"crop", kCropPos, kCropKeys, false},
    {"pad", kPadPos, kPadKeys, false},
    {"transpose", kTransposePos, kTransposeKeys, false},
    {"rotate", kRotatePos, kRotateKeys, false},
    {"hflip", {}, {}, false},
    {"vflip", {}, {}, false},
    {"fps", kFpsPos, kFpsKeys, false},
    {"setpts", kSetptsPos, kSetptsKeys, false},
    {"trim", {}, kTrimKeys, false},
    {"format", kFormatPos, kFormatKeys, false},
    {"setsar", kSetsarPos, kSetsarKeys, false},
    {"setdar", kSetdarPos, kSetdarKeys, false},
    {"fade", kFadePos, kFadeKeys, false},
    {"overlay", kOverlayPos, kOverlayKeys, false},
    {"split", kSplitPos, kSplitKeys, false},
    {"concat", kConcatPos, kConcatKeys, false},
    {"xfade", kXfadePos, kXfadeKeys, false},
    {"acrossfade", {}, kAcrossfadeKeys, false},
    {"palettegen", {}, kPalettegenKeys, false},
    {"paletteuse", {}, kPaletteuseKeys, false},
    {"drawtext", {}, kDrawtextKeys, false},
    {"drawbox", kDrawboxPos, kDrawboxKeys, false},
    {"delogo", kDelogoPos, kDelogoKeys, false},
    {"subtitles", kSubtitlesPos, kSubtitlesKeys, false},
    {"ass", kAssPos, kAssKeys, false},
    {"yadif", kYadifPos, kYadifKeys, false},
    {"bwdif", kBwdifPos, kBwdifKeys, false},
    {"hqdn3d", kHqdn3dPos, kHqdn3dKeys, false},
    {"unsharp", kUnsharpPos, kUnsharpKeys, false},
    {"eq", {}, kEqKeys, false},
    {"hue", {}, kHueKeys, false},
    {"boxblur", kBoxblurPos, kBoxblurKeys, false},
    {"gblur", {}, kGblurKeys, false},
    {"deshake", {}, kDeshakeKeys, false},
    {"reverse", {}, {}, false},
    {"select", kSelectPos, kSelectKeys, false},
    {"tile", kTilePos, kTileKeys, false},
    {"thumbnail", kThumbnailPos, kThumbnailKeys, false},
    {"tpad", {}, kTpadKeys, false},
    {"loop", kLoopPos, kLoopKeys, false},
    {"minterpolate", kMinterpolatePos, kMinterpolateKeys, false},
    {"zscale", kZscalePos, kZscaleKeys, false},
    {"tonemap", kTonemapPos, kTonemapKeys, false},
    {"negate", {}, kNegateKeys, false},
    {"vignette", kVignettePos, kVignetteKeys, false},
    {"null", {}, {}, false},
    {"volume", kVolumePos, kVolumeKeys, false},
    {"loudnorm", {}, kLoudnormKeys, false},
    {"dynaudnorm", {}, kDynaudnormKeys, false},
    {"afade", {}, kAfadeKeys, false},
    {"atempo", kAtempoPos, kAtempoKeys, false},
    {"asetpts", kAsetptsPos, kAsetptsKeys, false},
    {"atrim", {}, kAtrimKeys, false},
    {"aresample", kAresamplePos, kAresampleKeys, false},
    {"aformat", {}, kAformatKeys, false},
    {"amix", kAmixPos, kAmixKeys, false},
    {"amerge", kAmergePos, kAmergeKeys, false},
    {"asplit", kAsplitPos, kAsplitKeys, false},
    {"areverse", {}, {}, false},
    {"apad", {}, kApadKeys, false},
    {"adelay", kAdelayPos, kAdelayKeys, false},
    {"highpass", kHighpassPos, kHighpassKeys, false},
    {"lowpass", kLowpassPos, kLowpassKeys, false},
    {"afftdn", {}, kAfftdnKeys, false},
    {"silenceremove", {}, kSilenceremoveKeys, false},
    {"acompressor", {}, kAcompressorKeys, false},
    {"alimiter", {}, kAlimiterKeys, false},
    {"equalizer", {}, kEqualizerKeys, false},
    {"bass", {}, kBassKeys, false},
    {"treble", {}, kTrebleKeys, false},
    {"anull", {}, {}, false},
    {"pan", {}, {}, true},
};

constexpr AllowedKey kAnullsrcKeys[] = {
    any("channel_layout"), any("cl"), word("sample_rate"), word("r"), word("nb_samples"), word("n"), any("duration"),
    any("d")
};
constexpr AllowedKey kColorKeys[] = {
    any("color"), any("c"), any("size"), any("s"), any("rate"), any("r"), any("duration"), any("d"), any("sar")
};
// Sources that make their own picture or sound instead of taking an input. They are kept out of
// kRows, so find("color") gives null and only find_generator("color") gives the row; a caller has
// to choose which set fits the place where the name stands.
constexpr FilterRow kGenerators[] = {
    {"anullsrc", {}, kAnullsrcKeys, false},
    {"color", {}, kColorKeys, false},
};

// Layout names accepted at the head of a pan value, compared whole and with case. The largest,
// 7.1, has eight channels, which fits the range c0 to c7 in is_channel.
constexpr std::string_view kLayouts[] = {"mono", "stereo", "2.1", "3.0", "4.0", "5.0", "5.1", "7.1"};

// Channels are accepted by number only: c0 and c7 pass, while c8, c10 and names such as FL do not.
// The length test comes first, so the two index reads stay in range.
bool is_channel(std::string_view s) { return s.size() == 2 && s[0] == 'c' && s[1] >= '0' && s[1] <= '7'; }

// Accepts plain decimals with digits on both sides of the point: 1 and 0.25 pass, while .5, 1. and
// 1e3 do not. A sign is not part of a gain, since is_definition has already split the text at
// signs.
bool is_gain(std::string_view s) {
    const auto all_digits = [](std::string_view d) {
        // all_of is true for an empty range, so the emptiness test is what refuses .5 and 1. here.
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return all_digits(s);
    // The split is at the first point, so in 1.2.3 the second part is 2.3, whose point is not a
    // digit, and the text is refused.
    return all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

// Checks one output channel's mix, such as c0=-0.5*c1+c2: the head c0= and the leading minus are
// dropped, then the pieces 0.5*c1 and c2 each go to pan_term. Spaces are not skipped, so a text
// that contains one is refused.
bool is_definition(std::string_view d) {
    // Four characters is the shortest form, as in c0=1. Testing the size first keeps d[2] and the
    // prefix removal below in range.
    if (d.size() < 4 || !is_channel(d.substr(0, 2)) || d[2] != '=') return false;
    d.remove_prefix(3);
    // Only a minus may lead. A leading plus stays in place and makes the first piece empty, which
    // pan_term refuses.
    if (!d.empty() && d[0] == '-') d.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        const auto end = d.find_first_of("+-", start);
        // Doubled or trailing signs leave an empty piece and fail here: c0=c1+-c2 splits into c1,
        // nothing and c2. After a trailing sign start equals the size, which substr still accepts
        // and answers with an empty view.
        if (!pan_term(d.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Returns the address of the row inside the static table, which is why the loop binds by
// reference; a copy would leave a dangling pointer.
const FilterRow* find_in(std::span<const FilterRow> rows, std::string_view name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace

// A result that is not null does not yet mean the option is allowed, since refused keys are found
// as well: callers have to look at kind before accepting it. Positional names are not consulted
// here, but they too resolve through their key entries.
const AllowedKey* FilterRow::key(std::string_view n) const {
    for (const auto& k : keys)
        if (k.name == n) return &k;
    return nullptr;
}

std::span<const FilterRow> table() { return kRows; }
std::span<const FilterRow> generators() { return kGenerators; }
const FilterRow* find(std::string_view name) { return find_in(kRows, name); }
const FilterRow* find_generator(std::string_view name) { return find_in(kGenerators, name); }

// A term is a channel, a gain, or a gain times a channel, in that order: c1, 0.5 and 0.5*c1 pass,
// while c1*0.5 does not. A second star ends up in the part after the first, which then is no
// channel, so 0.5*0.5*c1 is refused.
bool pan_term(std::string_view t) {
    if (is_channel(t) || is_gain(t)) return true;
    const auto star = t.find('*');
    return star != std::string_view::npos && is_gain(t.substr(0, star)) && is_channel(t.substr(star + 1));
}

// Takes the whole pan value, a layout followed by one or more definitions, for example
// stereo|c0=c0|c1=0.5*c0+0.5*c1. The layout is compared first, then the loop hands each part
// between bars to is_definition and stops at the first that fails.
bool is_pan_value(std::string_view text) {
    const auto bar = text.find('|');
    // A layout alone is not enough: without a bar there is no definition to check.
    if (bar == std::string_view::npos) return false;
    if (std::find(std::begin(kLayouts), std::end(kLayouts), text.substr(0, bar)) == std::end(kLayouts)) return false;
    std::size_t start = bar + 1;
    while (true) {
        const auto end = text.find('|', start);
        // An empty part fails in is_definition by its length, so stereo| and a doubled bar are
        // refused. The last part has no bar after it and runs to the end of the text.
        if (!is_definition(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace cw::ffmpeg::allow::filters
