// Recipes that change the picture, and the mosaic's derivation.
#include "core/recipes.h"
#include "core/recipes_table.h"

namespace cw::recipes {

namespace video {

// Derives nb_frames, which the video.tile entry puts into its tile filter: the number of cells in
// the mosaic, so one output picture takes exactly that many frames. The default 4 columns and 3
// rows give "12". The limits of 1 to 10 are set by the entry's whole() parameters and not tested
// here; what is refused here is an absent value, one that is not an integer, or a product that
// overflows.
Result<Derived, RecipeError> tile_frames(const Values& values) {
    const auto refused = [] { return err(RecipeError::refused("columns", "a whole number between 1 and 10")); };
    const std::int64_t* columns = nullptr;
    const std::int64_t* rows = nullptr;
    for (const auto& [n, v] : values) {
        // get_if gives null when the value holds another type, so a wrong type and an absent name
        // both end in the same null test below. The pointers refer into values and are valid only
        // while it lives.
        if (n == "columns") columns = std::get_if<std::int64_t>(&v);
        if (n == "rows") rows = std::get_if<std::int64_t>(&v);
    }
    if (!columns || !rows) return refused();
    std::int64_t frames = 0;
    // Within the declared limits the product is at most 100. The checked multiplication covers
    // callers that pass larger numbers, because signed overflow would be undefined behaviour.
    if (__builtin_mul_overflow(*columns, *rows, &frames)) return refused();
    return Derived{{"nb_frames", std::to_string(frames)}};
}

}  // namespace video

namespace table {

// Builds the table of picture recipes. A name in braces inside an argument string matches a
// parameter of the same entry, so the two must be renamed together; {nb_frames} is the exception,
// supplied by tile_frames, and video.tile is the one entry whose derivation field is not nullptr.
// Spaces separate the ffmpeg arguments, which is why the filter chains are written without them. A
// filter named in an argument string must also stand among the needs of its variant.
std::vector<Recipe> video() {
    using C = RecipeCategory;
    // Capital V selects the first video stream that is not an attached picture, so cover art is
    // never taken for the film. The question mark makes the sound optional: without it a silent
    // file would make ffmpeg fail.
    const std::string kMain = "-map 0:V:0 -map 0:a?";
    // Begins with a space because it is appended to kMain. The order of the steps matters: the
    // input is read as PQ, BT.2020, limited range and turned into linear light, since tonemap
    // works on linear values; float RGB keeps highlights above 1.0 until tonemap compresses them;
    // only then are the BT.709 curve and matrix applied and the picture reduced to 8-bit 4:2:0.
    const std::string kHdr =
        " -vf zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100:m=bt2020nc:p=bt2020:r=tv,"
        "format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
    // A filter output can be consumed only once, so split makes two copies for concat to join: a
    // 10 second clip becomes 20 seconds. With a=0 concat carries no sound, and -an keeps it out of
    // the file.
    const std::string kLoop = "-filter_complex [0:V]split[a][b];[a][b]concat=n=2:v=1:a=0[v] -map [v] -an";
    // The hint about the end matters because the start defaults to 0 and fade leaves the picture
    // black once a fade out is over. For a 60 second video and a 2 second fade out, the start is
    // 58.
    const std::string kWhen = "when the fade starts; a fade out starts near the end";

    auto hdr = reencoding(kMain + kHdr, {filter("zscale"), filter("tonemap"), filter("format")});
    // Fallback for an ffmpeg without zscale or tonemap, zscale being an optional part of a build.
    // It changes the pixel format to 8-bit but maps no brightness.
    auto plain = reencoding(kMain + " -vf format=yuv420p", {filter("format")});
    // Appended, not prepended: whoever tries the variants in order meets every tone-mapping one
    // before the first plain one. Both sets come from reencoding, so hdr ends with three of each,
    // six in all.
    hdr.insert(hdr.end(), plain.begin(), plain.end());

    // Some values are less obvious. A 1280x720 crop of a 1920x1080 picture starts at x=320, y=180.
    // In video.scale, -2 rounds the width to an even number, as 4:2:0 needs: 16:9 at height 480
    // gives 854, not 853. Factor 2 halves the timestamps while atempo doubles the tempo, so 10
    // seconds become 5 in both streams. The GIF splits its frames because palettegen must read
    // them all before paletteuse can colour them. hdr is moved into its entry and must not be read
    // afterwards.
    return {
        {"video.rotate_90", "Rotate the video 90 degrees clockwise", {output("rotated")}, "mp4",
         reencoding(kMain + " -vf transpose=1", {filter("transpose")}), nullptr, C::Video},
        {"video.rotate_180", "Rotate the video 180 degrees", {output("rotated")}, "mp4",
         reencoding(kMain + " -vf transpose=1,transpose=1", {filter("transpose")}), nullptr, C::Video},
        {"video.flip", "Mirror the video horizontally or vertically",
         {one_of("axis", "hflip mirrors left to right, vflip top to bottom", {"hflip", "vflip"}, "hflip"),
          output("flipped")},
         "mp4", reencoding(kMain + " -vf {axis}", {filter("hflip"), filter("vflip")}), nullptr, C::Video},
        {"video.crop", "Crop the video to a rectangle centred on the picture",
         {whole("width", "width of the kept rectangle in pixels", 16, 7680, "1280"),
          whole("height", "height of the kept rectangle in pixels", 16, 7680, "720"), output("cropped")},
         "mp4",
         reencoding(kMain + " -vf crop=w={width}:h={height}:x=(in_w-{width})/2:y=(in_h-{height})/2", {filter("crop")}),
         nullptr, C::Video},
        {"video.scale", "Resize the video to a height, the width following the aspect ratio",
         {one_of("height", "new height in pixels; the width follows the aspect ratio",
                 {"360", "480", "720", "1080", "1440"}, "720"),
          output("resized")},
         "mp4", reencoding(kMain + " -vf scale=-2:{height}", {filter("scale")}), nullptr, C::Video},
        {"video.speed", "Slow down or speed up the video, the sound kept in sync",
         {one_of("factor", "1 is the original speed: below 1 slows down, above 1 speeds up", {"0.5", "0.75", "1.5", "2"},
                 "2"),
          output("retimed")},
         "mp4", reencoding(kMain + " -vf setpts=PTS/{factor} -af atempo={factor}", {filter("setpts"), filter("atempo")}),
         nullptr, C::Video},
        {"video.reverse", "Play the video backwards, sound included", {output("reversed")}, "mp4",
         reencoding(kMain + " -vf reverse -af areverse", {filter("reverse"), filter("areverse")}), nullptr, C::Video},
        {"video.gif", "Turn the video into an animated GIF with its own palette",
         {one_of("fps", "pictures per second of the animation", {"10", "12", "15", "20"}, "15"),
          one_of("width", "width of the animation in pixels; the height follows the aspect ratio",
                 {"240", "320", "480", "640"}, "320"),
          output("animation")},
         "gif",
         {variant({filter("fps"), filter("scale"), filter("split"), filter("palettegen"), filter("paletteuse"),
                   encoder("gif")},
                  "-filter_complex [0:V]fps={fps},scale={width}:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]"
                  "paletteuse -an -loop 0 -c:v gif")},
         nullptr, C::Video},
        {"video.overlay_logo", "Overlay a logo on the video",
         {text("logo", "picture or short video to overlay, written as a file of the video's folder"),
          whole("x", "distance of the logo from the left edge, in pixels", 0, 7680, "10"),
          whole("y", "distance of the logo from the top edge, in pixels", 0, 7680, "10"), output("overlaid")},
         "mp4",
         reencoding("-i {logo} -filter_complex [0:V][1:v]overlay=x={x}:y={y}[v] -map [v] -map 0:a?", {filter("overlay")}),
         nullptr, C::Video},
        {"video.text", "Write a text in the corner of the video",
         {text("text", "the words to draw, in the upper left corner"), output("titled")}, "mp4",
         reencoding(kMain + " -vf drawtext=text={text}:fontcolor=white:fontsize=36:x=20:y=20", {filter("drawtext")}),
         nullptr, C::Video},
        {"video.fade", "Fade the video in from black or out to black",
         {one_of("type", "in fades from black, out fades to black", {"in", "out"}, "in"), time_code("at", kWhen, "0"),
          duration("duration", "how long the fade lasts", "2"), output("faded")},
         "mp4", reencoding(kMain + " -vf fade=t={type}:st={at}:d={duration}", {filter("fade")}), nullptr, C::Video},
        {"video.loop", "Play the video twice in a row, the picture only", {output("looped")}, "mp4",
         {variant({filter("split"), filter("concat"), encoder("h264_nvenc"), encoder("aac")},
                  kLoop + " -c:v h264_nvenc -preset p5 -cq 21 -movflags +faststart"),
          variant({filter("split"), filter("concat"), encoder("libx264"), encoder("aac")},
                  kLoop + " -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -movflags +faststart"),
          variant({filter("split"), filter("concat"), encoder("mpeg4"), encoder("aac")},
                  kLoop + " -c:v mpeg4 -q:v 3 -movflags +faststart")},
         nullptr, C::Video},
        {"video.blur", "Blur the video",
         {whole("sigma", "strength of the blur: 1 barely softens, 50 hides the picture", 1, 50, "10"),
          output("blurred")},
         "mp4", reencoding(kMain + " -vf gblur=sigma={sigma}", {filter("gblur")}), nullptr, C::Video},
        {"video.sharpen", "Sharpen the video",
         {one_of("amount", "strength of the sharpening: 0.5 is subtle, 2.0 is strong", {"0.5", "1.0", "1.5", "2.0"},
                 "1.0"),
          output("sharpened")},
         "mp4",
         reencoding(kMain + " -vf unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount={amount}", {filter("unsharp")}),
         nullptr, C::Video},
        {"video.adjust", "Adjust the brightness, the contrast and the saturation",
         {one_of("brightness", "-0.2 darkens, 0.0 keeps the picture, 0.2 lightens it", {"-0.2", "0.0", "0.2"}, "0.0"),
          one_of("contrast", "0.8 flattens the picture, 1.0 keeps it, 1.2 deepens it", {"0.8", "1.0", "1.2"}, "1.0"),
          one_of("saturation", "0.0 removes the colours, 1.0 keeps them, 1.5 makes them stronger",
                 {"0.0", "1.0", "1.5"}, "1.0"),
          output("adjusted")},
         "mp4",
         reencoding(kMain + " -vf eq=brightness={brightness}:contrast={contrast}:saturation={saturation}",
                    {filter("eq")}),
         nullptr, C::Video},
        {"video.grayscale", "Make the video black and white", {output("grayscale")}, "mp4",
         reencoding(kMain + " -vf hue=s=0", {filter("hue")}), nullptr, C::Video},
        {"video.denoise", "Reduce the noise of the video",
         {whole("strength", "spatial denoising strength: 0 keeps the grain, 10 smooths it away", 0, 10, "4"),
          output("denoised")},
         "mp4",
         reencoding(kMain + " -vf hqdn3d=luma_spatial={strength}:chroma_spatial={strength}:luma_tmp=6:chroma_tmp=4.5",
                    {filter("hqdn3d")}),
         nullptr, C::Video},
        {"video.stabilize", "Stabilise a shaky video in one pass", {output("stabilized")}, "mp4",
         reencoding(kMain + " -vf deshake", {filter("deshake")}), nullptr, C::Video},
        {"video.hdr_to_sdr", "Convert an HDR video to SDR (BT.709, 8-bit)", {output("sdr")}, "mp4", std::move(hdr),
         nullptr, C::Video},
        {"video.fps", "Force a constant frame rate",
         {one_of("rate", "frames per second of the output", {"24", "25", "30", "60"}, "30"), output("constant")}, "mp4",
         reencoding(kMain + " -vf fps={rate}", {filter("fps")}), nullptr, C::Video},
        {"video.tile", "Tile the first frames into a mosaic picture",
         {whole("columns", "how many pictures across the mosaic", 1, 10, "4"),
          whole("rows", "how many pictures down the mosaic", 1, 10, "3"), output("mosaic")},
         "png",
         {variant({filter("tile"), encoder("png")},
                  "-map 0:V:0 -vf tile={columns}x{rows}:nb_frames={nb_frames}:margin=4:padding=4 -frames:v 1 -c:v png")},
         recipes::video::tile_frames, C::Video},
    };
}

}  // namespace table

}  // namespace cw::recipes
