// The Transcription tab: its choices read from the settings, and speech-model downloads from a
// real HTTP server on 127.0.0.1 into a real folder, drawn frame by frame (frames.h).
#include "app/ui/settings_view/transcription_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "tests/app/ui/settings_view/frames.h"
#include "core/checked_download.h"
#include "core/whisper/download.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui::settings_view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SettingsFrames;
using Kind = DownloadState::Kind;

// Hashes the whole string in one update. ServedModel puts the result in its row, so the download's
// digest check passes when the bytes arrive complete and in order.
std::string sha(const std::string& s) {
    checked_download::Sha256 h;
    h.update(s);
    return h.finish();
}

// A speech model served piece by piece from a local server, as a row of the tab's table.
struct ServedModel {
    test::HttpServer server;
    std::string body;
    std::string url, digest;
    // A single row stands in for the built-in table, so the only model the tab can list or
    // download is the one served here.
    std::array<whisper::models::Model, 1> rows;
    std::atomic<bool> hold{false};  // the transfer waits before its tenth piece while set

    // The defaults give 40 pieces of 1000 bytes with a 5 ms pause between them, slow enough for
    // frames to be drawn while the transfer runs. A non-empty wrong_digest changes only the row,
    // never the bytes served.
    explicit ServedModel(std::size_t pieces = 40, std::chrono::milliseconds pause = 5ms, std::string wrong_digest = {}) {
        body.resize(pieces * 1000);
        // The alphabet's 26 letters do not divide 1000 evenly, so neighbouring pieces differ:
        // piece 0 starts with 'a', piece 1 with 'm' (1000 % 26 is 12). A lost piece or two swapped
        // neighbours would therefore change the digest.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
        url = server.url("/ggml-test.bin");
        digest = wrong_digest.empty() ? sha(body) : wrong_digest;
        rows = {whisper::models::Model{"test", "ggml-test.bin", url, digest, body.size()}};
        // The handler keeps a pointer to this object and reads body and hold on each request, so
        // the object has to stay where it was built. The pause is captured by value because the
        // constructor's parameter is gone by the time a request comes.
        server.route("GET", "/ggml-test.bin", [this, pause](const test::HttpRequest&) {
            test::HttpResponse r;
            r.pieces = [this](std::size_t i) -> std::optional<std::string> {
                // An empty optional ends the body. With five pieces, index 5 gives 5000 >= 5000
                // and the transfer stops.
                if (i * 1000 >= body.size()) return std::nullopt;
                // Indexes start at 0, so ten pieces have already gone out when a held transfer
                // stops here: 10,000 of 40,000 bytes by default, progress above zero but far from
                // done. A body of five pieces never gets this far, and hold has no effect on it.
                if (i == 10) test::wait_until([this] { return !hold.load(); });
                return body.substr(i * 1000, 1000);
            };
            r.pause = pause;
            // The full length is announced at the start even though the body goes out piece by
            // piece.
            r.content_length = body.size();
            return r;
        });
    }
    // Releases a piece that may still be waiting on hold when a test ends early, for example after
    // a failed ASSERT.
    ~ServedModel() { hold = false; }

    static net::HttpClient client() {
        return net::HttpClient::with_redirect_policy({1 << 24, 5s, 60s}, std::nullopt).value();
    }
    // The tab's download through the shared speech-model download, with a client that may
    // reach this server.
    static ModelFetch fetch() {
        // Captures nothing: the address comes from the row passed in, so the same function serves
        // whichever ServedModel the row belongs to.
        return [](const whisper::models::Model& m, fs::path folder, std::function<void(double)> cb) {
            return whisper::download_with(client(), m, std::move(folder), std::move(cb));
        };
    }
};

// The tab over an empty temporary folder and one served model, loaded and drawn once. The
// ServedModel has to outlive it, so the tests declare the model first.
struct TabFixture {
    SettingsFrames f;
    test::TempDir dir{"cw-transcription"};
    settings::Settings s;

    explicit TabFixture(ServedModel& m) {
        f.view.tab = settings_view::Tab::Transcription;
        // Rows and fetch are replaced before reload, so that the page is loaded and drawn with the
        // test's row and not with the built-in table.
        f.view.transcription.rows = m.rows;
        f.view.transcription.fetch = ServedModel::fetch();
        s.whisper_folder = dir.path();
        s.whisper_model_name = "test";
        f.view.reload(f.wake, s);
        // One frame has to be drawn before a test can look for painted text or click on it.
        f.frame();
    }
    // Names only, sorted because a directory iterator promises no order. It throws if the folder
    // does not exist.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

// Model names are matched with spaces trimmed and case ignored, while a language has to match
// exactly, so "FR" and " fr" both fall back to "auto". Consent needs a cloud transcription
// provider the tab knows: " groq " gives it, "azure" does not.
TEST(TranscriptionReload, ChoicesReadFromTheSettings) {
    struct Case {
        const char* name;
        std::function<void(settings::Settings&)> set;
        const char* model;
        const char* language;
        bool consent;
        const char* provider;
    } cases[] = {
        {"file name", [](auto& s) { s.whisper_model_name = "ggml-small.bin"; }, "small", "auto", false, "openai"},
        {"other case", [](auto& s) { s.whisper_model_name = " SMALL "; }, "small", "auto", false, "openai"},
        {"unknown model", [](auto& s) { s.whisper_model_name = "enormous"; }, "base", "auto", false, "openai"},
        {"upper-case language", [](auto& s) { s.transcribe_language = "FR"; }, "base", "auto", false, "openai"},
        {"spaced language", [](auto& s) { s.transcribe_language = " fr"; }, "base", "auto", false, "openai"},
        {"exact language", [](auto& s) { s.transcribe_language = "pt"; }, "base", "pt", false, "openai"},
        {"consent to groq", [](auto& s) { s.cloud_transcribe_provider = " groq "; }, "base", "auto", true, "groq"},
        {"groq as the chat provider",
         [](auto& s) {
             // With no transcription provider stored, the chat provider alone decides which
             // service is named. It must not count as consent, which stays false in this case.
             s.cloud_transcribe_provider.reset();
             s.active_provider = "groq";
         },
         "base", "auto", false, "groq"},
        {"another cloud name", [](auto& s) { s.cloud_transcribe_provider = "azure"; }, "base", "auto", false, "openai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFrames f;
        settings::Settings s;
        // Each case starts from the base model, so the cases that change only the language or the
        // provider expect "base".
        s.whisper_model_name = "ggml-base.bin";
        c.set(s);
        f.view.tab = settings_view::Tab::Transcription;
        f.view.reload(f.wake, s);
        EXPECT_EQ(f.view.transcription.model, c.model);
        EXPECT_EQ(f.view.transcription.language, c.language);
        EXPECT_EQ(f.view.transcription.cloud_consent, c.consent);
        EXPECT_EQ(f.view.transcription.cloud_provider, c.provider);
        f.frame();
        const std::string named = std::string(c.provider) == "groq" ? "Groq" : "OpenAI";
        EXPECT_TRUE(f.painted("Allow sending the audio to " + named + " for the transcription"));
        // This test leaves the tab's rows alone, so the built-in table is listed, with its five
        // models.
        EXPECT_EQ(f.view.transcription.model_rows.size(), 5u);
        auto saved = f.view.save();
        ASSERT_TRUE(saved);
        const auto& save = std::get<Action::Save>(saved->what);
        // "auto" is saved as no language at all. A stored "FR", read as "auto", is therefore
        // absent from what is saved.
        EXPECT_EQ(save.transcribe_language.has_value(), std::string(c.language) != "auto");
        // The provider is saved only with consent: "azure" is dropped, and groq taken from the
        // chat provider is not written as a transcription choice.
        EXPECT_EQ(save.cloud_transcribe_provider.has_value(), c.consent);
    }
}

TEST(TranscriptionDownloadLine, PercentAndMegabytes) {
    // A megabyte is a million bytes here. 62.1 of 147.9 is 41.99 percent, so the 42 shows that the
    // share is rounded, not cut off.
    EXPECT_EQ(download_line(62'100'000, 147'900'000), "42 % (62.1 MB / 147.9 MB)");
    EXPECT_EQ(download_line(5'000'000, std::nullopt), "5.0 MB");
    // A total of zero is treated like an unknown one, which leaves out the share and with it a
    // division by zero.
    EXPECT_EQ(download_line(5'000'000, 0), "5.0 MB");
    // More bytes than announced would make 300 percent; the share is capped at 100.
    EXPECT_EQ(download_line(300, 100), "100 % (0.0 MB / 0.0 MB)");
    // The largest 64-bit count must not wrap on the way to a percentage, as multiplying it by 100
    // in integers would.
    EXPECT_EQ(download_line(UINT64_MAX, UINT64_MAX), "100 % (18446744073709.6 MB / 18446744073709.6 MB)");
}

// The download shows its progress, then the model as installed.
TEST(TranscriptionDownload, ProgressThenDoneAndInstalled) {
    ServedModel m;
    // Set before the tab exists, so the download cannot finish before its progress has been looked
    // at.
    m.hold = true;
    TabFixture t(m);
    // The body is only 40,000 bytes, yet the list shows 1 MB, not 0.
    EXPECT_TRUE(t.f.painted("test · 1 MB · not downloaded"));
    EXPECT_TRUE(t.f.painted("test: not downloaded"));
    t.f.click_text("Download");
    ASSERT_TRUE(t.f.view.transcription.download);
    // The running download makes the page 16 taller than the 180 expected once it has ended.
    EXPECT_EQ(t.f.view.content_height(), 196);
    ASSERT_TRUE(t.f.until([&] { return t.f.view.transcription.download->progress->get() > 0; }));
    t.f.frame();
    EXPECT_TRUE(t.f.painted("Cancel"));
    bool percent = false;
    // Looks for a number followed by " %" other than the starting "0 %". While held, the transfer
    // has sent a quarter of its bytes, so the exact figure depends on how much has been read and
    // is not checked.
    for (const auto& r : records::texts())
        percent = percent || (r.text.size() >= 3 && r.text.ends_with(" %") && r.text != "0 %");
    EXPECT_TRUE(percent) << "the percentage under the bar";
    m.hold = false;
    // The tab drops its download object when the transfer ends; the outcome then stands in
    // download_state.
    ASSERT_TRUE(t.f.until([&] { return !t.f.view.transcription.download; }));
    t.f.frame();
    ASSERT_TRUE(t.f.view.transcription.download_state);
    EXPECT_EQ(t.f.view.transcription.download_state->kind, Kind::Done);
    EXPECT_TRUE(t.f.painted("test downloaded"));
    EXPECT_TRUE(t.f.painted("test · 1 MB · installed"));
    EXPECT_EQ(t.f.view.content_height(), 180);
    EXPECT_TRUE(fs::exists(t.dir / "ggml-test.bin"));
}

// Without a network the tab says so, naming the host it could not find.
TEST(TranscriptionDownload, AnAddressThatDoesNotResolveIsNamed) {
    ServedModel m(5, 0ms);
    TabFixture t(m);
    // Put in after the fixture has set its own fetch. The row is const, so a copy gets the new
    // address and keeps its name, digest and size. The .invalid domain is reserved and never
    // resolves.
    t.f.view.transcription.fetch = [](const whisper::models::Model& row, fs::path folder, std::function<void(double)> cb) {
        whisper::models::Model elsewhere = row;
        elsewhere.url = "http://models.no-such-host.invalid/ggml-test.bin";
        return whisper::download_with(ServedModel::client(), elsewhere, std::move(folder), std::move(cb));
    };
    t.f.click_text("Download");
    ASSERT_TRUE(t.f.until([&] { return !t.f.view.transcription.download; }));
    t.f.frame();
    ASSERT_TRUE(t.f.view.transcription.download_state);
    EXPECT_EQ(t.f.view.transcription.download_state->kind, Kind::Failed);
    EXPECT_TRUE(t.f.painted_part("The download failed: nothing was kept."));
    EXPECT_TRUE(t.f.painted_part("models.no-such-host.invalid"));
    // The message names the host in the tab's own words.
    EXPECT_FALSE(t.f.painted_part("resolve")) << "the library's words stay in the log";
}

TEST(TranscriptionDownload, ADigestMismatchFailsAndKeepsNothing) {
    // 64 characters is the length of a SHA-256 digest in hex, so the value has the right form and
    // fails only when compared with the bytes received.
    ServedModel m(5, 0ms, std::string(64, 'a'));
    TabFixture t(m);
    auto& log = test::fresh_log_capture();
    t.f.click_text("Download");
    ASSERT_TRUE(t.f.until([&] { return !t.f.view.transcription.download; }));
    t.f.frame();
    ASSERT_TRUE(t.f.view.transcription.download_state);
    EXPECT_EQ(t.f.view.transcription.download_state->kind, Kind::Failed);
    EXPECT_TRUE(t.f.painted_part("The download failed: nothing was kept."));
    EXPECT_TRUE(t.f.painted("test · 1 MB · not downloaded"));
    // A prefix test, so that a partial file named after the model with something added to its end
    // would be caught as well.
    for (const std::string& name : t.files()) EXPECT_FALSE(name.starts_with("ggml-test.bin")) << name;
    bool warned = false;
    for (const auto& r : log.records())
        warned = warned || (r.level == log::Level::Warn && r.message.starts_with("settings: the model download failed: "));
    EXPECT_TRUE(warned);
}

// Cancelling the tab's download leaves a card's download of the same file going; it installs.
TEST(TranscriptionDownload, CancelLeavesAnotherFollowerToInstall) {
    ServedModel m;
    m.hold = true;
    TabFixture t(m);
    t.f.click_text("Download");
    // The second download is started only after bytes have arrived, so it joins a transfer already
    // running. The hold keeps that transfer from ending before Cancel is clicked.
    ASSERT_TRUE(t.f.until([&] { return t.f.view.transcription.download->progress->get() > 0; }));
    // The folder is copied into the task, while m is used by reference; the wait below lets the
    // task finish before m goes. The empty callback means this follower takes no progress.
    auto card = runtime::spawn([&m, folder = t.dir.path()] {
                    return whisper::download_with(ServedModel::client(), m.rows[0], folder, {});
                }).value();
    t.f.click_text("Cancel");
    // Cancel takes effect at the click, and it is not a failure: both the download and its outcome
    // are empty afterwards.
    EXPECT_FALSE(t.f.view.transcription.download);
    EXPECT_FALSE(t.f.view.transcription.download_state);
    m.hold = false;
    auto got = card.wait_for(test::kPatience);
    // First that the task ended in time, then that the download itself succeeded: two separate
    // results, one inside the other.
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(*got.value) << got.value->error().message();
    EXPECT_EQ(got.value->value(), t.dir / "ggml-test.bin");
    EXPECT_TRUE(whisper::models::status_of(m.rows[0], t.dir.path()).installed());
}

// Closing the window keeps the download; the next opening shows its bar and then its end.
TEST(TranscriptionDownload, CloseThenReopenKeepsTheBar) {
    ServedModel m;
    // Holds the transfer open across the close and the reopening, so the bar seen afterwards
    // belongs to a download still running.
    m.hold = true;
    TabFixture t(m);
    t.f.click_text("Download");
    ASSERT_TRUE(t.f.view.transcription.download);
    t.f.view.close();
    EXPECT_TRUE(t.f.view.transcription.download);
    t.f.view.tab = settings_view::Tab::Transcription;
    // Reading the settings again must leave a running download in place, or the new window would
    // offer Download while the old transfer went on.
    t.f.view.reload(t.f.wake, t.s);
    t.f.frame();
    EXPECT_TRUE(t.f.view.transcription.downloading());
    EXPECT_TRUE(t.f.painted("Cancel"));
    m.hold = false;
    ASSERT_TRUE(t.f.until([&] { return !t.f.view.transcription.download; }));
    t.f.frame();
    EXPECT_TRUE(t.f.painted("test downloaded"));
}

// Without a data folder there is no speech-model folder: every row reads absent and Download
// fails at once with a warning, writing nowhere.
TEST(TranscriptionDownload, NoDataFolder) {
    // A relative HOME and an empty XDG_DATA_HOME leave no usable base for a data folder.
    test::EnvVar home("HOME", "not-absolute");
    test::EnvVar data("XDG_DATA_HOME", "");
    auto& log = test::fresh_log_capture();
    SettingsFrames f;
    f.view.tab = settings_view::Tab::Transcription;
    // Reports a test failure if the tab calls it at all. It still has to return an answer, so it
    // gives an error.
    f.view.transcription.fetch = [](const whisper::models::Model&, fs::path, std::function<void(double)>) {
        ADD_FAILURE() << "nothing may be fetched";
        return DownloadAnswer(err(whisper::DownloadError{}));
    };
    f.view.reload(f.wake, settings::Settings{});
    EXPECT_FALSE(f.view.transcription.folder);
    for (const ModelRow& r : f.view.transcription.model_rows) EXPECT_FALSE(r.present) << r.name;
    f.frame();
    f.click_text("Download");
    // The state is read straight after the click, with no waiting: the refusal happens in the
    // click itself and no download object is made.
    ASSERT_TRUE(f.view.transcription.download_state);
    EXPECT_EQ(f.view.transcription.download_state->kind, Kind::Failed);
    EXPECT_FALSE(f.view.transcription.download);
    EXPECT_TRUE(log.has(log::Level::Warn, "Clipwright::ui::settings_view",
                        "settings: the model download could not start (there is no speech-model folder)"));
    f.frame();
    EXPECT_TRUE(f.painted("The download failed: nothing was kept"));
}

}  // namespace cw::app::ui::settings_view
