// The launch's work begun before the window: a real ffmpeg, a real clip and its markers, and a
// folder that looks like a pair of tools but fails their version check.
#include "app/startup/head_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/media.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using cw::app::head_start::HeadStart;
using cw::app::ui::player_view::OpenError;

namespace {

constexpr auto kWait = std::chrono::seconds(60);

void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete, and no
    // longer open for writing, before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Tools that fail "-version", and whose probe would say the file lasts 999 s: a probe answer
// made with them must never reach the player.
fs::path decoy_tools(const fs::path& dir) {
    const fs::path folder = dir / "decoy";
    fs::create_directories(folder);
    write_script(folder / "ffmpeg", "exit 1\n");
    // Only a first argument of -version fails; other calls print a well-formed answer, so a probe
    // started before the version check is done would look like a success.
    write_script(folder / "ffprobe",
                 "[ \"$1\" = -version ] && exit 1\n"
                 "echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\",\"width\":16,\"height\":16}],"
                 "\"format\":{\"duration\":\"999\"}}'\n");
    return folder;
}

}  // namespace

TEST(HeadStart, AnswersTheSearchTheCheckAndTheOpen) {
    cw::test::TempDir dir("cw-head-start");
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", {.seconds = 0.4, .audio = false});
    const fs::path real = cw::test::ffmpeg_path().parent_path(), empty = dir.path() / "empty";
    fs::create_directories(empty);
    const fs::path decoy = decoy_tools(dir.path());
    const cw::player::markers::MarkersStore markers{dir.path() / "markers"};
    cw::player::markers::Markers kept;
    // Saved before the launch work starts, so the open has markers to find for this clip.
    ASSERT_TRUE(kept.set(cw::player::markers::Mark::In, {0, 100'000'000}));
    ASSERT_TRUE(markers.save(clip, kept));

    struct Case {
        const char* name;
        fs::path file;
        std::vector<fs::path> folders;  // searched in this order
        bool exists, found;
        // What the opened channel gives: a file with its details, an error of kind NoFfmpeg, or no
        // message at all.
        enum { Opens, NoFfmpeg, NoAnswer } opened;
    } cases[] = {
        {"the clip with ffmpeg", clip, {real}, true, true, Case::Opens},
        {"a probe with the decoy is dropped for the found tools", clip, {decoy, real}, true, true, Case::Opens},
        {"a missing file is answered no and not opened", dir.path() / "gone.mp4", {real}, false, true, Case::NoAnswer},
        {"without ffmpeg the open says so", clip, {empty, decoy}, true, false, Case::NoFfmpeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cw::ffmpeg::locate::Candidates candidates;
        candidates.extra = c.folders;
        auto head = cw::app::head_start::start(c.file, candidates, markers);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->path, c.file);
        // One deadline for the three channels: a case waits 60 s in total, not 60 s per answer.
        const auto deadline = std::chrono::steady_clock::now() + kWait;

        auto exists = head->exists.recv_until(deadline);
        ASSERT_TRUE(exists.ok());
        EXPECT_EQ(*exists.value, c.exists);
        auto tools = head->tools.recv_until(deadline);
        ASSERT_TRUE(tools.ok());
        // Two layers: the outer optional says a message came, the inner one whether the search
        // found tools. It must hold before the inner value is read below.
        ASSERT_EQ(tools.value->has_value(), c.found);
        if (c.found) {
            // In the second case the decoy folder comes first in the search order, so this also
            // shows that the search went past it.
            EXPECT_EQ((*tools.value)->ffprobe, real / "ffprobe");
            EXPECT_FALSE((*tools.value)->version.empty());
        }

        auto opened = head->opened.recv_until(deadline);
        if (c.opened == Case::NoAnswer) {
            EXPECT_FALSE(opened.ok()) << "the file is not opened, so its channel closes unanswered";
            // No value arrived, so the reads of opened.value below must not be reached.
            continue;
        }
        ASSERT_TRUE(opened.ok());
        const auto& answer = *opened.value;
        if (c.opened == Case::NoFfmpeg) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, OpenError::Kind::NoFfmpeg);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().text.str();
        // The clip lasts 0.4 s, so its whole seconds are 0.
        EXPECT_LT(answer.value().metadata.duration.secs, 2u) << "the real probe, not the decoy's 999 s";
        // The clip is made without a size of its own, so this is the helper's default; the decoy
        // would have answered 16x16.
        EXPECT_EQ(answer.value().metadata.resolution, std::optional<std::string>("320x240"));
        EXPECT_EQ(answer.value().tools.ffprobe, real / "ffprobe");
        EXPECT_EQ(answer.value().tools.version, (*tools.value)->version) << "the search's version, not the guess's";
        EXPECT_EQ(answer.value().markers, kept);
        // The folder listing that comes with the open holds bare file names, the opened clip's own
        // among them.
        EXPECT_NE(std::find(answer.value().folder.begin(), answer.value().folder.end(), "clip.mp4"),
                  answer.value().folder.end());
    }
}
