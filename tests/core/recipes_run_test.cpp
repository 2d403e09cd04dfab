// Every recipe as the model would write it: the variant the installed ffmpeg can run, filled
// with its defaults and sample values, through the real command gate, then run by the real
// ffmpeg on a one-second clip with sound and a subtitle track.
#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/run.h"
#include "core/recipes.h"
#include "support/children.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace cw::recipes {
namespace {

namespace fs = std::filesystem;
using Given = std::vector<std::pair<std::string, std::string>>;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
// The single cue runs from 0.1 s to 0.9 s, so it lies inside the one-second clip and still
// overlaps a cut from 0.2 s to 0.8 s.
constexpr std::string_view kSubtitles = "1\n00:00:00,100 --> 00:00:00,900\nHello\n";

// Values for the parameters without a default; file names are written quoted, as the
// model writes them into "arguments".
Given values_for(std::string_view id) {
    const Given cut = {{"start", "0.2"}, {"end", "0.8"}};
    if (id == "cut.copy_range" || id == "cut.precise_range") return cut;
    // 0.2 s plus 0.5 s ends at 0.7 s, before the clip does.
    if (id == "cut.copy_duration") return {{"start", "0.2"}, {"duration", "0.5"}};
    if (id == "convert.volume") return {{"percent", "150"}};
    if (id == "compress.target_size") return {{"size_mb", "1"}, {"duration", "1"}};
    // The default rectangle is larger than the clip.
    if (id == "video.crop") return {{"width", "160"}, {"height", "120"}};
    // The quotes are part of the value: fill() puts it into the text as given, whereas it quotes
    // the name of the main video itself.
    if (id == "video.overlay_logo") return {{"logo", "\"logo.png\""}};
    if (id == "video.text") return {{"text", "Hello"}};
    if (id == "audio.replace" || id == "audio.add_track" || id == "audio.mix") return {{"audio", "\"music.wav\""}};
    // This must stand before the prefix test below, which would also match subs.to_srt and hand it
    // the .srt file.
    if (id == "subs.to_srt") return {{"subtitles", "\"subs.ass\""}};
    if (id.starts_with("subs.") && id != "subs.extract_ass" && id != "subs.remove")
        return {{"subtitles", "\"subs.srt\""}};
    // The other recipes run on their defaults. A value they do not know cannot be added here for
    // convenience, as fill() refuses unknown names.
    return {};
}

std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : recipes()) out.push_back(r.id);
    return out;
}

// Each test body below runs once per recipe id, so a failure names its recipe and the others still
// run.
class EveryRecipe : public ::testing::TestWithParam<std::string> {};

// The argument words of a filled variant, checked like a model's command.
std::vector<std::string> words_of(const Recipe& recipe, const RecipeVariant& variant) {
    // The message after << is evaluated only when the check fails, so error() is not touched on
    // success. On failure an empty list goes back, because a function that returns a value cannot
    // use ASSERT.
    auto args = fill(recipe, variant, values_for(recipe.id), "clip.mkv");
    EXPECT_TRUE(args) << args.error().message();
    if (!args) return {};
    auto words = ffmpeg::args::split(*args);
    EXPECT_TRUE(words) << *args << ": " << words.error().message();
    if (!words) return {};
    auto cleaned = ffmpeg::args::clean_placeholders(std::move(*words));
    // A change here would mean that the recipe's own text holds something the clean-up takes for a
    // placeholder, and the command would no longer be the one written in the table.
    EXPECT_FALSE(cleaned.changed) << *args;
    return cleaned.words;
}

// Relies on "output" being the last parameter and having a default, which the table test in
// recipes_test.cpp checks for every recipe. values_for() gives no output name, so the default is
// the one in force.
std::string output_of(const Recipe& recipe) { return recipe.params.back().default_.value() + "." + recipe.extension; }

TEST_P(EveryRecipe, EveryVariantPassesTheGate) {
    const Recipe* recipe = find(GetParam());
    ASSERT_NE(recipe, nullptr);
    test::TempDir tmp("cw-recipe");
    // These are the names values_for() returns, plus the clip name that words_of() fills in.
    for (const char* name : {"clip.mkv", "logo.png", "music.wav", "subs.ass"}) test::write_bytes(tmp / name, "");
    test::write_bytes(tmp / "subs.srt", kSubtitles);
    const auto catalog = test::allowed_catalog();
    // There is no choose() here: variants this machine would never pick are checked too. EXPECT
    // lets the rest go on after one fails.
    for (const auto& variant : recipe->variants) {
        auto validated = ffmpeg::gate::analyze_with(words_of(*recipe, variant), tmp / "clip.mkv", output_of(*recipe),
                                                    {}, catalog);
        EXPECT_TRUE(validated) << variant.args << ": " << validated.error().message();
    }
}

TEST_P(EveryRecipe, PassesTheGateAndRunsOnTheRealFfmpeg) {
    const Recipe* recipe = find(GetParam());
    ASSERT_NE(recipe, nullptr);
    test::TempDir tmp("cw-recipe");
    test::Clip clip;
    clip.audio_codec = "aac";
    const auto plain = test::make_clip(tmp.path(), "plain.mkv", clip);
    test::write_bytes(tmp / "subs.srt", kSubtitles);
    const auto video = tmp / "clip.mkv";
    // The two -map options take all streams of both inputs. The later -c:s overrides -c copy for
    // the subtitle track alone.
    test::run_ffmpeg({"-i", plain.string(), "-i", (tmp / "subs.srt").string(), "-map", "0", "-map", "1", "-c", "copy",
                      "-c:s", "srt", video.string()});
    fs::remove(plain);
    test::run_ffmpeg({"-i", (tmp / "subs.srt").string(), (tmp / "subs.ass").string()});
    test::make_picture(tmp.path(), "logo.png");
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:duration=1", (tmp / "music.wav").string()});

    const auto catalog = ffmpeg::catalog::load(kFfmpeg, std::nullopt);
    // Not tested for hardware encoders: the software variants are the ones chosen.
    auto variant = choose(*recipe, catalog, std::nullopt);
    ASSERT_TRUE(variant) << variant.error().message();
    const auto output = output_of(*recipe);
    // choose() gives a pointer to a variant in the recipe's own list, so *variant is that pointer
    // and **variant the variant itself.
    auto validated = ffmpeg::gate::analyze_with(words_of(*recipe, **variant), video, output, {}, catalog);
    ASSERT_TRUE(validated) << (*variant)->args << ": " << validated.error().message();

    // The validated command is moved into the job and must not be read after this line.
    auto job = ffmpeg::run::Job::from_validated(kFfmpeg, std::move(*validated), std::chrono::seconds(1), false);
    auto ran = ffmpeg::run::run_with_launch_within(
        job, ffmpeg::run::CancelToken{}, [](const auto&) {}, [](const auto&) {});
    ASSERT_TRUE(ran) << (*variant)->args << ": " << ran.error().message() << "\n"
                     << (ran.error().kind == ffmpeg::run::RunError::Kind::Exited && !ran.error().lines.empty()
                             ? ran.error().lines.back()
                             : "");
    // The gate was given a bare file name, so this also checks that the result lands in the folder
    // of the input clip.
    EXPECT_EQ(*ran, tmp / output);
    EXPECT_GT(fs::file_size(*ran), 0u);
    test::expect_no_children();
}

INSTANTIATE_TEST_SUITE_P(Recipes, EveryRecipe, ::testing::ValuesIn(ids()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // cut.copy_range becomes cut_copy_range. Names must stay unique, so
                             // two ids may not differ only in a dot against an underscore.
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace cw::recipes
