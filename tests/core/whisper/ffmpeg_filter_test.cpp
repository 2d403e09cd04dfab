/*
 * Drives FfmpegFilterEngine from the escaping of its filter argument to the published subtitles,
 * mostly with a shell script in place of ffmpeg. A transcription refuses a missing model first and
 * a missing filter next, then makes a private folder beside the media, has ffmpeg write the
 * transcript there, publishes it beside the media and removes the folder. The script saves the
 * arguments it received in args.txt, which the tests use both to check the command line and to
 * know that the process has started.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include "core/ffmpeg/catalog.h"
#include "core/whisper/ffmpeg_filter.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper::ffmpeg_filter {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::TranscribeError;
using Kind = TranscribeError::Kind;

// Requests hold the address of this row, so it has to outlive them, which a namespace-scope
// constant does.
const models::Model kRow{"base", "ggml-base.bin", "", "", 147'951'465};

engine::Request request(const fs::path& media, bool installed) {
    // The engine goes by the state given here: no test puts a model file at this path. The default
    // Language is the automatic one, hence the ".auto.srt" names further down.
    return {{installed ? models::ModelState::Kind::Installed : models::ModelState::Kind::Missing, &kRow,
             "/m/ggml-base.bin"},
            media, Language{}, std::nullopt};
}

// A stand-in for an ffmpeg built with the filter: optionally writes the transcript into
// every private folder of its working folder.
fs::path fake_ffmpeg(const fs::path& dir, bool writes, bool hangs = false) {
    fs::path p = dir / "fake-ffmpeg";
    // The arguments are saved before anything else, because the cancel test waits for that file.
    // With exec, sleep takes over the shell's own process, so stopping that process leaves no
    // child running. The loop over private folders uses a relative pattern and finds them only
    // when the script is started in the media's folder. The last line is the one ffmpeg itself
    // prints when its progress report ends.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args.txt").string() << "'\n"
                     << (hangs ? "exec sleep 30\n" : "")
                     << (writes ? "for d in .*.whisper-*; do printf '1\\n00:00:00,000 --> 00:00:01,000\\nhi\\n' "
                                  "> \"$d/transcript.srt\"; done\n"
                                : "")
                     << "printf 'progress=end\\n'\n";
    // A file made by ofstream has no execute permission, and without it the script could not be
    // started.
    fs::permissions(p, fs::perms(0755));
    return p;
}

bool private_folder_left(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".whisper-") != std::string::npos) return true;
    return false;
}

TEST(FfmpegFilter, EscapesEachValueTwice) {
    struct Case { std::string model; std::string_view expected; };
    // One pass escapes the value as a filter option and a second escapes the result for the filter
    // graph. A colon matters to the first pass alone: it becomes \: and then \\: because the
    // second pass doubles the backslash. A comma matters to the second alone and gets one
    // backslash, while a quote or a blank is special in both and ends up with three. The last
    // literal is split because "b" is a hex digit and would otherwise join the \xa0 escape.
    for (const Case& c : {Case{"/m/my models/ggml-base.bin", "/m/my\\\\\\ models/ggml-base.bin"},
                          Case{"/m/a'b", "/m/a\\\\\\'b"}, Case{"/m/a:b", "/m/a\\\\:b"}, Case{"/m/a=b", "/m/a\\\\=b"},
                          Case{"/m/a,b", "/m/a\\,b"}, Case{"/m/a;b", "/m/a\\;b"}, Case{"/m/[a]", "/m/\\[a\\]"},
                          Case{"/m/a\\b", "/m/a\\\\\\\\b"}, Case{"/m/a\xc2\xa0" "b", "/m/a\\\\\\\xc2\xa0" "b"}}) {
        EXPECT_EQ(filter_argument(c.model, "en", "/w/t.srt"),
                  "whisper=model=" + std::string(c.expected) + ":language=en:destination=/w/t.srt:format=srt")
            << c.model;
    }
    // The destination is escaped like the model path. The null format throws the decoded audio
    // away, since the filter writes the transcript itself.
    EXPECT_EQ(arguments("/m/ggml-base.bin", "auto", "/w/x:y/transcript.srt"),
              (std::vector<std::string>{"-vn", "-af",
                                        "whisper=model=/m/ggml-base.bin:language=auto:destination=/w/x\\\\:y/"
                                        "transcript.srt:format=srt",
                                        "-f", "null"}));
}

TEST(FfmpegFilter, UnavailableWithThisMachinesFfmpegAndMissingModelComesFirst) {
    const auto catalog = ffmpeg::catalog::load(test::ffmpeg_path(), std::nullopt);
    // The model counts as installed here, so only the absent filter can make the engine
    // unavailable.
    FfmpegFilterEngine engine = FfmpegFilterEngine::built_for(test::ffmpeg_path(), catalog, request("/w/a.wav", true).model);
    ASSERT_FALSE(engine.is_available()) << "this machine's ffmpeg has a whisper filter";
    EXPECT_EQ(engine.name(), "ffmpeg-whisper");

    test::TempDir dir;
    ffmpeg::run::CancelToken cancel;
    auto r = engine.transcribe(request(dir / "audio.wav", true), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Unavailable);

    // Three reasons to stop now hold at once: cancelled, no filter and no model. The missing model
    // has to win, as it is the one reported with a path.
    cancel.cancel();
    r = engine.transcribe(request(dir / "audio.wav", false), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::ModelMissing);
    EXPECT_EQ(r.error().model_path, "/m/ggml-base.bin");
    EXPECT_FALSE(private_folder_left(dir.path()));
}

TEST(FfmpegFilter, AvailableOnlyWithTheFilterAndAnInstalledModel) {
    ffmpeg::catalog::Catalog with;
    with.filters.push_back({"whisper", "", std::nullopt, ""});
    EXPECT_TRUE(FfmpegFilterEngine::built_for("ffmpeg", with, request("/w/a.wav", true).model).is_available());
    EXPECT_FALSE(FfmpegFilterEngine::built_for("ffmpeg", with, request("/w/a.wav", false).model).is_available());
    EXPECT_FALSE(FfmpegFilterEngine::built_for("ffmpeg", {}, request("/w/a.wav", true).model).is_available());
}

TEST(FfmpegFilter, PrivateFolderNames) {
    test::TempDir dir;
    std::string pid = std::to_string(::getpid());
    // The number is the first one free for that stem, not a running counter: "audio" takes 0 and
    // 1, yet "clip" starts at 0 again. The stem is reduced as in folder_stem, so "é clip" becomes
    // "clip".
    auto a = make_private_folder(dir / "audio.wav");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, dir / (".audio.whisper-" + pid + "-0"));
    auto b = make_private_folder(dir / "audio.wav");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, dir / (".audio.whisper-" + pid + "-1"));
    auto c = make_private_folder(dir / "é clip.wav");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, dir / (".clip.whisper-" + pid + "-0"));
}

TEST(FfmpegFilter, PublishesTheFiltersTranscriptOrReportsNoSubtitles) {
    test::TempDir dir;
    std::ofstream(dir / "audio.wav") << "RIFF";
    ffmpeg::run::CancelToken cancel;

    // This script ends normally but writes no transcript, which must be reported as NoSubtitles
    // and not as a success with an empty file.
    FfmpegFilterEngine silent(fake_ffmpeg(dir.path(), false), true);
    auto r = silent.transcribe(request(dir / "audio.wav", true), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NoSubtitles);
    EXPECT_FALSE(private_folder_left(dir.path()));

    // A folder of its own keeps the script and args.txt apart from the media.
    fs::path work = dir / "work";
    fs::create_directory(work);
    std::ofstream(work / "audio.wav") << "RIFF";
    FfmpegFilterEngine writer(fake_ffmpeg(dir.path(), true), true);
    r = writer.transcribe(request(work / "audio.wav", true), {}, cancel);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, work / "audio.auto.srt");
    EXPECT_TRUE(fs::is_regular_file(*r));
    EXPECT_FALSE(private_folder_left(work));

    // The whole command line, as ffmpeg received it.
    std::ifstream in(dir / "args.txt");
    std::vector<std::string> args;
    // Each run overwrites args.txt, so it holds the arguments of the second engine only, one per
    // line.
    for (std::string line; std::getline(in, line);) args.push_back(line);
    const std::string priv = (work / (".audio.whisper-" + std::to_string(::getpid()) + "-0")).string();
    // Seven arguments up to the input file, five from arguments() and the output path make 13. The
    // check must stop the test on failure, because the ranges below index up to 12.
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
              (std::vector<std::string>{"-hide_banner", "-n", "-progress", "pipe:1", "-nostats", "-i",
                                        (work / "audio.wav").string()}));
    EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.begin() + 12),
              arguments("/m/ggml-base.bin", "auto", priv + "/transcript.srt"));
    EXPECT_EQ(fs::path(args[12]).filename(), "null");
}

TEST(FfmpegFilter, CancelWhileFfmpegRunsLeavesNothing) {
    test::TempDir dir;
    fs::path work = dir / "work";
    fs::create_directory(work);
    std::ofstream(work / "audio.wav") << "RIFF";
    FfmpegFilterEngine engine(fake_ffmpeg(dir.path(), false, true), true);
    ffmpeg::run::CancelToken cancel;
    // Cancelled once ffmpeg runs: the stand-in has written its arguments.
    std::thread stopper([&] {
        test::wait_until([&] {
            std::error_code ec;
            // On an error file_size returns the largest possible value, which is above 0, so the
            // error code has to be checked as well.
            return fs::file_size(dir / "args.txt", ec) > 0 && !ec;
        });
        cancel.cancel();
    });
    auto r = engine.transcribe(request(work / "audio.wav", true), {}, cancel);
    // Joined before the first ASSERT: leaving the test early with a joinable thread would end the
    // whole program, and the thread uses local variables by reference.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);
    EXPECT_FALSE(private_folder_left(work));
    EXPECT_FALSE(fs::exists(work / "audio.auto.srt"));
}

}  // namespace
}  // namespace cw::whisper::ffmpeg_filter
