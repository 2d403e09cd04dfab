// A card's follow-ups: the re-encode's words and name, and the preview rendered by the real
// ffmpeg into a private folder.
#include "core/chat/card_preview.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace cw::chat::card_preview {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// A plain -c copy covers all streams, so it is replaced in place by copies of sound, subtitles and
// data, which leaves the picture to be encoded. Options that copy only the picture are simply
// dropped. An empty list is still a valid answer, as for -codec:v copy alone, whereas nullopt
// means that no re-encode is offered, as when the picture is not copied or a video tag is forced.
TEST(CardReencode, TheVideoIsNoLongerCopied) {
    const std::pair<Words, std::optional<Words>> cases[] = {
        {{"-ss", "5", "-c", "copy"}, Words{"-ss", "5", "-c:a", "copy", "-c:s", "copy", "-c:d", "copy"}},
        {{"-codec", "copy", "-t", "3"}, Words{"-c:a", "copy", "-c:s", "copy", "-c:d", "copy", "-t", "3"}},
        {{"-vcodec", "copy", "-acodec", "aac"}, Words{"-acodec", "aac"}},
        {{"-c:v", "copy", "-c:a", "copy"}, Words{"-c:a", "copy"}},
        {{"-c:v:0", "copy", "-map", "0"}, Words{"-map", "0"}},
        {{"-codec:v", "copy"}, Words{}},
        // The last video encoder decides: an encoded picture needs no re-encode.
        {{"-c", "copy", "-c:v", "libx264"}, std::nullopt},
        {{"-an"}, std::nullopt},
        {{"-c", "copy", "-vtag", "hvc1"}, std::nullopt},
        {{"-c", "copy", "-tag:v", "avc1"}, std::nullopt},
    };
    for (const auto& [words, want] : cases) EXPECT_EQ(reencode_words(words), want) << ::testing::PrintToString(words);

    // The new card reads the same words back from its argument text.
    const Words quoted = {"-c", "copy", "-metadata", "title=it's \"mine\"", "-metadata:s:a", "language=fre"};
    const auto words = reencode_words(quoted);
    ASSERT_TRUE(words);
    // The title has a space and both kinds of quotes, so it survives only if join quotes it in a
    // way that split undoes.
    auto back = ffmpeg::args::split(ffmpeg::args::join(*words));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Words{"-c:a", "copy", "-c:s", "copy", "-c:d", "copy", "-metadata", "title=it's \"mine\"",
                            "-metadata:s:a", "language=fre"}));
}

// The folder is dropped and the suffix goes before the last extension only: archive.tar.mkv splits
// into archive.tar and .mkv. A name without an extension just gets the suffix at its end.
TEST(CardReencode, TheWantedName) {
    EXPECT_EQ(reencoded_name("/v/cut.mp4"), "cut-reencoded.mp4");
    EXPECT_EQ(reencoded_name("/v/cut (1).mov"), "cut (1)-reencoded.mov");
    EXPECT_EQ(reencoded_name("/v/raw"), "raw-reencoded");
    EXPECT_EQ(reencoded_name("/v/archive.tar.mkv"), "archive.tar-reencoded.mkv");
}

TEST(CardPreview, RenderedOrNotNeeded) {
    // The error texts below are compared in English.
    i18n::CURRENT = i18n::ENGLISH;
    test::TempDir dir{"cw-card-preview"};
    test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
    test::Clip clip;
    // The clip is longer than the five-second limit, so a preview that ignored the limit would
    // show.
    clip.seconds = 8;
    const fs::path video = test::make_clip(dir.path(), "clip.mp4", clip);
    PreviewJob job{test::ffmpeg_path(), "-c:v libx264 -preset ultrafast", "small.mp4", video, {{2, 0}},
                   catalogs::make(), make_cancel_flag(), dir / "previews"};
    auto made = render(job);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_regular_file(made->file));
    EXPECT_TRUE(made->folder.parent_path() == dir / "previews");
    auto probed = ffmpeg::probe::probe_json(test::ffprobe_path(), made->file);
    ASSERT_TRUE(probed);
    auto m = ffmpeg::probe::parse(*probed, made->file);
    ASSERT_TRUE(m);
    // Only whole seconds are compared, so a file a fraction over five seconds still passes.
    EXPECT_LE(m->duration.secs, 5u) << "five seconds at most";
    // The path is copied first, because made is moved from on the next line and the folder goes
    // when that moved value leaves its scope.
    const fs::path folder = made->folder;
    { auto dropped = std::move(made); }
    EXPECT_FALSE(fs::exists(folder)) << "a dropped preview takes its folder with it";

    // The same job is used again with other arguments, so the refusal comes from the command
    // alone.
    job.arguments = "-c copy";
    auto copy = render(job);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "This command copies its streams: it is already instant.");

    // The quote is left open, so the arguments cannot be split into words and the error must say
    // so.
    job.arguments = "-vf \"scale=2:2";
    auto broken = render(job);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("cannot be read"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace cw::chat::card_preview
