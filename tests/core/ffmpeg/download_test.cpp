/*
 * Runs the whole download against a local HTTP server: validating the pin, sweeping orphans,
 * fetching with size and digest checks, extracting and installing. Served writes an archive,
 * serves its bytes and derives a matching pin from them, so a test starts from a working setup and
 * breaks one thing. Failures and stops are judged by the same outcome: the earlier ffmpeg is
 * unchanged, no ffprobe appears and no work folder stays behind.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/ffmpeg/download.h"
#include "core/ffmpeg/locate.h"
#include "core/runtime.h"
#include "support/archive_maker.h"
#include "support/http_server.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace cw;
using namespace cw::ffmpeg;
using download::DownloadError;

namespace {

// EVP_Digest sets n to 32 for SHA-256, which gives 64 hex digits, the length of a pinned digest.
// The high half of a byte goes first: 0xab is written as digits[10], "a", then digits[11], "b".
std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

// Stand-ins that print a proper banner, so locating accepts them.
const std::string kFfmpeg = "#!/bin/sh\necho 'ffmpeg version 9.1-test Copyright (c) the authors'\n";
const std::string kFfprobe = "#!/bin/sh\necho 'ffprobe version 9.1-test Copyright (c) the authors'\n";

// A test pin served by a real HTTP server on 127.0.0.1.
struct Served {
    // dir comes first because dest is built from it. The folders in dest are not created here, so
    // a plain run also shows that download makes them itself.
    test::TempDir dir;
    test::HttpServer server;
    std::string body;
    pins::Pin pin;
    fs::path dest = dir / "data" / "Clipwright" / "ffmpeg";
    download::Config config;
    std::mutex mu;
    std::vector<double> seen;

    explicit Served(test::ArchiveKind kind = test::ArchiveKind::TarXz) {
        fs::path a = dir / "build";
        // README is not named in the pin, so a successful run also shows that extra entries do no
        // harm.
        test::write_archive(a, kind, {{"build/bin/ffmpeg", kFfmpeg}, {"build/bin/ffprobe", kFfprobe}, {"build/README", "x"}});
        body = test::read_bytes(a);
        serve("/build.tar.xz", body);
        // Size and digest come from the very bytes being served. A test that changes the body
        // afterwards, without touching the pin, gets a mismatch.
        pin = pins::Pin{{pins::Archive{server.url("/build.tar.xz"), sha256_hex(body),
                                       {{"build/bin/ffmpeg", pins::Tool::Ffmpeg}, {"build/bin/ffprobe", pins::Tool::Ffprobe}},
                                       body.size(),
                                       kind == test::ArchiveKind::Zip ? pins::Format::Zip : pins::Format::TarXz}},
                        {pins::Arch::X64, pins::Os::Linux}};
        config.redirect_hosts = {"127.0.0.1"};
    }
    void serve(const std::string& path, std::string bytes) {
        // The bytes are captured by value, so the route does not depend on the caller's string.
        // Serving a path again replaces its content, which the refusal cases use.
        server.route("GET", path, [bytes](const test::HttpRequest&) { return test::HttpResponse::text(bytes); });
    }
    Result<download::Installed, DownloadError> run() {
        return download::download(pin, dest, [this](double f) { record(f); }, config);
    }
    void record(double f) {
        // Guards seen while progress is being reported; the tests read it without the lock once
        // download has returned.
        std::lock_guard lk(mu);
        seen.push_back(f);
    }
    std::vector<fs::path> work_folders() const {
        std::vector<fs::path> out;
        // With an error code, a destination that does not exist gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dest, ec))
            if (e.path().filename().string().rfind(".download-", 0) == 0) out.push_back(e.path());
        return out;
    }
};

}  // namespace

TEST(FfmpegDownload, InstallsAWorkingPairFromTheServedPin) {
    Served s;
    auto r = s.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ffmpeg, s.dest / "ffmpeg");
    EXPECT_EQ(test::read_bytes(r->ffprobe), kFfprobe);
    EXPECT_TRUE(s.work_folders().empty());

    // Progress: 0, rising below 0.9 while bytes arrive, then 0.9, 0.98, 1.
    ASSERT_GE(s.seen.size(), 5u);
    EXPECT_EQ(s.seen.front(), 0.0);
    // These three steps are exact values, compared without tolerance. With the opening 0 and at
    // least one value from the transfer, that makes the minimum of five.
    EXPECT_EQ(std::vector<double>(s.seen.end() - 3, s.seen.end()), (std::vector<double>{0.9, 0.98, 1.0}));
    // Equal neighbours are allowed; progress just must not go backwards.
    for (std::size_t i = 1; i < s.seen.size(); ++i) EXPECT_LE(s.seen[i - 1], s.seen[i]);

    locate::Candidates c;
    c.configured = s.dest;
    auto tools = locate::locate(c);
    ASSERT_TRUE(tools) << tools.error().message();
    // Taken from the banner the installed script prints, which shows that the programs really run
    // from their new place.
    EXPECT_EQ(tools->version, "9.1-test");
}

TEST(FfmpegDownload, TwoZipArchivesOneToolEach) {
    Served s(test::ArchiveKind::Zip);
    std::string probe_zip;
    {
        fs::path p = s.dir / "probe.zip";
        test::write_archive(p, test::ArchiveKind::Zip, {{"ffprobe", kFfprobe}});
        probe_zip = test::read_bytes(p);
    }
    std::string ffmpeg_zip;
    {
        fs::path p = s.dir / "ffmpeg.zip";
        test::write_archive(p, test::ArchiveKind::Zip, {{"ffmpeg", kFfmpeg}});
        ffmpeg_zip = test::read_bytes(p);
    }
    s.serve("/ffmpeg.zip", ffmpeg_zip);
    s.serve("/ffprobe.zip", probe_zip);
    // Replaces the fixture's archive while keeping its platform. Each entry brings its own digest,
    // size and tool, so neither archive holds a full pair and the install has to combine them.
    s.pin.archives = {
        {s.server.url("/ffmpeg.zip"), sha256_hex(ffmpeg_zip), {{"ffmpeg", pins::Tool::Ffmpeg}}, ffmpeg_zip.size(), pins::Format::Zip},
        {s.server.url("/ffprobe.zip"), sha256_hex(probe_zip), {{"ffprobe", pins::Tool::Ffprobe}}, probe_zip.size(), pins::Format::Zip},
    };
    auto r = s.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(test::read_bytes(s.dest / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(test::read_bytes(s.dest / "ffprobe"), kFfprobe);
}

// Each case changes one thing in a working setup, then expects a given error kind and message.
TEST(FfmpegDownload, RefusalsLeaveTheFolderAsItWas) {
    struct Case {
        const char* what;
        std::function<void(Served&)> change;
        DownloadError::Kind kind;
        // Built after the run because the expected text holds sizes and digests of that run's
        // archive. An empty string means that only the start of the message is checked.
        std::function<std::string(const Served&)> text;
    };
    const Case cases[] = {
        {"one byte longer",
         [](Served& s) { s.pin.archives[0].size -= 1; },
         DownloadError::Kind::TooLarge,
         [](const Served& s) {
             // The pin was lowered by one, so the body is exactly one byte over. For a 500-byte
             // body the limit named is 499, and the size error is reported although the digest
             // would have matched.
             return "the ffmpeg archive is larger than its pinned " + std::to_string(s.body.size() - 1) + " bytes";
         }},
        {"shorter than pinned",
         [](Served& s) { s.serve("/build.tar.xz", s.body.substr(0, s.body.size() - 1)); },
         DownloadError::Kind::Digest,
         [](const Served& s) {
             // Too few bytes are not a size error: the shortfall shows up as a digest mismatch,
             // and the message names the digest of what did arrive.
             return "the ffmpeg archive's SHA-256 is " + sha256_hex(s.body.substr(0, s.body.size() - 1)) +
                    ", not the pinned " + s.pin.archives[0].sha256;
         }},
        {"wrong digest",
         [](Served& s) { s.pin.archives[0].sha256 = std::string(64, 'e'); },
         DownloadError::Kind::Digest,
         [](const Served& s) {
             return "the ffmpeg archive's SHA-256 is " + sha256_hex(s.body) + ", not the pinned " + std::string(64, 'e');
         }},
        {"not found",
         [](Served& s) { s.pin.archives[0].url = s.server.url("/missing.tar.xz"); },
         DownloadError::Kind::Net,
         [](const Served&) { return std::string(); }},
    };
    for (const auto& c : cases) {
        // A new fixture per case, so that one case's change does not carry over into the next.
        Served s;
        fs::create_directories(s.dest);
        test::write_bytes(s.dest / "ffmpeg", "earlier");
        c.change(s);
        auto r = s.run();
        EXPECT_FALSE(r) << c.what;
        // There is no error to read from a successful result, so the remaining checks are skipped.
        if (r) continue;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        std::string want = c.text(s);
        if (!want.empty()) {
            EXPECT_EQ(r.error().message(), want) << c.what;
        } else {
            EXPECT_EQ(r.error().message().rfind("ffmpeg download failed: ", 0), 0u) << r.error().message();
        }
        EXPECT_TRUE(s.work_folders().empty()) << c.what;
        EXPECT_EQ(test::read_bytes(s.dest / "ffmpeg"), "earlier") << c.what;
        EXPECT_FALSE(fs::exists(s.dest / "ffprobe")) << c.what;
    }
}

TEST(FfmpegDownload, AnUnpinnedBuildFailsBeforeAnyRequest) {
    Served s;
    // The marker for a missing digest must be caught by validation, before the network or the disk
    // is touched; hence no request and no destination folder below.
    s.pin.archives[0].sha256 = std::string(pins::kUnpinnedDigest);
    auto r = s.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid ffmpeg pin: no digest pinned for linux-x64 (" + s.pin.archives[0].url + ")");
    EXPECT_EQ(s.server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(s.dest));
    // The shipped pin is in the same state: no digest has been made up for it.
    auto shipped = download::validate(pins::current());
    // validate returns the problem as text, so a value here means that the pin is not usable. The
    // expected wording also ties this test to running on linux-x64.
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->rfind("no digest pinned for linux-x64 (https://", 0), 0u);
}

TEST(FfmpegDownload, SweepsOrphansBeforeItStarts) {
    Served s;
    // "42-x" has no readable time, so the folder is stale whatever process 42 is doing.
    fs::create_directories(s.dest / ".download-42-x" / "out");
    auto r = s.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(fs::exists(s.dest / ".download-42-x"));
}

TEST(FfmpegDownload, DroppingTheTaskStopsTheDownloadAndRemovesTheWorkFolder) {
    Served s;
    // A slow body: a piece every 20 ms, far longer than the test lasts once stopped.
    const std::string body = s.body;
    // Set on the server's side and polled by the test, hence atomic.
    std::atomic<bool> started{false};
    s.server.route("GET", "/build.tar.xz", [&, body](const test::HttpRequest&) {
        test::HttpResponse resp;
        // The full length is announced up front, so a transfer cut short is visibly incomplete.
        resp.content_length = body.size();
        resp.pause = std::chrono::milliseconds(20);
        resp.pieces = [&, body](std::size_t i) -> std::optional<std::string> {
            started = true;
            // Pieces are 64 bytes. A 200-byte body gives 64, 64, 64 and 8 for i from 0 to 3, and i
            // = 4 starts at 256, past the end, which closes the body. Without the check, substr
            // would throw there.
            if (i * 64 >= body.size()) return std::nullopt;
            return body.substr(i * 64, 64);
        };
        return resp;
    });
    fs::create_directories(s.dest);
    test::write_bytes(s.dest / "ffmpeg", "earlier");
    {
        auto pin = s.pin;
        auto dest = s.dest;
        auto config = s.config;
        // The task may outlive this scope for a moment: it shares nothing with the test.
        auto task = runtime::spawn([pin, dest, config](std::stop_token st) {
            return download::download(pin, dest, [](double) {}, config, st);
        });
        ASSERT_TRUE(task);
        // The task must be dropped mid-transfer. Without this wait it could be dropped before
        // there was a work folder to clean up.
        ASSERT_TRUE(test::wait_until([&] { return started.load(); }));
        EXPECT_FALSE(s.work_folders().empty());
    }  // dropped
    // Polled because dropping the task asks it to stop, and the cleanup may finish a moment later.
    EXPECT_TRUE(test::wait_until([&] { return s.work_folders().empty(); }));
    EXPECT_EQ(test::read_bytes(s.dest / "ffmpeg"), "earlier");
    EXPECT_FALSE(fs::exists(s.dest / "ffprobe"));
}

TEST(FfmpegDownload, AStopOnceDownloadedCancelsTheInstallationAndLeavesTheFolder) {
    Served s;
    fs::create_directories(s.dest);
    test::write_bytes(s.dest / "ffmpeg", "earlier");
    std::stop_source stop;
    auto r = download::download(
        s.pin, s.dest,
        [&](double f) {
            s.record(f);
            // Comparing a double for equality works because this step is reported as exactly 0.98.
            // The stop is requested inside the callback, so it is in place before the swap can
            // begin.
            if (f == 0.98) stop.request_stop();  // extracted; the swap comes next
        },
        s.config, stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ffmpeg download cancelled");
    EXPECT_EQ(test::read_bytes(s.dest / "ffmpeg"), "earlier");
    EXPECT_FALSE(fs::exists(s.dest / "ffprobe"));
    EXPECT_TRUE(s.work_folders().empty());
    // No later value follows, so a cancelled run does not report 1.0.
    EXPECT_EQ(s.seen.back(), 0.98);
}
