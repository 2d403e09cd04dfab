// The FFmpeg setup against real searches and a real download: stand-in ffmpeg and ffprobe
// scripts in temporary folders (on PATH where the first search reads it), some answering
// -version, one hanging, and a test build packed with archive_maker and served with its
// digest on 127.0.0.1. The setup is polled as the player view polls it, once a "frame".
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"
#include "core/i18n.h"
#include "support/archive_maker.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui::ffmpeg_setup {
namespace {

namespace pins = ffmpeg::pins;
using namespace std::chrono_literals;

const std::string kFfmpeg = "#!/bin/sh\necho 'ffmpeg version 9.1-test Copyright (c) the authors'\n";
const std::string kFfprobe = "#!/bin/sh\necho 'ffprobe version 9.1-test Copyright (c) the authors'\n";

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

// A folder with working stand-ins, or with an ffmpeg that never answers.
fs::path tools_in(const fs::path& folder, bool hanging = false) {
    fs::create_directories(folder);
    test::write_script(folder / "ffmpeg", hanging ? "exec /bin/sleep 30\n" : kFfmpeg);
    test::write_script(folder / "ffprobe", kFfprobe);
    return folder;
}

Candidates folders(std::vector<fs::path> extra) {
    Candidates c;
    c.extra = std::move(extra);
    return c;
}

// The player view's frames: polls until `done` holds (false after the patience ran out).
bool poll_until(FfmpegSetup& s, const std::function<bool()>& done) {
    return test::wait_until([&] {
        s.poll({});
        return done();
    });
}

bool found(const FfmpegSetup& s) { return std::holds_alternative<Found>(s.tools); }
bool missing(const FfmpegSetup& s) { return std::holds_alternative<Missing>(s.tools); }

// A build served on 127.0.0.1: its archive's bytes go out in pieces, and `hold` keeps the last
// piece back until the test lets it go.
struct Served {
    test::TempDir dir;
    test::HttpServer server;
    std::string body;
    pins::Pin pin;
    std::atomic<bool> hold{false};
    std::atomic<bool> stall{false};  // the second piece never comes
    static constexpr std::size_t kPieces = 8;

    Served() {
        const fs::path a = dir / "build.tar.xz";
        test::write_archive(a, test::ArchiveKind::TarXz,
                            {{"build/bin/ffmpeg", kFfmpeg}, {"build/bin/ffprobe", kFfprobe},
                             {"build/filler", std::string(200'000, 'x')}});
        body = test::read_bytes(a);
        server.route("GET", "/build.tar.xz", [this](const test::HttpRequest&) {
            test::HttpResponse r;
            r.content_length = body.size();
            const std::size_t piece = body.size() / kPieces + 1;
            r.pieces = [this, piece](std::size_t i) -> std::optional<std::string> {
                if (i * piece >= body.size()) return std::nullopt;
                if ((i + 1) * piece >= body.size()) (void)test::wait_until([this] { return !hold.load(); });
                return body.substr(i * piece, piece);
            };
            if (stall) r.pauses = {0ms, 600s};
            return r;
        });
        pin = pins::Pin{{pins::Archive{server.url("/build.tar.xz"), sha256_hex(body),
                                       {{"build/bin/ffmpeg", pins::Tool::Ffmpeg}, {"build/bin/ffprobe", pins::Tool::Ffprobe}},
                                       body.size(), pins::Format::TarXz}},
                        {pins::Arch::X64, pins::Os::Linux}};
    }
    // A setup that downloads this build into dir/data/ffmpeg.
    void feed(FfmpegSetup& s) {
        s.source.pin = [p = pin] { return p; };
        s.source.config.redirect_hosts = {"127.0.0.1"};
        s.source.data_folder = [d = dir / "data"] { return std::optional<fs::path>(d); };
    }
};

// A setup whose first search found nothing, with no failure text: the automatic download's turn.
void nothing_found(FfmpegSetup& s, const fs::path& empty) {
    fs::create_directories(empty);
    s.spawn_search(folders({empty}), std::nullopt, std::nullopt, {});
}

}  // namespace

// The first search over PATH (configured folder none, the data folder empty) finds the
// stand-ins, and a hanging ffmpeg in an earlier PATH folder only delays it by the deadline.
TEST(FfmpegSetupSearch, FindsTheToolsOnPathPastAHangingOne) {
    test::TempDir dir;
    const fs::path hang = tools_in(dir / "hang", true), good = tools_in(dir / "good");
    struct Case {
        const char* what;
        std::string path;
    };
    for (const Case& c : {Case{"found", good.string()}, Case{"hanging first", hang.string() + ":" + good.string()}}) {
        SCOPED_TRACE(c.what);
        test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
        test::EnvVar path("PATH", c.path);
        FfmpegSetup s;
        s.spawn_search(Candidates::from_system(std::nullopt), std::nullopt, std::nullopt, {});
        ASSERT_TRUE(s.search);
        EXPECT_TRUE(std::holds_alternative<NotYetKnown>(s.tools));
        ASSERT_TRUE(poll_until(s, [&] { return !std::holds_alternative<NotYetKnown>(s.tools); }));
        ASSERT_TRUE(found(s));
        EXPECT_EQ(std::get<Found>(s.tools).tools.ffmpeg, good / "ffmpeg");
        EXPECT_EQ(std::get<Found>(s.tools).tools.version, "9.1-test");
        EXPECT_FALSE(s.found_folder) << "no folder was chosen";
        EXPECT_FALSE(s.failure);
    }
}

// Searches answer in the order they started, one a frame, even when a later one is done
// first; a later search that finds nothing keeps found tools and only shows its failure.
TEST(FfmpegSetupSearch, AnswersInStartOrderOneAFrame) {
    test::TempDir dir;
    const fs::path hang = tools_in(dir / "hang", true), good = tools_in(dir / "good");
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    FfmpegSetup s;
    s.spawn_search(folders({hang}), std::nullopt, std::string("first"), {});
    s.spawn_search(folders({good}), good, std::string("second"), {});
    s.spawn_search(folders({empty}), empty, std::string("third"), {});
    ASSERT_EQ(s.queued.size(), 2u);

    // The first answers after the hanging -version was given up.
    ASSERT_TRUE(poll_until(s, [&] { return !std::holds_alternative<NotYetKnown>(s.tools); }));
    EXPECT_TRUE(missing(s));
    EXPECT_EQ(s.failure, "first");
    EXPECT_TRUE(s.no_auto_download) << "a search with a failure text rules the download out";
    ASSERT_TRUE(s.search) << "the next search is awaited";
    EXPECT_EQ(s.queued.size(), 1u);

    ASSERT_TRUE(poll_until(s, [&] { return found(s); }));
    EXPECT_EQ(s.found_folder, good) << "the chosen folder that holds the tools";
    EXPECT_FALSE(s.failure);

    ASSERT_TRUE(poll_until(s, [&] { return !s.search; }));
    EXPECT_TRUE(found(s)) << "found stays found";
    EXPECT_EQ(s.failure, "third");
}

// A chosen folder without tools: its failure text, and no automatic download even though a
// build is pinned.
TEST(FfmpegSetupSearch, ChosenFolderWithoutToolsRulesOutTheDownload) {
    Served served;
    FfmpegSetup s;
    served.feed(s);
    const fs::path empty = served.dir / "chosen";
    fs::create_directories(empty);
    s.spawn_search(only(empty), empty, i18n::Text::of("FfmpegSetup.NotInFolder"), {});
    ASSERT_TRUE(poll_until(s, [&] { return !s.search; }));
    EXPECT_TRUE(missing(s));
    EXPECT_EQ(s.failure, i18n::Text::of("FfmpegSetup.NotInFolder"));
    for (int i = 0; i < 5; ++i) s.poll({});
    EXPECT_FALSE(s.download);
    EXPECT_EQ(served.server.request_count(), 0u);
}

// Nothing found: the pinned build downloads by itself, once, its fraction rising; the
// installed folder is searched and its tools are taken.
TEST(FfmpegSetupDownload, AutomaticDownloadInstallsAndIsFound) {
    auto& logs = test::fresh_log_capture();
    Served served;
    served.hold = true;
    FfmpegSetup s;
    served.feed(s);
    nothing_found(s, served.dir / "empty");
    ASSERT_TRUE(poll_until(s, [&] { return s.download.has_value(); }));
    EXPECT_TRUE(missing(s));
    EXPECT_TRUE(s.no_auto_download);
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget, "ffmpeg was not found: its pinned build downloads by itself"));

    std::vector<double> seen;
    ASSERT_TRUE(poll_until(s, [&] {
        seen.push_back(s.fraction());
        return seen.back() > 0;
    })) << "bytes arrived while the last piece is held back";
    served.hold = false;
    ASSERT_TRUE(poll_until(s, [&] {
        if (s.download) seen.push_back(s.fraction());
        return found(s);
    }));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "at " << i;
    EXPECT_LT(seen.front(), 1.0);
    const fs::path installed = served.dir / "data" / "ffmpeg";
    EXPECT_EQ(std::get<Found>(s.tools).tools.ffmpeg, installed / "ffmpeg");
    EXPECT_FALSE(s.download);
    EXPECT_FALSE(s.failure);
    EXPECT_FALSE(s.found_folder) << "the installed folder is not a chosen one";
    EXPECT_EQ(served.server.count("/build.tar.xz"), 1u);
}

// Cancel ends the download; it never starts by itself again in this run, and the server sees
// the client go.
TEST(FfmpegSetupDownload, CancelStopsItForTheRun) {
    auto& logs = test::fresh_log_capture();
    Served served;
    served.stall = true;
    FfmpegSetup s;
    served.feed(s);
    nothing_found(s, served.dir / "empty");
    ASSERT_TRUE(poll_until(s, [&] { return s.download.has_value(); }));
    ASSERT_TRUE(test::wait_until([&] { return served.server.count("/build.tar.xz") == 1; }));
    s.cancel_download();
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget, "the ffmpeg download was cancelled"));
    EXPECT_TRUE(served.server.wait_streams_broken(1, 30s));
    for (int i = 0; i < 5; ++i) s.poll({});
    EXPECT_FALSE(s.download);
    EXPECT_TRUE(s.no_auto_download);
    EXPECT_FALSE(s.failure) << "a cancel is no failure";
    EXPECT_EQ(served.server.count("/build.tar.xz"), 1u);
    EXPECT_EQ(s.fraction(), 0);
}

// A search that finds the tools while the download runs cancels the download.
TEST(FfmpegSetupDownload, ToolsFoundDuringTheDownloadCancelIt) {
    auto& logs = test::fresh_log_capture();
    Served served;
    served.stall = true;
    FfmpegSetup s;
    served.feed(s);
    nothing_found(s, served.dir / "empty");
    ASSERT_TRUE(poll_until(s, [&] { return s.download.has_value(); }));
    ASSERT_TRUE(test::wait_until([&] { return served.server.count("/build.tar.xz") == 1; }));
    const fs::path good = tools_in(served.dir / "good");
    s.spawn_search(only(good), good, i18n::Text::of("FfmpegSetup.NotInFolder"), {});
    ASSERT_TRUE(poll_until(s, [&] { return found(s); }));
    EXPECT_FALSE(s.download);
    EXPECT_EQ(s.found_folder, good);
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget, "ffmpeg was found: the running download is cancelled"));
    EXPECT_TRUE(served.server.wait_streams_broken(1, 30s)) << "the transfer was abandoned";
}

// What keeps the download from starting or ending well, and what the panel then says.
TEST(FfmpegSetupDownload, FailuresAndTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(Served&, FfmpegSetup&)> change;
        const char* failure;
        const char* log;
        log::Level level;
    };
    const Case cases[] = {
        {"digest mismatch",
         [](Served& sv, FfmpegSetup& s) {
             pins::Pin p = sv.pin;
             p.archives[0].sha256 = std::string(64, 'a');
             s.source.pin = [p] { return p; };
         },
         "FfmpegSetup.DownloadFailed", "ffmpeg could not be downloaded (", log::Level::Warn},
        {"no usable pin",
         [](Served& sv, FfmpegSetup& s) {
             pins::Pin p = sv.pin;
             p.archives[0].sha256 = std::string(pins::kUnpinnedDigest);
             s.source.pin = [p] { return p; };
         },
         "FfmpegSetup.NoBuild", "ffmpeg cannot be downloaded (", log::Level::Warn},
        {"no data folder", [](Served&, FfmpegSetup& s) { s.source.data_folder = [] { return std::optional<fs::path>(); }; },
         "FfmpegSetup.DownloadFailed", "ffmpeg cannot be downloaded: the system names no data folder", log::Level::Warn},
        {"archive without the tools",
         [](Served& sv, FfmpegSetup& s) {
             pins::Pin p = sv.pin;
             p.archives[0].entries = {{"elsewhere/ffmpeg", pins::Tool::Ffmpeg}, {"elsewhere/ffprobe", pins::Tool::Ffprobe}};
             s.source.pin = [p] { return p; };
         },
         "FfmpegSetup.DownloadFailed", "ffmpeg could not be downloaded (", log::Level::Warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& logs = test::fresh_log_capture();
        Served served;
        FfmpegSetup s;
        served.feed(s);
        c.change(served, s);
        s.start_download({});
        ASSERT_TRUE(poll_until(s, [&] { return !s.download; }));
        EXPECT_EQ(s.failure, i18n::Text::of(c.failure));
        EXPECT_TRUE(logs.has_prefix(c.level, c.log)) << c.log;
        EXPECT_TRUE(std::holds_alternative<NotYetKnown>(s.tools)) << "no search ran";
    }
}

// Without a usable pin nothing downloads by itself, and a search in progress holds off the button.
TEST(FfmpegSetupDownload, NoPinNoAutomaticDownloadAndNoStartDuringASearch) {
    auto& logs = test::fresh_log_capture();
    test::TempDir dir;
    FfmpegSetup s;
    s.source.pin = [] { return pins::Pin{{}, {pins::Arch::X64, pins::Os::Linux}}; };
    nothing_found(s, dir / "empty");
    s.start_download({});
    EXPECT_FALSE(s.download) << "a search runs";
    EXPECT_FALSE(s.failure);
    ASSERT_TRUE(poll_until(s, [&] { return missing(s); }));
    for (int i = 0; i < 3; ++i) s.poll({});
    EXPECT_FALSE(s.download);
    EXPECT_TRUE(s.no_auto_download);
    EXPECT_FALSE(s.failure) << "nothing was asked of the user's side";
    EXPECT_FALSE(logs.has(log::Level::Info, kTarget, "ffmpeg was not found: its pinned build downloads by itself"));
}

// The progress cell holds what the task wrote: values that are no fraction count as nothing
// done, and the rest is kept within 0..1.
TEST(FfmpegSetupDownload, FractionOfAnyCellContents) {
    FfmpegSetup s;
    s.download.emplace(make_channel<DownloadAnswer>().receiver, std::stop_source{});
    const std::pair<double, double> cases[] = {
        {0.25, 0.25},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {-3, 0},
        {7.5, 1},
        {1, 1},
    };
    for (auto [stored, shown] : cases) {
        s.download->progress->store(std::bit_cast<std::uint64_t>(stored));
        EXPECT_EQ(s.fraction(), shown) << stored;
    }
    // A task gone without an answer.
    s.poll({});
    EXPECT_FALSE(s.download);
}

}  // namespace cw::app::ui::ffmpeg_setup
