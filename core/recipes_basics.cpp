// Cut, convert, compress and extract recipes, and their derivations.
#include <algorithm>

#include <fmt/format.h>

#include "core/recipes.h"
#include "core/recipes_table.h"

namespace cw::recipes {

namespace {

// Null means either that the name is absent or that its value is of another type; callers treat
// both alike. The pointer points into `values` and is good only as long as that is unchanged.
const std::int64_t* whole_of(const Values& values, std::string_view name) {
    for (const auto& [n, v] : values)
        if (n == name) return std::get_if<std::int64_t>(&v);
    return nullptr;
}

// Works like whole_of, for time codes and durations, which both arrive as milliseconds.
const std::chrono::milliseconds* millis_of(const Values& values, std::string_view name) {
    for (const auto& [n, v] : values)
        if (n == name) return std::get_if<std::chrono::milliseconds>(&v);
    return nullptr;
}

// Writes a 128-bit integer by hand, as std::to_string has no overload for one. Zero needs its own
// return because the digit loop would write nothing for it.
std::string decimal_text(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also covers the lowest value, which has no positive
    // counterpart in the signed type.
    unsigned __int128 m = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string out;
    // Digits come out last first, so each goes in at the front: 1237 grows as "7", "37", "237",
    // "1237".
    for (; m; m /= 10) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    return negative ? "-" + out : out;
}

}  // namespace

namespace basics {

// Supplies {length} for a recipe that seeks before its input and so needs a duration, not an end
// time. It depends on parameters named exactly "start" and "end". A start of 30000 ms and an end
// of 90750 ms give "60.750".
Result<Derived, RecipeError> range_length(const Values& values) {
    const auto* start = millis_of(values, "start");
    if (!start) return err(RecipeError::refused("start", "a time code"));
    const auto* end = millis_of(values, "end");
    if (!end) return err(RecipeError::refused("end", "a time code"));
    // Equal times are refused as well, since the length would be zero.
    if (*end <= *start) return err(RecipeError::refused("end", "a time code after start"));
    return Derived{{"length", seconds_text(*end - *start)}};
}

// Turns a percentage into the factor for the volume filter using integers only, so no
// floating-point rounding gets in: 50 becomes "0.50", 200 becomes "2.00" and 5 becomes "0.05",
// where the two-digit padding keeps the zero.
Result<Derived, RecipeError> volume_factor(const Values& values) {
    const auto* percent = whole_of(values, "percent");
    if (!percent) return err(RecipeError::refused("percent", "a whole number"));
    const auto p = *percent;
    // The sign is split off so that division and remainder work on a plain magnitude. The recipe's
    // own range starts at 0, but this function does not rely on it.
    const auto magnitude = p < 0 ? 0 - static_cast<std::uint64_t>(p) : static_cast<std::uint64_t>(p);
    return Derived{{"factor", fmt::format("{}{}.{:02}", p < 0 ? "-" : "", magnitude / 100, magnitude % 100)}};
}

// Works out video bitrates from a wanted size and a duration. For 100 MB over 600000 ms the total
// is 819200000 / 600000 = 1365 kbit/s; less 128 for audio, that leaves 1237 for video, 1855 as the
// maximum rate and 2474 for the buffer.
Result<Derived, RecipeError> target_bitrate(const Values& values) {
    // One refusal serves a missing value, a value of the wrong type and a size too small, and it
    // always names size_mb.
    const auto refused = [] {
        return err(RecipeError::refused("size_mb", "a size large enough for the duration: at least 100 kbit/s of video"));
    };
    const auto* size = whole_of(values, "size_mb");
    const auto* duration = millis_of(values, "duration");
    if (!size || !duration) return refused();
    // A duration of zero counts as one millisecond, which avoids a division by zero. A negative
    // one gives a total of zero or less for any positive size and is refused below.
    const __int128 ms = duration->count() == 0 ? 1 : duration->count();
    // A megabyte is taken as 8192000 bits, and bits per millisecond are the same as kbit/s, so no
    // further scaling is needed. The 128-bit product cannot overflow for any 64-bit size; the
    // division drops the fraction.
    const __int128 total = static_cast<__int128>(*size) * 8192000 / ms;
    // The smallest total accepted is 228, which leaves exactly 100 kbit/s for video once the
    // audio's 128 is taken off, as the refusal text promises.
    if (total <= 227) return refused();
    // The 128 must match the "-b:a 128k" in the variants of compress.target_size, or the size
    // estimate drifts. The cap keeps a large size over a short duration from asking for an absurd
    // rate: the video stops at 200000 kbit/s, so the maximum rate stops at 300000 and the buffer
    // at 400000.
    const __int128 video = std::min<__int128>(total - 128, 200000);
    // These three names are the placeholders the variants use; renaming one here alone makes fill
    // report an undefined value.
    return Derived{{"video_kbps", decimal_text(video)},
                   {"maxrate_kbps", decimal_text(video + video / 2)},
                   {"bufsize_kbps", decimal_text(video * 2)}};
}

}  // namespace basics

namespace table {

// Builds the first part of the table afresh on each call; recipes() calls it once and keeps the
// result. A row gives id, title, parameters, extension, variants, derivation and category in that
// order, because the aggregate is filled by position.
std::vector<Recipe> basics() {
    using C = RecipeCategory;
    const std::string kStart = "where the kept part starts", kEnd = "where the kept part ends";
    const std::string kCrf = "quality, lower is better and larger: 18 visually lossless, 28 small";
    const std::string kKbps = "audio bitrate in kbit/s";
    // Starts with a space because it is appended directly to a placeholder. The question marks let
    // a file lack video, audio or subtitles. Copied streams can begin with timestamps other than
    // zero after a cut, and make_zero shifts them so that the output starts at zero.
    const std::string kCopyCut = " -map 0:v? -map 0:a? -map 0:s? -c copy -avoid_negative_ts make_zero";
    // The capital V leaves out attached pictures such as cover art, so the first real video stream
    // is taken. It has no question mark, so a file without video fails, while one without audio
    // passes.
    const std::string kMain = "-map 0:V:0 -map 0:a?";
    // Kept as strings because a listed value is compared as text: "0720" would be refused. The
    // default "720" has to be in this list, as defaults are checked too.
    const std::vector<std::string> kHeights = {"360", "480", "720", "1080", "1440"};

    // Each placeholder must be {video}, a parameter of its row or a name its derivation returns,
    // and a mismatch shows only when fill runs. Variants without needs just copy streams, so any
    // ffmpeg qualifies. Only the two copying cuts place {video} themselves, as they must seek
    // before the input. In scale=-2:{height} the width follows the aspect ratio and is kept even,
    // as yuv420p requires: 1920x1080 at height 720 becomes 1280x720. With libvpx-vp9, "-b:v 0"
    // lets -crf alone set the quality instead of capping the bitrate.
    return {
        {"cut.copy_range", "Cut between two times without re-encoding",
         {time_code("start", kStart), time_code("end", kEnd), output("cut")}, "mkv",
         {variant({}, "-ss {start} -i {video} -t {length}" + kCopyCut)}, recipes::basics::range_length, C::Cut},
        {"cut.copy_duration", "Cut a duration from a start time without re-encoding",
         {time_code("start", kStart), duration("duration", "how long the kept part lasts"), output("cut")}, "mkv",
         {variant({}, "-ss {start} -i {video} -t {duration}" + kCopyCut)}, nullptr, C::Cut},
        {"cut.precise_range", "Cut between two times precisely, re-encoding",
         {time_code("start", kStart), time_code("end", kEnd), output("cut")}, "mp4",
         {variant({encoder("h264_nvenc"), encoder("aac")},
                  "-ss {start} -to {end} -map 0:V:0 -map 0:a? -c:v h264_nvenc -preset p5 -cq 19 -c:a aac -b:a 192k "
                  "-movflags +faststart"),
          variant({encoder("libx264"), encoder("aac")},
                  "-ss {start} -to {end} -map 0:V:0 -map 0:a? -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p "
                  "-c:a aac -b:a 192k -movflags +faststart"),
          variant({encoder("mpeg4"), encoder("aac")},
                  "-ss {start} -to {end} -map 0:V:0 -map 0:a? -c:v mpeg4 -q:v 2 -c:a aac -b:a 192k -movflags +faststart")},
         nullptr, C::Cut},

        {"convert.to_mp4", "Convert to MP4 (H.264 + AAC)", {output("converted")}, "mp4", reencoding(kMain, {}), nullptr,
         C::Convert},
        {"convert.to_mkv", "Convert to MKV (H.264 + AAC, subtitles kept)", {output("converted")}, "mkv",
         {variant({encoder("h264_nvenc"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -map 0:s? -c:v h264_nvenc -preset p5 -cq 21 -c:a aac -b:a 192k -c:s copy"),
          variant({encoder("libx264"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -map 0:s? -c:v libx264 -preset medium -crf 20 -c:a aac -b:a 192k -c:s copy"),
          variant({encoder("mpeg4"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -map 0:s? -c:v mpeg4 -q:v 3 -c:a aac -b:a 192k -c:s copy")},
         nullptr, C::Convert},
        {"convert.to_webm", "Convert to WebM (VP9 + Opus)", {output("converted")}, "webm",
         {variant({encoder("libvpx-vp9"), encoder("libopus")},
                  "-map 0:V:0 -map 0:a? -c:v libvpx-vp9 -b:v 0 -crf 32 -row-mt 1 -deadline good -cpu-used 4 -c:a libopus "
                  "-b:a 128k")},
         nullptr, C::Convert},
        {"convert.to_mov", "Convert to MOV (H.264 + AAC)", {output("converted")}, "mov", reencoding(kMain, {}), nullptr,
         C::Convert},
        {"convert.to_prores", "Convert to ProRes 422 HQ (MOV)", {output("prores")}, "mov",
         {variant({encoder("prores_ks"), encoder("aac"), muxer("mov")},
                  "-map 0:V:0 -map 0:a? -c:v prores_ks -profile 3 -pix_fmt yuv422p10le -c:a aac -b:a 192k")},
         nullptr, C::Convert},
        {"convert.to_dnxhr", "Convert to DNxHR HQ (MXF)", {output("dnxhr")}, "mxf",
         {variant({encoder("dnxhd"), encoder("pcm_s16le"), muxer("mxf")},
                  "-map 0:V:0 -map 0:a? -c:v dnxhd -profile dnxhr_hq -pix_fmt yuv422p -c:a pcm_s16le -ar 48000")},
         nullptr, C::Convert},
        {"convert.to_ffv1", "Convert to FFV1 (MKV, lossless)", {output("ffv1")}, "mkv",
         {variant({encoder("ffv1"), encoder("flac"), muxer("matroska")},
                  "-map 0:V:0 -map 0:a? -c:v ffv1 -level 3 -g 1 -pix_fmt yuv420p -c:a flac")},
         nullptr, C::Convert},
        {"convert.remux_mkv", "Change the container to MKV without re-encoding", {output("remuxed")}, "mkv",
         {variant({}, "-map 0:v? -map 0:a? -map 0:s? -c copy")}, nullptr, C::Convert},
        {"convert.volume", "Change the audio volume, video copied",
         {whole("percent", "new volume in percent of the original: 50 halves it, 200 doubles it", 0, 400),
          output("volume")},
         "mkv", audio_filter("volume={factor}", filter("volume")), recipes::basics::volume_factor, C::Convert},

        {"compress.crf", "Compress at a constant quality (CRF)", {whole("crf", kCrf, 0, 51, "23"), output("compressed")},
         "mp4",
         {variant({encoder("h264_nvenc"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -c:v h264_nvenc -preset p5 -rc vbr -cq {crf} -b:v 0 -c:a aac -b:a 128k "
                  "-movflags +faststart"),
          variant({encoder("libx264"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -c:v libx264 -preset medium -crf {crf} -pix_fmt yuv420p -c:a aac -b:a 128k "
                  "-movflags +faststart")},
         nullptr, C::Compress},
        {"compress.target_size", "Compress to an approximate file size",
         {whole("size_mb", "target size in megabytes (approximate, single pass)", 1, 100000),
          duration("duration", "the video's duration, from its metadata"), output("compressed")},
         "mp4",
         {variant({encoder("h264_nvenc"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -c:v h264_nvenc -preset p5 -rc vbr -b:v {video_kbps}k -maxrate {maxrate_kbps}k "
                  "-bufsize {bufsize_kbps}k -c:a aac -b:a 128k -movflags +faststart"),
          variant({encoder("libx264"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -c:v libx264 -preset medium -b:v {video_kbps}k -maxrate {maxrate_kbps}k "
                  "-bufsize {bufsize_kbps}k -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart"),
          variant({encoder("mpeg4"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -c:v mpeg4 -b:v {video_kbps}k -maxrate {maxrate_kbps}k -bufsize {bufsize_kbps}k "
                  "-c:a aac -b:a 128k -movflags +faststart")},
         recipes::basics::target_bitrate, C::Compress},
        {"compress.resolution", "Compress by lowering the resolution",
         {one_of("height", "new height in pixels; the width follows the aspect ratio", kHeights, "720"),
          whole("crf", kCrf, 0, 51, "23"), output("resized")},
         "mp4",
         {variant({filter("scale"), encoder("h264_nvenc"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -vf scale=-2:{height} -c:v h264_nvenc -preset p5 -rc vbr -cq {crf} -b:v 0 "
                  "-c:a aac -b:a 128k -movflags +faststart"),
          variant({filter("scale"), encoder("libx264"), encoder("aac")},
                  "-map 0:V:0 -map 0:a? -vf scale=-2:{height} -c:v libx264 -preset medium -crf {crf} -pix_fmt yuv420p "
                  "-c:a aac -b:a 128k -movflags +faststart")},
         nullptr, C::Compress},
        {"compress.audio", "Compress the audio only, video copied",
         {whole("audio_kbps", kKbps, 32, 320, "96"), output("compressed")}, "mkv",
         {variant({encoder("aac")}, "-map 0:v? -map 0:a -c:v copy -c:a aac -b:a {audio_kbps}k")}, nullptr, C::Compress},

        {"extract.audio_copy", "Extract the first audio track without re-encoding", {output("audio")}, "mka",
         {variant({}, "-map 0:a:0 -vn -c:a copy")}, nullptr, C::Extract},
        {"extract.audio_mp3", "Extract the audio as MP3",
         {whole("quality", "LAME VBR quality, 0 best and largest, 9 smallest", 0, 9, "2"), output("audio")}, "mp3",
         {variant({encoder("libmp3lame")}, "-map 0:a:0 -vn -c:a libmp3lame -q:a {quality}")}, nullptr, C::Extract},
        {"extract.audio_aac", "Extract the audio as AAC (M4A)",
         {whole("audio_kbps", kKbps, 32, 320, "192"), output("audio")}, "m4a",
         {variant({encoder("aac")}, "-map 0:a:0 -vn -c:a aac -b:a {audio_kbps}k")}, nullptr, C::Extract},
        {"extract.audio_wav", "Extract the audio as WAV (16-bit PCM)", {output("audio")}, "wav",
         {variant({encoder("pcm_s16le")}, "-map 0:a:0 -vn -c:a pcm_s16le")}, nullptr, C::Extract},
        {"extract.frame",
         "Extract one picture at a time code (PNG); for an audio file's cover art, use the ordinary command -map 0:v:0 "
         "-frames:v 1 (this recipe's 0:V:0 skips it)",
         {time_code("at", "time code of the picture", "0"), output("frame")}, "png",
         {variant({encoder("png")}, "-ss {at} -map 0:V:0 -frames:v 1 -c:v png")}, nullptr, C::Extract},
        {"extract.subtitles", "Extract one subtitle track as SRT",
         {whole("track", "index of the subtitle track, 0 for the first", 0, 63, "0"), output("subtitles")}, "srt",
         {variant({encoder("srt")}, "-map 0:s:{track} -c:s srt")}, nullptr, C::Extract},
        {"extract.video_only", "Remove the audio, video copied", {output("no_audio")}, "mkv",
         {variant({}, "-map 0:v -an -c:v copy")}, nullptr, C::Extract},
    };
}

}  // namespace table

}  // namespace cw::recipes
