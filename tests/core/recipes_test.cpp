/*
 * The recipe table and the functions that turn a recipe into ffmpeg arguments are checked without
 * running ffmpeg. The tests take the path a request takes: find() looks up the recipe, choose()
 * picks the first variant that a catalog and the working hardware can serve, and fill() checks the
 * given values, adds defaults and derived ones and writes them into the variant's text. Catalogs
 * are built by hand from names, so the results do not depend on the machine. Refusals are compared
 * by their full message, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/recipes.h"

using namespace cw::recipes;
using cw::ffmpeg::Catalog;
using cw::ffmpeg::catalog::Entry;
using Given = std::vector<std::pair<std::string, std::string>>;

namespace {

// Only the name is filled in; the verdicts of choose() below rest on names alone.
std::vector<Entry> entries(std::initializer_list<const char*> names) {
    std::vector<Entry> out;
    for (auto n : names) out.push_back({n, "", std::nullopt, ""});
    return out;
}

// Filters and muxers may be left out by cases that turn on encoders only.
Catalog catalog_of(std::initializer_list<const char*> encoders, std::initializer_list<const char*> filters = {},
                   std::initializer_list<const char*> muxers = {}) {
    Catalog c;
    c.encoders = entries(encoders);
    c.filters = entries(filters);
    c.muxers = entries(muxers);
    return c;
}

const Recipe& recipe(std::string_view id) {
    const auto* r = find(id);
    EXPECT_NE(r, nullptr) << id;
    // An unknown id has already been recorded as a failure. The first recipe is returned only
    // because a reference must refer to something, so the caller can run on without a crash.
    return r ? *r : recipes().front();
}

// The chosen variant's place, or the error's text.
std::string chosen(std::string_view id, const Catalog& c, const WorkingHardware& hw) {
    const auto& r = recipe(id);
    auto v = choose(r, c, hw);
    if (!v) return v.error().message();
    // choose() returns a pointer into r.variants, so subtracting the start of the list gives the
    // index, and 1 is added to count from one. This holds only while r is a reference to the
    // recipe passed to choose(); a copy would have a list of its own.
    return "variant " + std::to_string(*v - r.variants.data() + 1);
}

// True for a recipe with the common set of encodings: NVENC, then x264, then mpeg4, each with its
// fixed tail and all three with the same leading part. compress.crf does not count, since its x264
// variant uses -crf 23 and 128k audio.
bool three_variant_form(const Recipe& r) {
    const std::string tails[] = {
        " -c:v h264_nvenc -preset p5 -cq 21 -c:a aac -b:a 192k -movflags +faststart",
        " -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
        " -c:v mpeg4 -q:v 3 -c:a aac -b:a 192k -movflags +faststart"};
    if (r.variants.size() != 3) return false;
    std::optional<std::string> leading;
    for (int i = 0; i < 3; ++i) {
        const auto& args = r.variants[i].args;
        // The length is compared first, because the subtraction after it would wrap around for a
        // text shorter than the tail.
        if (args.size() < tails[i].size() || args.compare(args.size() - tails[i].size(), tails[i].size(), tails[i]))
            return false;
        const auto lead = args.substr(0, args.size() - tails[i].size());
        // The first round has nothing to compare with and only stores its lead; each later one is
        // held against the round before.
        if (leading && *leading != lead) return false;
        leading = lead;
    }
    return true;
}

// True for a recipe that filters the sound and copies the picture. The question mark in 0:v? lets
// a file without video pass, while 0:a has none, so ffmpeg stops if there is no sound.
bool audio_filter_form(const Recipe& r) {
    if (r.variants.size() != 1) return false;
    const auto& a = r.variants[0].args;
    const std::string head = "-map 0:v? -map 0:a -c:v copy -af ", tail = " -c:a aac -b:a 192k";
    // The size is checked before needs[1] is read, so the order of these conditions matters.
    return a.starts_with(head) && a.ends_with(tail) && r.variants[0].needs.size() == 2 &&
           r.variants[0].needs[1] == Requirement{Requirement::Kind::Encoder, "aac"};
}

}  // namespace

TEST(RecipeTable, CountsOrderAndShapes) {
    const auto& all = recipes();
    // Fatal, because the fixed positions up to all[65] are read further down.
    ASSERT_EQ(all.size(), 66u);
    std::set<std::string> ids;
    std::map<std::string, int> per_category, per_variant_count;
    int three = 0, audio = 0;
    for (const auto& r : all) {
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        // The part of the id before the dot has to be the word of the category, as in "subs" for
        // subs.remove.
        EXPECT_EQ(r.id.substr(0, r.id.find('.')), category_word(r.category)) << r.id;
        ++per_category[std::string(category_word(r.category))];
        ++per_variant_count[std::to_string(r.variants.size())];
        // The bool counts as 0 or 1, so the sums are the numbers of recipes that have the form.
        three += three_variant_form(r);
        audio += audio_filter_form(r);
        // back() on an empty list is undefined, so this check must come before it and must be
        // fatal.
        ASSERT_FALSE(r.params.empty()) << r.id;
        const auto& last = r.params.back();
        EXPECT_EQ(last.name, "output") << r.id;
        EXPECT_EQ(last.kind, ParamKind::Text) << r.id;
        EXPECT_EQ(last.description, "output file name, without folder; the extension is added") << r.id;
        EXPECT_TRUE(last.default_.has_value()) << r.id;
        // The address is compared, not the content: find() has to lead to the entry in the table
        // itself. A second entry with the same id would fail here as well.
        EXPECT_EQ(find(r.id), &r);
    }
    EXPECT_EQ(three, 21);
    EXPECT_EQ(audio, 9);
    // Both sets of counts add up to 66, so a new recipe changes the total, one entry here and one
    // in the next check, and shifts the positions below if it is not added at the very end.
    EXPECT_EQ(per_category, (std::map<std::string, int>{{"cut", 3}, {"convert", 9}, {"compress", 4}, {"extract", 7},
                                                        {"video", 21}, {"audio", 15}, {"subs", 7}}));
    EXPECT_EQ(per_variant_count, (std::map<std::string, int>{{"1", 38}, {"2", 2}, {"3", 25}, {"6", 1}}));
    // The three tables follow one another: basics, video, audio and subtitles.
    EXPECT_EQ(all[0].id, "cut.copy_range");
    // The basics hold 3 + 9 + 4 + 7 = 23 recipes, hence places 0 to 22. The 21 video recipes fill
    // 23 to 43, and audio with subtitles 44 to 65.
    EXPECT_EQ(all[22].id, "extract.video_only");
    EXPECT_EQ(all[23].id, "video.rotate_90");
    EXPECT_EQ(all[43].id, "video.tile");
    EXPECT_EQ(all[44].id, "audio.loudnorm");
    EXPECT_EQ(all[65].id, "subs.remove");
    // Ids match exactly: neither letter case nor a trailing blank is forgiven.
    EXPECT_EQ(find("CUT.COPY_RANGE"), nullptr);
    EXPECT_EQ(find("cut.copy_range "), nullptr);
}

TEST(RecipeTable, RequiredParametersAndDerivations) {
    std::set<std::string> required, derived;
    for (const auto& r : recipes()) {
        for (const auto& p : r.params)
            if (!p.default_) required.insert(r.id + " " + p.name);
        if (r.derive) derived.insert(r.id);
    }
    // A parameter without a default is a required one. values_for() in recipes_run_test.cpp has to
    // supply each name in this list, so the two must be changed together.
    EXPECT_EQ(required, (std::set<std::string>{
                            "cut.copy_range start", "cut.copy_range end", "cut.copy_duration start",
                            "cut.copy_duration duration", "cut.precise_range start", "cut.precise_range end",
                            "convert.volume percent", "compress.target_size size_mb", "compress.target_size duration",
                            "video.overlay_logo logo", "video.text text", "audio.replace audio",
                            "audio.add_track audio", "audio.mix audio", "subs.burn subtitles",
                            "subs.burn_style subtitles", "subs.add_track subtitles", "subs.to_ass subtitles",
                            "subs.to_srt subtitles"}));
    // Only these recipes compute extra values from the given ones; for the rest derive is null.
    EXPECT_EQ(derived, (std::set<std::string>{"cut.copy_range", "convert.volume", "compress.target_size", "video.tile"}));
}

TEST(RecipeTable, HdrFallsBackWithoutToneMappingAndFlipNeedsBothFilters) {
    const auto& hdr = recipe("video.hdr_to_sdr");
    ASSERT_EQ(hdr.variants.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const bool tone = std::find(hdr.variants[i].needs.begin(), hdr.variants[i].needs.end(),
                                    Requirement{Requirement::Kind::Filter, "zscale"}) != hdr.variants[i].needs.end();
        // The first three variants need zscale and the last three do not. As the first match wins,
        // an ffmpeg with zscale gets tone mapping through it before the plainer variants are
        // reached.
        EXPECT_EQ(tone, i < 3) << i;
    }
    // choose() is not told which axis will be asked for, so both filters have to be present
    // whichever one is used later.
    for (const auto& v : recipe("video.flip").variants) {
        EXPECT_EQ(v.needs[0], (Requirement{Requirement::Kind::Filter, "hflip"}));
        EXPECT_EQ(v.needs[1], (Requirement{Requirement::Kind::Filter, "vflip"}));
    }
}

TEST(RecipeChoose, FirstVariantWhoseNeedsAreMet) {
    const auto full = catalog_of({"h264_nvenc", "libx264", "mpeg4", "aac"});
    const std::vector<std::string> nvenc = {"h264_nvenc"};
    // The alternatives follow in variant order, split by " / ", and the needs that one variant
    // lacks are joined by " + ". Needs that are met are left out.
    const std::string no_video = "the installed ffmpeg cannot run the recipe 'convert.to_mp4': it lacks ";
    struct Case {
        const char* id;
        Catalog catalog;
        WorkingHardware hw;
        std::string expected;
    };
    // A hardware encoder has to be both in the catalog and in the working list: without h264_nvenc
    // in the catalog, naming it as working still gives variant 2. An empty working list acts like
    // no test at all. cut.copy_range needs nothing and so runs on an empty catalog. Names are
    // compared with their case, which is why "Scale" does not serve a need for scale.
    const Case cases[] = {
        // A hardware encoder counts only once the hardware test found it working.
        {"convert.to_mp4", full, std::nullopt, "variant 2"},
        {"convert.to_mp4", full, std::vector<std::string>{}, "variant 2"},
        {"convert.to_mp4", full, nvenc, "variant 1"},
        {"convert.to_mp4", catalog_of({"libx264", "aac"}), nvenc, "variant 2"},
        {"convert.to_mp4", catalog_of({"mpeg4", "aac"}), std::nullopt, "variant 3"},
        {"convert.to_mp4", catalog_of({"aac"}), nvenc,
         no_video + "encoder h264_nvenc / encoder libx264 / encoder mpeg4"},
        {"convert.to_mp4", catalog_of({"libx264"}), std::nullopt,
         no_video + "encoder h264_nvenc + encoder aac / encoder aac / encoder mpeg4 + encoder aac"},
        {"convert.to_mp4", Catalog{}, std::nullopt,
         no_video + "encoder h264_nvenc + encoder aac / encoder libx264 + encoder aac / encoder mpeg4 + encoder aac"},
        {"cut.copy_range", Catalog{}, std::nullopt, "variant 1"},
        {"video.hdr_to_sdr", catalog_of({"libx264", "aac"}, {"format", "tonemap"}), std::nullopt, "variant 5"},
        {"video.hdr_to_sdr", catalog_of({"libx264", "aac"}, {"format", "tonemap", "zscale"}), std::nullopt,
         "variant 2"},
        {"video.flip", catalog_of({"libx264", "aac"}, {"hflip"}), std::nullopt,
         "the installed ffmpeg cannot run the recipe 'video.flip': it lacks filter vflip + encoder h264_nvenc / filter "
         "vflip / filter vflip + encoder mpeg4"},
        {"video.flip", catalog_of({"libx264", "aac"}, {"hflip", "vflip"}), std::nullopt, "variant 2"},
        {"video.scale", catalog_of({"libx264", "aac"}, {"Scale"}), std::nullopt,
         "the installed ffmpeg cannot run the recipe 'video.scale': it lacks filter scale + encoder h264_nvenc / filter "
         "scale / filter scale + encoder mpeg4"},
        {"convert.to_prores", catalog_of({"prores_ks", "aac"}, {}, {"mp4"}), std::nullopt,
         "the installed ffmpeg cannot run the recipe 'convert.to_prores': it lacks muxer mov"},
        {"convert.to_prores", catalog_of({"prores_ks", "aac"}, {}, {"mov"}), std::nullopt, "variant 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.id, c.catalog, c.hw), c.expected) << c.id;
}

TEST(RecipeDerivations, ValuesAndRefusals) {
    using std::chrono::milliseconds;
    // Each value is followed by a blank, hence the blank at the end of the expected texts. The
    // order of the values is part of what is compared.
    const auto text = [](const cw::Result<Derived, RecipeError>& r) {
        if (!r) return r.error().message();
        std::string out;
        for (const auto& [n, v] : *r) out += n + "=" + v + " ";
        return out;
    };
    const std::string small = "the value of 'size_mb' is refused: expected a size large enough for the duration: at "
                              "least 100 kbit/s of video";
    // 100 MB is 819200 kbit at 8192 per MB; over 60 s that is 13653 kbit/s, and less 128 for sound
    // leaves 13525. The maximum rate is one and a half times this, rounded down, and the buffer
    // twice.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{100}}, {"duration", milliseconds(60000)}})),
              "video_kbps=13525 maxrate_kbps=20287 bufsize_kbps=27050 ");
    // 8192 kbit over 60 s is 136 kbit/s, which leaves 8 for the picture, far below the least
    // allowed 100.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{1}}, {"duration", milliseconds(60000)}})), small);
    // 1 MB in 36 s is a total of 227 kbit/s, the largest refused; 35 s gives 234.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{1}}, {"duration", milliseconds(36000)}})), small);
    // 234 less 128 leaves 106, just enough; at 36 s it would be 227 less 128, or 99.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{1}}, {"duration", milliseconds(35000)}})),
              "video_kbps=106 maxrate_kbps=159 bufsize_kbps=212 ");
    // A length of zero must not lead to a division by zero; the rate ends at the upper limit of
    // 200000 kbit/s.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{1}}, {"duration", milliseconds(0)}})),
              "video_kbps=200000 maxrate_kbps=300000 bufsize_kbps=400000 ");
    // The largest possible size must reach the same limit instead of overflowing on the way.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{INT64_MAX}}, {"duration", milliseconds(1)}})),
              "video_kbps=200000 maxrate_kbps=300000 bufsize_kbps=400000 ");
    // A missing duration, or a size held as text instead of a number, gets the same refusal as a
    // size that is too small.
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::int64_t{100}}})), small);
    EXPECT_EQ(text(basics::target_bitrate({{"size_mb", std::string("100")}, {"duration", milliseconds(60000)}})),
              small);

    // 62250 ms less 1500 ms is 60750 ms, written as seconds with three decimals.
    EXPECT_EQ(text(basics::range_length({{"start", milliseconds(1500)}, {"end", milliseconds(62250)}})),
              "length=60.750 ");
    EXPECT_EQ(text(basics::range_length({{"start", milliseconds(0)}, {"end", milliseconds(5)}})), "length=0.005 ");
    // Equal times are refused too, since the range would be empty.
    EXPECT_EQ(text(basics::range_length({{"start", milliseconds(1500)}, {"end", milliseconds(1500)}})),
              "the value of 'end' is refused: expected a time code after start");
    // The message names the value that is missing, not the one that is present.
    EXPECT_EQ(text(basics::range_length({{"end", milliseconds(1500)}})),
              "the value of 'start' is refused: expected a time code");
    EXPECT_EQ(text(basics::range_length({{"start", milliseconds(1)}, {"end", std::string("x")}})),
              "the value of 'end' is refused: expected a time code");

    // The factor is the percentage over 100 with two decimals; 5 shows that the zero after the
    // point is kept.
    for (auto [percent, factor] : {std::pair{150, "1.50"}, {50, "0.50"}, {0, "0.00"}, {5, "0.05"}, {400, "4.00"}})
        EXPECT_EQ(text(basics::volume_factor({{"percent", std::int64_t{percent}}})), std::string("factor=") + factor + " ");
    EXPECT_EQ(text(basics::volume_factor({})), "the value of 'percent' is refused: expected a whole number");

    EXPECT_EQ(text(video::tile_frames({{"columns", std::int64_t{4}}, {"rows", std::int64_t{3}}})), "nb_frames=12 ");
    EXPECT_EQ(text(video::tile_frames({{"columns", std::int64_t{4}}})),
              "the value of 'columns' is refused: expected a whole number between 1 and 10");
    // The range has to be checked before multiplying, as INT64_MAX times 2 does not fit.
    EXPECT_EQ(text(video::tile_frames({{"columns", INT64_MAX}, {"rows", std::int64_t{2}}})),
              "the value of 'columns' is refused: expected a whole number between 1 and 10");
}

TEST(RecipeFill, PlaceholdersDefaultsAndDerivedValues) {
    const auto filled = [](std::string_view id, const Given& given, std::size_t variant = 0) {
        const auto& r = recipe(id);
        auto f = fill(r, r.variants.at(variant), given, "my clip.mkv");
        return f ? *f : f.error().message();
    };
    // The -ss before -i makes ffmpeg seek in the input, so the end is given as a length: 62.250
    // less 1.500 is 60.750. The clip name is quoted because it contains a blank.
    EXPECT_EQ(filled("cut.copy_range", {{"start", "1.5"}, {"end", "00:01:02.25"}}),
              "-ss 1.500 -i \"my clip.mkv\" -t 60.750 -map 0:v? -map 0:a? -map 0:s? -c copy -avoid_negative_ts make_zero");
    // Index 1 is the second variant, the x264 one, and all its values come from defaults. In
    // ffmpeg the capital V leaves out cover pictures, which a small v would count as video.
    EXPECT_EQ(filled("compress.crf", {}, 1),
              "-map 0:V:0 -map 0:a? -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags "
              "+faststart");
    // Two columns with the default of three rows derive nb_frames=6. The output name is accepted
    // as a value but does not appear in the text.
    EXPECT_EQ(filled("video.tile", {{"columns", "2"}, {"output", "sheet"}}),
              "-map 0:V:0 -vf tile=2x3:nb_frames=6:margin=4:padding=4 -frames:v 1 -c:v png");
    // A leading plus sign is accepted, and 1:00 is read as 60 s, so the rates equal those worked
    // out for target_bitrate above.
    EXPECT_EQ(filled("compress.target_size", {{"size_mb", "+100"}, {"duration", "1:00"}}, 1),
              "-map 0:V:0 -map 0:a? -c:v libx264 -preset medium -b:v 13525k -maxrate 20287k -bufsize 27050k -pix_fmt "
              "yuv420p -c:a aac -b:a 128k -movflags +faststart");
    // The text opens only the added file, yet maps it as input 1: input 0 is the clip, which this
    // recipe leaves to be supplied outside its own text.
    EXPECT_EQ(filled("audio.replace", {{"audio", "\"music.wav\""}}),
              "-i \"music.wav\" -map 0:v? -map 1:a:0 -c:v copy -c:a aac -b:a 192k -shortest");
}

TEST(RecipeFill, Refusals) {
    struct Case {
        const char* id;
        Given given;
        std::string expected;
    };
    // A whole number too long for 64 bits still gets the range message, while 20.5 is refused as
    // not whole. Choices match by exact case, so HFLIP is not hflip. Refusals from the derivations
    // come out of fill() with the same wording.
    const Case cases[] = {
        {"compress.crf", {{"quality", "20"}}, "the recipe has no parameter 'quality'"},
        {"compress.crf", {{"crf", "20"}, {"crf", "21"}}, "the parameter 'crf' is given twice"},
        {"cut.copy_range", {{"start", "0"}}, "the parameter 'end' is required"},
        {"cut.copy_range", {{"start", "soon"}, {"end", "1"}}, "the value of 'start' is refused: expected a time code"},
        {"cut.copy_range", {{"start", "5"}, {"end", "5"}},
         "the value of 'end' is refused: expected a time code after start"},
        {"cut.copy_duration", {{"start", "0"}, {"duration", "-1"}},
         "the value of 'duration' is refused: expected a duration"},
        {"compress.crf", {{"crf", "52"}}, "the value of 'crf' must be between 0 and 51"},
        {"compress.crf", {{"crf", "-1"}}, "the value of 'crf' must be between 0 and 51"},
        {"compress.crf", {{"crf", "99999999999999999999"}}, "the value of 'crf' must be between 0 and 51"},
        {"compress.crf", {{"crf", "20.5"}}, "the value of 'crf' is refused: expected a whole number"},
        {"video.scale", {{"height", "720p"}},
         "the value of 'height' is refused: expected one of 360, 480, 720, 1080, 1440"},
        {"video.flip", {{"axis", "HFLIP"}}, "the value of 'axis' is refused: expected one of hflip, vflip"},
        {"video.text", {{"text", ""}}, "the value of 'text' is refused: expected a text that is not empty"},
        {"compress.target_size", {{"size_mb", "1"}, {"duration", "60"}},
         "the value of 'size_mb' is refused: expected a size large enough for the duration: at least 100 kbit/s of "
         "video"},
    };
    for (const auto& c : cases) {
        const auto& r = recipe(c.id);
        auto f = fill(r, r.variants[0], c.given, "v.mkv");
        ASSERT_FALSE(f) << c.id << ": " << *f;
        EXPECT_EQ(f.error().message(), c.expected) << c.id;
    }

    // A recipe made by hand, because a name that nothing defines is to be tested apart from the
    // table. Its one parameter has a default, so fill() can get as far as the text with no values
    // given.
    Recipe odd{"test.odd", "odd", {RecipeParam{ParamKind::Text, "output", "", "x", 0, 0, {}}}, "mkv",
               {RecipeVariant{{}, "-an {missing} {video}"}}, nullptr, RecipeCategory::Cut};
    auto f = fill(odd, odd.variants[0], {}, "v.mkv");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "the recipe 'test.odd' names an undefined value {missing}");
    // An opening brace without a closing one is no placeholder and stays in the text as it is,
    // while {video} before it is still replaced.
    odd.variants[0].args = "-an {video} {unclosed";
    EXPECT_EQ(fill(odd, odd.variants[0], {}, "v.mkv").value(), "-an \"v.mkv\" {unclosed");
}

TEST(RecipeText, RequirementsAndCategories) {
    // These words are the pieces from which choose() builds its "it lacks" message.
    EXPECT_EQ((Requirement{Requirement::Kind::Encoder, "aac"}.text()), "encoder aac");
    EXPECT_EQ((Requirement{Requirement::Kind::Filter, "scale"}.text()), "filter scale");
    EXPECT_EQ((Requirement{Requirement::Kind::Muxer, "mov"}.text()), "muxer mov");
    // The word is the short id prefix and not the name of the enumerator.
    EXPECT_EQ(category_word(RecipeCategory::Subtitles), "subs");
    EXPECT_EQ((RecipeError{RecipeError::Kind::UnknownRecipe, "x.y", {}, 0, 0, {}}.message()),
              "no recipe is named 'x.y'");
    // Three decimals are written even for whole seconds.
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(60750)), "60.750");
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(0)), "0.000");
}
