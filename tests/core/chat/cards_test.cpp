/*
 * Checks how make turns a request into a card: its title, detail line and first phase, and the
 * model, cloud engine or translation target it will work with. The tests share a fixture type that
 * holds the settings, inputs and replaceable checks; they change some of these, call make and read
 * the returned card. A phase that waits for slow work carries a channel, so those tests put in a
 * small function that sends a fixed answer and then receive it with a time limit. A refused card
 * carries its reason as text, which is compared in English.
 */
#include "core/chat/cards.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "support/env_var.h"
#include "support/tempdir.h"

namespace cw::chat::cards {
namespace {

namespace fs = std::filesystem;
using PK = Phase::Kind;

// The inputs point to the settings member of the same object, so changing settings later affects
// the next card, and a copied fixture would still point into the original. The clip is only a
// path: no file is written for it, and the cards are built all the same.
struct Fixture {
    test::TempDir dir{"cw-cards"};
    fs::path video = dir / "clip.mp4";
    settings::Settings settings;
    Inputs in;
    Checks checks;

    Fixture() {
        i18n::CURRENT = i18n::ENGLISH;
        in.media = video;
        in.ffmpeg = "/usr/bin/ffmpeg";
        in.ffprobe = "/usr/bin/ffprobe";
        in.settings = &settings;
        in.data_dir = dir / "data";
        in.catalogs = catalogs::make();
    }
};

// The language is trimmed and compared without regard to case: AuTo takes the setting, or stays
// auto when there is none, and " DE " becomes de. A word such as english is too long for a code;
// it is refused but still shown in the detail line. With valid input the phase is AskDownload,
// because no model file is present.
TEST(Cards, TranscriptionLanguageAndPhase) {
    struct Case {
        const char* name;
        const char* language;
        std::optional<std::string> setting;
        bool ffmpeg;
        PK phase;
        std::string detail;
        std::string reason;
    };
    const Case cases[] = {
        {"auto takes the setting", "AuTo", "fr", true, PK::AskDownload, "Whisper · fr", ""},
        {"auto without a setting", "auto", std::nullopt, true, PK::AskDownload, "Whisper · auto", ""},
        {"a code", " DE ", "fr", true, PK::AskDownload, "Whisper · de", ""},
        {"not a code", "english", std::nullopt, true, PK::Refused, "Whisper · english",
         "The language \"english\" is not one Whisper takes: two or three letters, or auto"},
        {"no ffmpeg", "auto", std::nullopt, false, PK::Refused, "Whisper · auto",
         "ffmpeg is not available yet: open a video first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings.transcribe_language = c.setting;
        if (!c.ffmpeg) f.in.ffmpeg.reset();
        const Card card = make(TranscribeRequest{f.video, c.language}, f.in, f.checks);
        EXPECT_EQ(card.title, "Transcription");
        EXPECT_EQ(card.detail, c.detail);
        EXPECT_EQ(card.phase.kind, c.phase);
        EXPECT_EQ(card.phase.reason.str(), c.reason);
        // The model, the two file checks and the catalogue are filled in even on a refused card,
        // so these lines hold for all the cases.
        ASSERT_TRUE(card.model);
        EXPECT_EQ(card.model->path, f.dir / "data" / "whisper-models" / "ggml-base.bin");
        EXPECT_TRUE(card.free_space && card.is_regular_file);
        EXPECT_EQ(card.catalogs, f.in.catalogs);
    }
}

TEST(Cards, TranscriptionCloudEngineComesWithAKeyStore) {
    Fixture f;
    f.settings.cloud_transcribe_provider = "openai";
    // A chosen provider alone is not enough: without a key store the card has no cloud engine.
    EXPECT_FALSE(make(TranscribeRequest{f.video, "auto"}, f.in, f.checks).cloud);
    f.in.store = std::make_shared<secrets::SecretStore>(std::nullopt);
    const Card card = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
    ASSERT_TRUE(card.cloud && card.cloud->target);
    EXPECT_EQ(card.cloud->target->provider->id, "openai");
    EXPECT_EQ(card.cloud->ffmpeg, f.in.ffmpeg);
    EXPECT_EQ(card.cloud->secrets, f.in.store);
}

TEST(Cards, AModelCountsAsInstalledOnlyOnceItsDigestWasChecked) {
    Fixture f;
    const fs::path folder = f.dir / "models";
    f.settings.whisper_folder = folder;
    f.settings.whisper_model_name = "tiny";
    fs::create_directories(folder);
    const auto* row = *whisper::models::find("tiny");
    test::write_bytes(folder / "ggml-tiny.bin", "");
    // Growing an empty file gives it the expected size without writing the data, so a check by
    // size alone would wrongly accept it.
    fs::resize_file(folder / "ggml-tiny.bin", row->bytes);  // the right size, sparse, never checked
    Card card = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
    ASSERT_TRUE(card.model);
    EXPECT_EQ(card.model->path, folder / "ggml-tiny.bin");
    EXPECT_FALSE(card.model->installed);
    EXPECT_EQ(card.phase.kind, PK::AskDownload);

    // Only this record changes between the two cards; the file and the settings stay as they were.
    // It is what moves the card from AskDownload to Ready.
    ASSERT_TRUE(whisper::models::record_verified(*row, folder / "ggml-tiny.bin"));
    card = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
    EXPECT_TRUE(card.model->installed);
    EXPECT_EQ(card.phase.kind, PK::Ready);

    // An unknown model name falls back to the base model, looked for in the same chosen folder.
    f.settings.whisper_model_name = "no-such-model";
    EXPECT_EQ(make(TranscribeRequest{f.video, "auto"}, f.in, f.checks).model->path, folder / "ggml-base.bin");
}

// A cloud engine makes the card Ready although the local model is still not installed. That takes
// both a key store and a provider that transcribes; the provider's name is trimmed, so " groq "
// counts. In the other cases the card asks for the download as usual.
TEST(Cards, ACloudTranscriptionNeedsNoLocalModel) {
    struct Case {
        const char* name;
        std::optional<std::string> provider;
        bool store;
        PK phase;
    };
    const Case cases[] = {
        {"consented service", "openai", true, PK::Ready},
        {"another consented service", " groq ", true, PK::Ready},
        {"no consent", std::nullopt, true, PK::AskDownload},
        {"not a transcription service", "mistral", true, PK::AskDownload},
        {"no key store, so no cloud engine", "openai", false, PK::AskDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings.cloud_transcribe_provider = c.provider;
        if (c.store) f.in.store = std::make_shared<secrets::SecretStore>(std::nullopt);
        const Card card = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
        ASSERT_TRUE(card.model);
        EXPECT_FALSE(card.model->installed);
        EXPECT_EQ(card.phase.kind, c.phase);
    }

    // The refusals still come first.
    Fixture f;
    f.settings.cloud_transcribe_provider = "openai";
    f.in.store = std::make_shared<secrets::SecretStore>(std::nullopt);
    // The engine and the key store are both there, so the missing ffmpeg is the only cause of the
    // refusal.
    f.in.ffmpeg.reset();
    EXPECT_EQ(make(TranscribeRequest{f.video, "auto"}, f.in, f.checks).phase.kind, PK::Refused);
}

TEST(Cards, WithoutADataFolderTheModelsFolderIsAPrivateOne) {
    Fixture f;
    f.in.data_dir.reset();
    test::TempDir tmp{"cw-tmp"};
    // With no data folder the models go under the temporary folder, so TMPDIR is pointed to one
    // that belongs to this test.
    test::EnvVar env("TMPDIR", tmp.path().string());

    const Card card = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
    ASSERT_TRUE(card.model);
    EXPECT_EQ(card.model->path, tmp / "whisper-models" / "ggml-base.bin");
    struct stat st {};
    // lstat describes the entry itself, so a link to a folder would not pass as a folder here.
    ASSERT_EQ(::lstat((tmp / "whisper-models").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the nine permission bits: the owner may do everything, the group and others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is never followed: the card is refused.
    fs::remove(tmp / "whisper-models");
    fs::create_directory(tmp / "elsewhere");
    // The link leads to a real, usable folder, so following it would raise no error. The refusal
    // must therefore come from looking at the link itself.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "whisper-models");
    const Card refused = make(TranscribeRequest{f.video, "auto"}, f.in, f.checks);
    EXPECT_EQ(refused.phase.kind, PK::Refused);
    EXPECT_NE(refused.phase.reason.str().find("The speech-model folder"), std::string::npos) << refused.phase.reason.str();
    EXPECT_FALSE(refused.model);
}

// The action holds the names as written and the request the full paths; the rows and the command
// line show the written names. A description of blanks only counts as none, so the title is the
// default one.
TEST(Cards, AssemblyRowsTitleAndCheckThread) {
    Fixture f;
    executor::AssembleRequest request;
    request.action.inputs = {"a.mp4", "sub/b.mp4"};
    request.action.output = "joined.mp4";
    request.action.description = "  \t ";
    request.inputs = {f.dir / "a.mp4", f.dir / "sub" / "b.mp4"};
    request.output = f.dir / "joined.mp4";

    std::string thread_name;
    // The name is noted before it is moved on. The body then runs on a real thread, so the answer
    // arrives through the channel as it would in use.
    f.checks.launch = [&](std::string name, std::function<void()> body) -> Result<void, IoError> {
        thread_name = name;
        return thread::launch_detached(std::move(name), std::move(body));
    };
    // The answer is a refusal on purpose: its text carries the number of inputs, which proves that
    // this request reached the check and that its answer reached the card.
    f.checks.assemble = [](AssembleCheck job, Sender<Checked> tx, CancelFlag) {
        tx.send(Checked::refused("checked " + std::to_string(job.request.inputs.size()) + " inputs"));
    };
    Card card = make(request, f.in, f.checks);
    EXPECT_EQ(card.title, "Assemble files");
    ASSERT_EQ(card.rows.size(), 2u);
    EXPECT_EQ(card.rows[0].name, "a.mp4");
    EXPECT_EQ(card.rows[1].name, "sub/b.mp4");
    EXPECT_EQ(card.command_line, "assemble concat a.mp4 + b.mp4 -> joined.mp4");
    EXPECT_EQ(thread_name, "cwr-ffmpeg-check");
    ASSERT_EQ(card.phase.kind, PK::Checking);
    // Both ends of the work must be on the card: the channel that brings the answer and the flag
    // that can stop the check, which starts out unset.
    ASSERT_TRUE(card.phase.checked && card.phase.cancel);
    EXPECT_FALSE(card.phase.cancel->load());
    auto answer = card.phase.checked->recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value->decision.refusal, "checked 2 inputs");

    // The thread cannot be started here, so no answer would ever come. The card has to be refused
    // at once instead of staying in the Checking phase.
    f.checks.launch = [](std::string, std::function<void()>) -> Result<void, IoError> {
        return cw::err(IoError::from_errno(EAGAIN));
    };
    const Card unstarted = make(request, f.in, f.checks);
    EXPECT_EQ(unstarted.phase.kind, PK::Refused);
    // Searching backwards from position 0 finds the text only at the very start, so this tests a
    // prefix; the system's error text follows it.
    EXPECT_EQ(unstarted.phase.reason.str().rfind("the command could not be checked: ", 0), 0u) << unstarted.phase.reason.str();

    // The failing launch is still in place, so a missing ffprobe must be reported before any
    // thread is tried. Once the video is missing too, that reason comes first.
    f.in.ffprobe.reset();
    EXPECT_EQ(make(request, f.in, f.checks).phase.reason.str(), "ffprobe is not available yet: open a video first.");
    f.in.media.reset();
    EXPECT_EQ(make(request, f.in, f.checks).phase.reason.str(), "No video is open: nothing was run.");
}

// Fills in all the fields whatever the kind, with zeros or an empty text for those the kind has no
// use for.
actions::SubtitleOperation op(actions::SubtitleOperation::Kind k, std::int64_t offset = 0, double from = 0, double to = 0,
                              std::string format = "") {
    actions::SubtitleOperation o;
    o.kind = k;
    o.offset_ms = offset;
    o.source_fps = from;
    o.target_fps = to;
    o.target_format = std::move(format);
    return o;
}

// The detail line shows the values of its own kind of operation followed by the file's name. Frame
// rates are written without needless zeros, so 25 stays 25 next to 23.976. A description is
// trimmed before it becomes the title, and an empty one gives the default.
TEST(Cards, SubtitleEditDetailLine) {
    Fixture f;
    using K = actions::SubtitleOperation::Kind;
    struct Case {
        actions::SubtitleOperation op;
        std::optional<std::string> description;
        std::string title, detail;
    };
    const Case cases[] = {
        {op(K::Shift, -1500), std::nullopt, "Subtitle edit", "shift -1500 ms · subs.srt"},
        {op(K::ChangeFps, 0, 25, 23.976), " Slow down ", "Slow down", "frame rate 25 → 23.976 · subs.srt"},
        {op(K::Convert, 0, 0, 0, "vtt"), "", "Subtitle edit", "convert to vtt · subs.srt"},
        {op(K::Merge), std::nullopt, "Subtitle edit", "merge two files · subs.srt"},
    };
    for (const auto& c : cases) {
        actions::SubtitleEdit edit{c.op, "subs.srt", std::nullopt, c.description};
        const Card card = make(subtitle_edit::SubtitleRequest::make(edit, f.dir / "subs.srt", {f.dir / "subs.srt"}), f.in, f.checks);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.detail, c.detail);
        // A subtitle edit waits for no check, so its card is Ready from the start.
        EXPECT_EQ(card.phase.kind, PK::Ready);
        EXPECT_NE(card.catalogs, f.in.catalogs);  // a cache of its own
    }
}

TEST(Cards, TranslationTargetRefusals) {
    Fixture f;
    executor::TranslateRequest request{f.dir / "subs.srt", "de", std::nullopt, std::nullopt};
    EXPECT_EQ(make(request, f.in, f.checks).phase.reason.str(), "No AI provider is configured. Open Settings to choose one.");
    // A model name made of blanks counts as no model. The message names the provider as it is
    // displayed, not by its lower-case id.
    f.in.target = ChatTarget{"anthropic", "  ", std::nullopt, {}};
    EXPECT_EQ(make(request, f.in, f.checks).phase.reason.str(), "No model is chosen for Anthropic. Open Settings to choose one.");

    f.in.target = ChatTarget{"anthropic", " claude ", std::nullopt, {}};
    // The count depends on the file's name, so the 12 received below shows that the right path was
    // handed to the reader.
    f.checks.read_translation = [](fs::path input, Sender<Counts> tx) {
        tx.send(std::pair<std::size_t, std::size_t>{input.filename() == "subs.srt" ? 12u : 0u, 1u});
    };
    Card card = make(request, f.in, f.checks);
    EXPECT_EQ(card.title, "Subtitle translation");
    EXPECT_EQ(card.detail, "subs.srt → de");
    ASSERT_TRUE(card.target);
    EXPECT_EQ(card.target->model, "claude");
    ASSERT_EQ(card.phase.kind, PK::ReadingSubtitles);
    auto counts = card.phase.counts->recv_timeout(std::chrono::seconds(10));
    // There are two levels to test: that an answer came, and that it holds counts. Only then may
    // the pair inside be read.
    ASSERT_TRUE(counts.ok() && *counts.value);
    EXPECT_EQ(counts.value->value().first, 12u);
}

// An ffmpeg card begins in a phase of its own, OwnCheck, and not in Checking as an assembly does.
// The mark to start at once follows whether the jobs were idle when the card was made.
TEST(Cards, FfmpegCardsAndTheStartAtOnceMark) {
    Fixture f;
    executor::FfmpegRequest request{{"-an", "quiet.mp4", std::nullopt, std::nullopt, std::nullopt}, f.dir / "quiet.mp4", {}};
    f.in.jobs_idle = true;
    const Card a = make(request, f.in, f.checks);
    EXPECT_EQ(a.title, "ffmpeg command");
    EXPECT_EQ(a.phase.kind, PK::OwnCheck);
    EXPECT_TRUE(a.start_at_once);
    EXPECT_EQ(a.catalogs, f.in.catalogs);
    f.in.ffmpeg.reset();
    f.in.jobs_idle = false;
    const Card b = make(request, f.in, f.checks);
    EXPECT_EQ(b.phase.reason.str(), "ffmpeg is not available yet: open a video first.");
    EXPECT_FALSE(b.start_at_once);
    // Ids grow from one card to the next, and a refused card gets one as well.
    EXPECT_GT(b.id, a.id);
}

}  // namespace
}  // namespace cw::chat::cards
