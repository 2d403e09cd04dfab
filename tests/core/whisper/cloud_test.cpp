/*
 * Runs CloudEngine against a local HTTP server in place of the transcription service, so that what
 * goes out and what comes back can be compared byte by byte. Most tests take an engine from
 * engine_for and a Request from request(), call transcribe, and then look at two sides: the
 * returned path or error, and the requests the server recorded. Where the audio must stay on the
 * machine, the server's request count is the evidence. Staged names carry the process id and a
 * counter, so the expected paths depend on the order of the calls within a test. Log checks read a
 * capture shared by the process, which is why tests that use it start a fresh one first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/whisper/cloud.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper::cloud {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::TranscribeError;
using Kind = TranscribeError::Kind;

constexpr std::string_view kKey = "sk-cloud-secret-4711";
constexpr std::string_view kTwoSegments =
    R"({"task":"transcribe","segments":[{"id":0,"start":0,"end":1.5,"text":" Hello "},{"start":1.5,"end":2,"text":"there"}]})";
constexpr std::string_view kTwoBlocks = "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:01,500 --> 00:00:02,000\nthere\n\n";

// Lives at namespace scope because request() hands out its address. It has neither address nor
// digest, and request() marks it Missing: the cloud path must work without a local model.
const models::Model kRow{"base", "ggml-base.bin", "", "", 1};

// The two seconds at the end match the length of the clip that wav() makes.
engine::Request request(const fs::path& media, Language language = {}) {
    return {{models::ModelState::Kind::Missing, &kRow, "/m/ggml-base.bin"}, media, std::move(language),
            std::chrono::seconds(2)};
}

// A mono clip of 16-bit samples at 16 kHz: two seconds are about 64,000 bytes, far below the
// upload cap, so the same file serves both the compressed and the uncompressed path.
fs::path wav(const fs::path& dir) {
    test::Clip c;
    c.seconds = 2;
    c.video = false;
    c.audio_source = "sine=frequency=300:sample_rate=16000:duration={s}";
    c.audio_codec = "pcm_s16le";
    c.output_args = {"-ac", "1"};
    return test::make_clip(dir, "audio.wav", c);
}

// An engine pointed at the test server as OpenAI, with a fixed key.
CloudEngine engine_for(const test::HttpServer& server, std::optional<fs::path> ffmpeg = std::nullopt) {
    CloudEngine e;
    // The base address ends in /v1/ and the tests route /v1/audio/transcriptions, so a request is
    // recorded as expected only if the engine appends the rest of the path to this base.
    e.target = Target{server.url("/v1/"), providers::catalog::find("openai"), "whisper-1"};
    e.fixed_key = ApiKey(kKey);
    // Left empty, this makes the engine send the WAV itself; with a path it compresses the audio
    // first.
    e.ffmpeg = std::move(ffmpeg);
    return e;
}

// For Kind::Failed the bare text is compared, without the words message() puts before it; the
// other kinds are compared by message(). A success gives a fixed text, so a test that expected an
// error shows a readable mismatch.
std::string failure(const Result<fs::path, TranscribeError>& r) {
    if (r) return "(no failure)";
    return r.error().kind == Kind::Failed ? r.error().text : r.error().message();
}

// The value of one part of a recorded form (the text between its blank line and the next boundary).
std::string part_head(const std::string& body, std::string_view name) {
    // Gives the part's head, from name= up to the blank line: for a file part that is the name,
    // the file name and the content type. A part that was not sent gives an empty string. Without
    // a blank line after it, the length is larger than what is left and substr stops at the end of
    // the body.
    auto at = body.find(fmt::format("name=\"{}\"", name));
    if (at == std::string::npos) return {};
    return body.substr(at, body.find("\r\n\r\n", at) - at);
}

// Looks through the records captured so far, so it belongs after the work whose logging is in
// question.
void expect_no_key_logged() {
    for (const auto& r : test::log_capture().records())
        EXPECT_EQ(r.message.find(kKey), std::string::npos) << "the key was logged: " << r.message;
}

// Blanks around the setting are ignored, but case counts: " groq " selects groq while "Groq"
// selects nothing. The engine counts as available even without a target; the refusal comes later,
// from transcribe.
TEST(CloudEngine, TargetFromTheConsentSetting) {
    struct Case {
        std::optional<std::string> setting;
        std::string_view id;  // empty: no target
        std::string_view model;
    };
    for (const Case& c : {Case{" groq ", "groq", "whisper-large-v3"}, Case{"openai", "openai", "whisper-1"},
                          Case{"Groq", "", ""}, Case{"ollama", "", ""}, Case{"grok", "", ""},
                          Case{"anthropic", "", ""}, Case{"nobody", "", ""}, Case{std::nullopt, "", ""}}) {
        settings::Settings s = settings::Settings::defaults();
        s.cloud_transcribe_provider = c.setting;
        auto store = std::make_shared<secrets::SecretStore>(std::nullopt);
        CloudEngine e = CloudEngine::from_settings(s, store);
        // Compares pointers: the engine shares the caller's store, so a key saved there later is
        // visible to it.
        EXPECT_EQ(e.secrets, store);
        EXPECT_FALSE(e.fixed_key);
        EXPECT_FALSE(e.ffmpeg);
        EXPECT_EQ(e.name(), "cloud-api");
        EXPECT_TRUE(e.is_available());
        const std::string label = c.setting.value_or("(absent)");
        if (c.id.empty()) {
            EXPECT_FALSE(e.target) << label;
            continue;
        }
        ASSERT_TRUE(e.target) << label;
        EXPECT_EQ(e.target->provider->id, c.id);
        EXPECT_EQ(e.target->model, c.model);
        EXPECT_EQ(e.target->base_url, e.target->provider->default_base_url);
    }
}

// Each fraction is limited to 0 to 1, halved, and kept from falling below the highest one shown.
// So 0.4 shows 0.2; 0.2 would show 0.1 and stays at 0.2; 7.0 counts as 1 and shows 0.5. A NaN
// leaves the bar where it is. A missing fraction is passed on as missing without resetting the
// maximum, which is why the 0.0 after it still shows 0.5.
TEST(CloudEngine, CompressionFillsTheFirstHalfOfTheBar) {
    std::vector<ffmpeg::progress::Progress> shown;
    const engine::ProgressFn forward = [&](const ffmpeg::progress::Progress& p) { shown.push_back(p); };
    HalfProgress half{forward};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The 0.0 after 7.0 is a second form starting again from zero: the bar stays where it was.
    struct Step {
        std::optional<double> in;
        bool done;
        std::optional<double> out;
    };
    for (const Step& s : {Step{0.4, false, 0.2}, Step{0.2, false, 0.2}, Step{nan, false, 0.2}, Step{7.0, true, 0.5},
                          Step{std::nullopt, false, std::nullopt}, Step{0.0, false, 0.5}, Step{-1.0, false, 0.5}}) {
        half({s.in, std::chrono::seconds(3), s.done});
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().fraction, s.out) << s.in.value_or(-99);
        EXPECT_EQ(shown.back().done, s.done) << "the done flag passes through";
        EXPECT_EQ(shown.back().reached, std::chrono::seconds(3));
    }
    // Seven inputs give seven reports: those that do not move the bar are forwarded too, since
    // their done flag and time still matter.
    EXPECT_EQ(shown.size(), 7u);
}

TEST(CloudEngine, WithoutConsentNothingIsReadOrSent) {
    // Several things are wrong at once here: no consent, no key store, a cancelled token and a
    // media path that does not exist. The consent text must win, which fixes its check ahead of
    // the others, and ahead of the first progress report.
    CloudEngine e = CloudEngine::from_settings(settings::Settings::defaults(), nullptr);
    int reports = 0;
    ffmpeg::run::CancelToken cancel;
    cancel.cancel();
    auto r = e.transcribe(request("/nonexistent/audio.wav"), [&](const ffmpeg::progress::Progress&) { ++reports; },
                          cancel);
    EXPECT_EQ(failure(r),
              "the audio was not sent: \u00ab Allow sending the audio to OpenAI for the transcription \u00bb is off in "
              "Settings, Transcription; turn it on there, or install an ffmpeg built with --enable-whisper (its "
              "\"whisper\" filter transcribes on this machine)");
    EXPECT_EQ(reports, 0);
}

TEST(CloudEngine, CompressedUploadBecomesStagedSubRip) {
    test::TempDir dir{"cw-cloud-engine"};
    const fs::path audio = wav(dir.path());
    test::HttpServer server;
    server.route("POST", "/v1/audio/transcriptions",
                 [](const test::HttpRequest&) { return test::HttpResponse::text(std::string(kTwoSegments)); });
    test::LogCapture& log = test::fresh_log_capture();

    const CloudEngine original = engine_for(server, test::ffmpeg_path());
    const CloudEngine e = original;  // the card's copy
    ASSERT_TRUE(e.fixed_key);
    // Both engines are alive at this point, so different addresses mean two separate buffers, and
    // one engine can go away without touching the key of the other.
    EXPECT_NE(e.fixed_key->view().data(), original.fixed_key->view().data()) << "the copy has its own key buffer";

    std::vector<ffmpeg::progress::Progress> reports;
    // 99 stands for "not seen yet", so that just the first report of 0.5 records the server's
    // count. The comparison with 0.5 is exact because halving a finished 1.0 gives exactly 0.5.
    std::size_t requests_at_half = 99;
    ffmpeg::run::CancelToken cancel;
    auto on_progress = [&](const ffmpeg::progress::Progress& p) {
        reports.push_back(p);
        if (p.fraction && *p.fraction == 0.5 && requests_at_half == 99) requests_at_half = server.request_count();
    };
    auto r = e.transcribe(request(audio, *Language::parse("fr")), on_progress, cancel);
    ASSERT_TRUE(r) << failure(r);
    // The transcript is staged beside the media file; 0 is the first number used in this folder.
    EXPECT_EQ(*r, dir / fmt::format("transcript-{}-0.srt", ::getpid()));
    EXPECT_EQ(test::read_bytes(*r), kTwoBlocks);
    EXPECT_EQ(requests_at_half, 0u) << "0.5 is reached before the upload";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_TRUE(reports.back().done);
    // A report without a fraction passes on either side: it counts as 1 when it is the later one
    // and as 0 when it is the earlier one.
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].fraction.value_or(1), reports[i - 1].fraction.value_or(0)) << "the bar never goes back";

    ASSERT_EQ(server.request_count(), 1u);
    const test::HttpRequest sent = server.requests()[0];
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(kKey));
    const std::string ogg = fmt::format("sent-audio-{}-0.ogg", ::getpid());
    EXPECT_EQ(part_head(sent.body, "file"), "name=\"file\"; filename=\"" + ogg + "\"\r\nContent-Type: audio/ogg");
    // The blank line before the value and the line break after it are part of the search, so a
    // longer value such as "fra" would not match.
    EXPECT_NE(sent.body.find("name=\"language\"\r\n\r\nfr\r\n"), std::string::npos);
    EXPECT_NE(sent.body.find("name=\"model\"\r\n\r\nwhisper-1\r\n"), std::string::npos);
    // The compressed file is still in the folder after transcribe has returned, so its bytes can
    // be looked for in the recorded body.
    const std::string compressed = test::read_bytes(dir / ogg);
    EXPECT_NE(sent.body.find(compressed), std::string::npos) << "the compressed file went up, not the WAV";
    // The logged number is the size of the audio file, not of the whole form with its other parts
    // and boundaries.
    EXPECT_TRUE(log.has(log::Level::Info, "clipwright_core::whisper::cloud",
                        fmt::format("the audio was transcribed by OpenAI ({} bytes sent)", compressed.size())));

    // A second transcription in the same folder stages under the next number.
    auto again = e.transcribe(request(audio), {}, cancel);
    ASSERT_TRUE(again) << failure(again);
    EXPECT_EQ(*again, dir / fmt::format("transcript-{}-1.srt", ::getpid()));
    EXPECT_TRUE(fs::exists(audio)) << "the media file is never removed";
    expect_no_key_logged();
}

TEST(CloudEngine, WavSentAsIsWithoutFfmpeg) {
    test::TempDir dir{"cw-cloud-wav"};
    const fs::path audio = wav(dir.path());
    test::HttpServer server;
    server.route("POST", "/v1/audio/transcriptions",
                 [](const test::HttpRequest&) { return test::HttpResponse::text(std::string(kTwoSegments)); });
    std::vector<double> fractions;
    ffmpeg::run::CancelToken cancel;
    auto r = engine_for(server).transcribe(
        request(audio), [&](const ffmpeg::progress::Progress& p) { fractions.push_back(p.fraction.value_or(-1)); },
        cancel);
    ASSERT_TRUE(r) << failure(r);
    // Without compression there is no half step: the bar goes straight from 0.0 to 1.0. A report
    // without a fraction would show up here as -1.
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 1.0}));
    const std::string body = server.requests().at(0).body;
    EXPECT_EQ(part_head(body, "file"), "name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav");
    EXPECT_EQ(body.find("name=\"language\""), std::string::npos) << "automatic language sends no language part";
    EXPECT_NE(body.find(test::read_bytes(audio)), std::string::npos);
}

TEST(CloudEngine, UploadCapIsCheckedBeforeSending) {
    test::TempDir dir{"cw-cloud-cap"};
    test::HttpServer server;
    // The answer has no segments, so a request that got through ends as NoSubtitles and cannot be
    // mistaken for a refusal over the size.
    server.route("POST", "/v1/audio/transcriptions",
                 [](const test::HttpRequest&) { return test::HttpResponse::text(R"({"segments":[]})"); });
    const CloudEngine e = engine_for(server);
    ffmpeg::run::CancelToken cancel;

    const fs::path exact = dir / "exact.wav";
    test::write_bytes(exact, std::string(kUploadCap, 'w'));
    auto r = e.transcribe(request(exact), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NoSubtitles) << "exactly the cap is sent; empty segments are no subtitles";
    EXPECT_EQ(server.request_count(), 1u);

    const fs::path over = dir / "over.wav";
    // One byte more already rounds to 25.0 MB, so the message shows nearly the same number twice.
    // The comparison itself is made on bytes.
    test::write_bytes(over, std::string(kUploadCap + 1, 'w'));
    EXPECT_EQ(failure(e.transcribe(request(over), {}, cancel)),
              "the audio weighs 25.0 MB, over the 25 MB one OpenAI request may carry: nothing was sent; a stretch of "
              "audio at most that long transcribes in one go");
    EXPECT_EQ(server.request_count(), 1u) << "one byte over the cap is never sent";
}

// The three files that cannot be sent come first, so that a request count of zero covers them all;
// the last file is sent and fails on the answer. An empty file has its own text, while a missing
// file and a named pipe are Kind::Write.
TEST(CloudEngine, AudioAndAnswerFailures) {
    test::TempDir dir{"cw-cloud-fail"};
    test::HttpServer server;
    server.route("POST", "/v1/audio/transcriptions",
                 [](const test::HttpRequest&) { return test::HttpResponse::text("<html>busy</html>"); });
    const CloudEngine e = engine_for(server);
    ffmpeg::run::CancelToken cancel;

    test::write_bytes(dir / "empty.wav", "");
    EXPECT_EQ(failure(e.transcribe(request(dir / "empty.wav"), {}, cancel)),
              "the extracted audio is empty: nothing was sent");
    auto missing = e.transcribe(request(dir / "missing.wav"), {}, cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::Write);
    // Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    auto fifo = e.transcribe(request(dir / "fifo.wav"), {}, cancel);
    ASSERT_FALSE(fifo) << "a named pipe is not waited on";
    EXPECT_EQ(fifo.error().kind, Kind::Write);
    EXPECT_EQ(server.request_count(), 0u);

    test::write_bytes(dir / "a.wav", "RIFF....");
    EXPECT_EQ(failure(e.transcribe(request(dir / "a.wav"), {}, cancel)),
              "the transcription service answered something that is not JSON");
    EXPECT_EQ(test::entry_names(dir.path()), (std::vector<std::string>{"a.wav", "empty.wav", "fifo.wav"}))
        << "nothing staged";
}

TEST(CloudEngine, KeysComeFromTheStoreOnly) {
    test::TempDir dir{"cw-cloud-keys"};
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring here: the key file answers
    ::unsetenv("DISPLAY");
    // Without a bus address, D-Bus clients can still fall back to a socket in the runtime folder.
    // A temporary folder has none.
    test::EnvVar runtime_dir("XDG_RUNTIME_DIR", dir.path().string());
    test::fresh_log_capture();
    const fs::path file = dir / "keys.v2.dat";
    auto store = std::make_shared<secrets::SecretStore>(file);

    settings::Settings s = settings::Settings::defaults();
    s.cloud_transcribe_provider = "groq";
    const CloudEngine e = CloudEngine::from_settings(s, store);
    const std::string none = "no API key is configured for Groq: add one in Settings, AI";
    // Gives the key or the error text as one string, so each state of the store is a single
    // comparison.
    auto text = [](const Result<ApiKey, TranscribeError>& k) { return k ? std::string(k->view()) : k.error().text; };

    EXPECT_EQ(text(e.key()), none);
    ASSERT_TRUE(store->set("groq", ApiKey("   ")));
    EXPECT_EQ(text(e.key()), none) << "a blank key is no key";
    ASSERT_TRUE(store->set("groq", ApiKey(" gsk-stored ")));
    ASSERT_TRUE(store->set("openai", ApiKey("sk-not-this-one")));
    EXPECT_EQ(text(e.key()), " gsk-stored ") << "returned whole; trimmed only for the header";

    CloudEngine fixed = e;
    fixed.fixed_key = ApiKey(" \n odd ");
    // The store holds a valid key for Groq at this moment, so this also shows that the fixed key
    // goes before the store.
    EXPECT_EQ(text(fixed.key()), " \n odd ") << "a fixed key is used without any check";
    CloudEngine storeless = e;
    storeless.secrets = nullptr;
    EXPECT_EQ(text(storeless.key()), none);

    // Damages the file behind the open store. The next key() has to report that instead of
    // answering with the key it read before, and with a different text than for a key that was not
    // configured.
    test::write_bytes(file, std::string(64, 'x'));
    EXPECT_EQ(text(e.key()), "the key of Groq cannot be read: " + secrets::SecretError::damaged().message());
    expect_no_key_logged();
    // expect_no_key_logged() searches for kKey; the key stored in this test needs its own search.
    for (const auto& r : test::log_capture().records())
        EXPECT_EQ(r.message.find("gsk-stored"), std::string::npos) << r.message;
}

TEST(CloudEngine, CancelWhileTheServiceWorks) {
    test::TempDir dir{"cw-cloud-slow"};
    test::write_bytes(dir / "a.wav", "RIFF....");
    test::HttpServer server;
    // The answer is one piece on a stream with a pause of 120 s, so the engine is still busy with
    // the exchange when the token is cancelled.
    server.route("POST", "/v1/audio/transcriptions", [](const test::HttpRequest&) {
        test::HttpResponse r;
        r.pauses = {std::chrono::seconds(120)};
        r.pieces = [](std::size_t i) -> std::optional<std::string> {
            return i == 0 ? std::optional<std::string>(std::string(kTwoSegments)) : std::nullopt;
        };
        return r;
    });
    const CloudEngine e = engine_for(server);
    ffmpeg::run::CancelToken cancel;
    std::thread canceller([&] {
        // Cancelling waits for the request to arrive; an earlier cancel would test the checks
        // before the upload instead.
        test::wait_until([&] { return server.request_count() > 0; });
        cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = e.transcribe(request(dir / "a.wav"), {}, cancel);
    // Joined before the first ASSERT: leaving the function with a thread still joinable would end
    // the whole process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not the service's 120 s";
    // Returning early is not enough: the connection must be closed as well, and the server notices
    // that as a broken stream.
    EXPECT_TRUE(server.wait_streams_broken(1, test::kPatience));
    EXPECT_EQ(test::entry_names(dir.path()), std::vector<std::string>{"a.wav"});
}

}  // namespace
}  // namespace cw::whisper::cloud
