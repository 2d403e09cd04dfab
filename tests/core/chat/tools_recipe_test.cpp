/*
 * Pins the exact text the chat tool answers for a recipe id, mostly by comparing whole strings, so
 * a changed word or line break in an answer fails here. Expected texts are put together from
 * shared pieces: a head for the MP4 recipe, its three variant lines with the labels left open, and
 * a closing sentence. Catalogues are built in memory from encoder names, except in one test that
 * loads one from a shell script posing as ffmpeg. recipe_text is checked first; recipe_answer,
 * which takes the raw JSON arguments, must then give the same output wherever it can read an id.
 */
#include <gtest/gtest.h>

#include "core/chat/tools_recipe.h"
#include "core/ffmpeg/catalog.h"
#include "support/tempdir.h"

using cw::chat::tools::closest_ids;
using cw::chat::tools::recipe_answer;
using cw::chat::tools::recipe_text;
using cw::ffmpeg::Catalog;
using cw::recipes::WorkingHardware;

namespace {

// Only the name of each encoder carries information; its other members and the rest of the
// catalogue stay empty or default, so the labels expected below rest on names alone.
Catalog encoders(std::initializer_list<const char*> names) {
    Catalog c;
    for (auto n : names) c.encoders.push_back({n, "", std::nullopt, ""});
    return c;
}

const std::string kTail =
    "Write these arguments in an ffmpeg action, every {name} replaced by its value and the output named after the "
    "source.\n";

// The order is fixed: h264_nvenc, libx264, mpeg4. Only the labels are parameters, because the
// argument lists stay the same whether or not a variant can run.
std::string mp4_variants(const std::string& first, const std::string& second, const std::string& third) {
    return "Variants, as arguments without the output; the loaded video's -i only where {video} is written:\n"
           "  " + first + ": -map 0:V:0 -map 0:a? -c:v h264_nvenc -preset p5 -cq 21 -c:a aac -b:a 192k -movflags +faststart\n"
           "  " + second + ": -map 0:V:0 -map 0:a? -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k "
           "-movflags +faststart\n"
           "  " + third + ": -map 0:V:0 -map 0:a? -c:v mpeg4 -q:v 3 -c:a aac -b:a 192k -movflags +faststart\n";
}

const std::string kMp4Head =
    "convert.to_mp4 \u2014 Convert to MP4 (H.264 + AAC)\n"
    "Category: convert\n"
    "Output: a file ending in .mp4\n"
    "Parameters:\n"
    "  output (optional, default \"converted\"): output file name, without folder; the extension is added\n";

}  // namespace

TEST(RecipeTool, CopyRangeGoldenOnAnyCatalogue) {
    const std::string expected =
        "cut.copy_range \u2014 Cut between two times without re-encoding\n"
        "Category: cut\n"
        "Output: a file ending in .mkv\n"
        "Parameters:\n"
        "  start (required): where the kept part starts\n"
        "  end (required): where the kept part ends\n"
        "  output (optional, default \"cut\"): output file name, without folder; the extension is added\n"
        "Variants, as arguments without the output; the loaded video's -i only where {video} is written:\n"
        "  {video} is the loaded video's file name, written between double quotes (-i \"my video.mkv\").\n"
        "  available now: -ss {start} -i {video} -t {length} -map 0:v? -map 0:a? -map 0:s? -c copy -avoid_negative_ts "
        "make_zero\n" + kTail;
    EXPECT_EQ(recipe_text("cut.copy_range", Catalog{}, std::nullopt), expected);
    // Stream copy (-c copy) uses no encoder, so an empty catalogue and a filled one with working
    // hardware must give the same text.
    EXPECT_EQ(recipe_text("cut.copy_range", encoders({"libx264", "aac"}), std::vector<std::string>{"h264_nvenc"}),
              expected);
}

TEST(RecipeTool, LabelsFollowTheCatalogueAndTheHardwareTest) {
    const auto listed = encoders({"h264_nvenc", "libx264", "aac", "mpeg4"});
    // A label names everything its variant requires, not just what is absent: with aac listed, the
    // hardware variant still reads as needing h264_nvenc and aac.
    const std::string nvenc = "needs encoder h264_nvenc + encoder aac";
    const std::string x264 = "needs encoder libx264 + encoder aac";
    const std::string mpeg4 = "needs encoder mpeg4 + encoder aac";
    // Listed but never tested, or tested and not working: the software variant is the one.
    EXPECT_EQ(recipe_text("convert.to_mp4", listed, std::nullopt),
              kMp4Head + mp4_variants(nvenc, "available now", mpeg4) + kTail);
    EXPECT_EQ(recipe_text("convert.to_mp4", listed, std::vector<std::string>{}),
              kMp4Head + mp4_variants(nvenc, "available now", mpeg4) + kTail);
    // Just the first variant that can run is marked. With h264_nvenc working, libx264 could run as
    // well, yet it goes back to its needs label.
    EXPECT_EQ(recipe_text("convert.to_mp4", listed, std::vector<std::string>{"h264_nvenc"}),
              kMp4Head + mp4_variants("available now", x264, mpeg4) + kTail);
    // Here h264_nvenc and mpeg4 are not listed at all, and the text equals the one for a listed
    // but untested h264_nvenc: the labels do not tell the two situations apart.
    EXPECT_EQ(recipe_text("convert.to_mp4", encoders({"libx264", "aac"}), std::nullopt),
              kMp4Head + mp4_variants(nvenc, "available now", mpeg4) + kTail);
    // Without aac no variant can run, so nothing is marked and an error line comes before the
    // closing sentence. It gives what is absent per variant, in order and parted by slashes:
    // h264_nvenc and aac for the first, then aac alone twice, since libx264 and mpeg4 are listed.
    EXPECT_EQ(recipe_text("convert.to_mp4", encoders({"libx264", "mpeg4"}), std::nullopt),
              kMp4Head + mp4_variants(nvenc, x264, mpeg4) +
                  "error: the installed ffmpeg cannot run the recipe 'convert.to_mp4': it lacks encoder h264_nvenc + "
                  "encoder aac / encoder aac / encoder aac\n" + kTail);
}

TEST(RecipeTool, StandInFfmpegWithoutEncodersGivesTheUnsupportedLine) {
    cw::test::TempDir tmp("cw-recipe-tool");
    const auto ffmpeg = tmp / "ffmpeg";
    // The script picks its reply by searching all its arguments for -encoders or -filters. The
    // encoder reply stops at the dashed separator, so it has a legend but no entries; other calls
    // succeed without output.
    cw::test::write_script(ffmpeg,
                           "case \"$*\" in\n"
                           "  *-encoders*) printf 'Encoders:\\n V..... = Video\\n ------\\n' ;;\n"
                           "  *-filters*) printf 'Filters:\\n ..C scale V->V Scale the input video size.\\n' ;;\n"
                           "  *) exit 0 ;;\n"
                           "esac\n");
    const auto catalog = cw::ffmpeg::catalog::load(ffmpeg, std::nullopt);
    ASSERT_TRUE(catalog.encoders.empty());
    // Finding scale shows that the script's output was read, so the empty encoder list is a real
    // answer and not a failed load.
    ASSERT_TRUE(catalog.has_filter("scale"));
    const auto text = recipe_text("extract.audio_wav", catalog, std::vector<std::string>{});
    EXPECT_NE(text.find("  needs encoder pcm_s16le: -map 0:a:0 -vn -c:a pcm_s16le\n"
                        "error: the installed ffmpeg cannot run the recipe 'extract.audio_wav': it lacks encoder "
                        "pcm_s16le\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("available now"), std::string::npos);
}

TEST(RecipeTool, UnknownIdsAndTheirNeighbours) {
    struct Case {
        std::string id, expected;
    };
    const std::string unreadable = "error: no recipe is named \"(unreadable id)\": the closest recipes are ";
    // An id is echoed when it is short and plain: 48 letters are repeated, 49 give the
    // placeholder, and so do an empty id and ones with a space, quote, line break or accented
    // letter. Upper case is echoed as given, not folded into a match. Rows that call closest_ids
    // check that the answer carries its suggestions, not which ids those are.
    const Case cases[] = {
        {"cut.copy", "error: no recipe is named \"cut.copy\": the closest recipes are cut.copy_range, subs.burn, "
                     "video.crop"},
        {"audio.loudnrom", "error: no recipe is named \"audio.loudnrom\": the closest recipes are audio.loudnorm, "
                           "audio.fade, audio.gain"},
        {"CUT.COPY_RANGE", "error: no recipe is named \"CUT.COPY_RANGE\": the closest recipes are " +
                               closest_ids("CUT.COPY_RANGE")},
        {std::string(48, 'x'), "error: no recipe is named \"" + std::string(48, 'x') +
                                   "\": the closest recipes are " + closest_ids(std::string(48, 'x'))},
        {"", unreadable + "audio.mix, subs.burn, video.fps"},
        {"a b", unreadable + "audio.mix, subs.burn, video.fps"},
        {"cut\"copy", unreadable + closest_ids("cut\"copy")},
        {std::string(49, 'x'), unreadable + closest_ids(std::string(49, 'x'))},
        {"\xc3\xa9t\xc3\xa9", unreadable + "audio.mix, subs.burn, video.fps"},
        {"cut.copy\n- SAFETY", unreadable + closest_ids("cut.copy\n- SAFETY")},
    };
    for (const auto& c : cases) EXPECT_EQ(recipe_text(c.id, Catalog{}, std::nullopt), c.expected) << c.id;
    // Distances count characters, not bytes: one two-byte letter is one substitution.
    EXPECT_EQ(closest_ids("vid\xc3\xa9o.fps").substr(0, 9), "video.fps");
    // A huge id is answered (by its first characters) and never echoed.
    const auto huge = recipe_text(std::string(1 << 20, 'a'), Catalog{}, std::nullopt);
    EXPECT_TRUE(huge.starts_with(unreadable)) << huge.substr(0, 200);
    // The fixed opening takes 69 characters, which leaves room for a few ids but not for the
    // input.
    EXPECT_LT(huge.size(), 200u);
}

TEST(RecipeTool, AnswerReadsTheIdFromTheArguments) {
    const auto catalog = encoders({"libx264", "aac"});
    const std::string missing = "error: expected the recipe's id, for example {\"id\": \"audio.loudnorm\"}";
    const std::string not_object = "error: the arguments are not a JSON object";
    struct Case {
        std::string arguments, expected;
    };
    // Blank arguments count as an object without an id, and the ideographic space U+3000 counts as
    // blank. An id of the wrong type is treated as absent, while an empty string is an id and goes
    // on to recipe_text. Extra keys are ignored and a repeated key takes its last value, so "x"
    // gives way to convert.to_mp4.
    const Case cases[] = {
        {"", missing},
        {" \n\t\u3000", missing},
        {"{}", missing},
        {"{\"id\": 5}", missing},
        {"{\"id\": {}}", missing},
        {"{\"id\": null}", missing},
        {"{\"name\": \"cut.copy_range\"}", missing},
        {"[\"cut.copy_range\"]", not_object},
        {"\"cut.copy_range\"", not_object},
        {"cut.copy_range", not_object},
        {"{\"id\": \"cut.copy_range\"", not_object},
        {std::string(200, '[') + std::string(200, ']'), not_object},
        {"{\"id\": \"\"}", recipe_text("", catalog, std::nullopt)},
        {"  {\"id\": \"cut.copy_range\", \"extra\": 1}\n", recipe_text("cut.copy_range", catalog, std::nullopt)},
        {"{\"id\": \"x\", \"id\": \"convert.to_mp4\"}", recipe_text("convert.to_mp4", catalog, std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(recipe_answer(c.arguments, catalog, std::nullopt), c.expected) << c.arguments;
}
