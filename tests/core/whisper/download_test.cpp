/*
 * Takes model downloads from the request to the installed file, against a local HTTP server.
 * serve() builds a body, routes it and returns a Served whose row() describes it; download_with
 * then fetches that row into a temporary folder. The before_piece hook runs on the server's side
 * of the transfer, which lets a test hold it at a known piece while a second asker joins or the
 * first one is dropped. The tests for slots and orphans call those functions directly, without a
 * server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/checked_download.h"
#include "core/runtime.h"
#include "core/whisper/download.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha(const std::string& s) {
    checked_download::Sha256 h;
    h.update(s);
    return h.finish();
}

// A model of `pieces` pieces of 1,000 bytes served from the test server; `before_piece`
// runs before each piece is written (a test holds the transfer there).
struct Served {
    std::string body;
    std::string digest;
    std::string url;
    models::Model row() const { return {"test", "ggml-test.bin", url, digest, body.size()}; }
};

// An empty digest means the true one of the body; a given digest makes a row whose bytes will not
// match it.
Served serve(test::HttpServer& server, std::size_t pieces, std::chrono::milliseconds pause = 0ms,
             std::string digest = {}, std::function<void(std::size_t)> before_piece = {}) {
    Served s{std::string(pieces * 1000, 'm'), {}, server.url("/ggml-test.bin")};
    // 1,000 is not a multiple of 26, so neighbouring pieces differ: piece 0 starts with 'a' and
    // piece 1 with 'm'. Pieces swapped or written twice would therefore change the digest.
    for (std::size_t i = 0; i < s.body.size(); ++i) s.body[i] = static_cast<char>('a' + i % 26);
    s.digest = digest.empty() ? sha(s.body) : digest;
    // The handler gets its own copy of the body, since it runs after serve() has returned.
    std::string body = s.body;
    server.route("GET", "/ggml-test.bin", [body, pause, before_piece](const test::HttpRequest&) {
        test::HttpResponse r;
        r.pieces = [body, before_piece](std::size_t i) -> std::optional<std::string> {
            // Ends the body: with three pieces, index 3 gives 3000 >= 3000.
            if (i * 1000 >= body.size()) return std::nullopt;
            if (before_piece) before_piece(i);
            return body.substr(i * 1000, 1000);
        };
        r.pause = pause;
        r.content_length = body.size();
        return r;
    });
    return s;
}

net::HttpClient client() {
    return net::HttpClient::with_redirect_policy({1 << 24, 5s, 30s}, std::nullopt).value();
}

// Sorted because a directory is listed in no fixed order. Names starting with a dot are included,
// so a partial file left behind shows up. The folder has to exist, or the iterator throws.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Collects what a download reports. The lock is there because reports can come from a task while
// the test thread reads. The function from fn() points back to this object, which must outlive the
// transfer.
struct Fractions {
    std::mutex mu;
    std::vector<double> seen;
    FractionFn fn() {
        return [this](double f) { std::lock_guard lk(mu); seen.push_back(f); };
    }
};

TEST(WhisperDownload, InstallsAVerifiedModelWithRisingProgress) {
    test::HttpServer server;
    Served s = serve(server, 5);
    test::TempDir dir;
    // This folder does not exist yet; the download creates it.
    fs::path folder = dir / "models";
    Fractions f;
    auto r = download_with(client(), s.row(), folder, f.fn());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, folder / "ggml-test.bin");
    EXPECT_EQ(names(folder), (std::vector<std::string>{"ggml-test.bin", "ggml-test.bin.verified"}));
    EXPECT_TRUE(models::status_of(s.row(), folder).installed());
    ASSERT_FALSE(f.seen.empty());
    EXPECT_TRUE(std::is_sorted(f.seen.begin(), f.seen.end()));
    EXPECT_EQ(f.seen.back(), 1.0);
}

TEST(WhisperDownload, FailuresLeaveNoFile) {
    test::HttpServer server;
    // The digest has the right form but the wrong value, so the file is fetched and refused only
    // once its bytes have been hashed.
    Served wrong = serve(server, 3, 0ms, std::string(64, 'a'));
    test::TempDir dir;
    auto r = download_with(client(), wrong.row(), dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Whisper model download: the file's SHA-256 is " + sha(wrong.body) + ", not the expected " +
                             std::string(64, 'a'));
    EXPECT_TRUE(names(dir.path()).empty());

    models::Model shorter = wrong.row();
    shorter.sha256 = wrong.digest;
    // The row now says 2,999 bytes for a body of 3,000. Its digest is wrong too, but the size is
    // what gets reported, so that check comes first.
    shorter.bytes -= 1;  // the server declares one byte more than the row
    r = download_with(client(), shorter, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Whisper model download: the file is larger than its expected 2999 bytes");
    EXPECT_TRUE(names(dir.path()).empty());

    models::Model bad = shorter;
    // As a path this name would lead out of the models folder; it is refused before a request is
    // made.
    bad.file = "ggml-../x.bin";
    r = download_with(client(), bad, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid Whisper model: \"ggml-../x.bin\"");

    // A row without its digest is never fetched.
    models::Model unknown = wrong.row();
    unknown.sha256 = "";
    r = download_with(client(), unknown, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid Whisper model: \"ggml-test.bin\"");
    // The wrong digest and the short size took one request each; the bad name and the empty digest
    // took none.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(WhisperDownload, ATableRowsAddressServedFromALoopbackMirrorInstalls) {
    // The tiny row's own path, at its fixed revision, on a local server; the digest and size
    // are those of the bytes served there.
    const models::Model& tiny = models::table()[0];
    const std::string_view host = "https://huggingface.co";
    ASSERT_TRUE(tiny.url.starts_with(host));
    const std::string path(tiny.url.substr(host.size()));
    // Pins the path including its revision, so a change of the table's address has to be made here
    // as well.
    ASSERT_EQ(path, "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.bin");

    test::HttpServer server;
    const std::string body(4321, 'w');
    server.route("GET", path, [body](const test::HttpRequest&) {
        test::HttpResponse r;
        r.body = body;
        return r;
    });
    const std::string url = server.url(path);
    models::Model row = tiny;
    row.url = url;
    const std::string digest = sha(body);
    row.sha256 = digest;
    row.bytes = body.size();

    test::TempDir dir;
    auto r = download_with(client(), row, dir.path(), {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir / "ggml-tiny.bin");
    EXPECT_TRUE(models::status_of(row, dir.path()).installed());
    // Both rows name the same file, so the different verdict can come only from the size and
    // digest each row expects.
    EXPECT_FALSE(models::status_of(tiny, dir.path()).installed()) << "the real row's size and digest are not these";
    EXPECT_EQ(server.count(path), 1u);
}

TEST(WhisperDownload, TwoAskersShareOneTransfer) {
    test::HttpServer server;
    Fractions fa, fb;
    // The transfer holds halfway until the second asker follows it (it is told the fraction).
    auto b_follows = [&fb] {
        std::lock_guard lk(fb.mu);
        return !fb.seen.empty();
    };
    Served s = serve(server, 20, 20ms, {}, [&](std::size_t i) {
        // Piece 10 of 20. Without this hold the transfer could finish before the second asker
        // arrives, who would then have nothing to share.
        if (i == 10) test::wait_until(b_follows);
    });
    test::TempDir dir;
    auto ca = client();
    auto a = runtime::spawn([&] { return download_with(ca, s.row(), dir.path(), fa.fn()); }).value();
    // The first asker's request must be on its way before the second asker starts, so it is clear
    // whose transfer is shared.
    ASSERT_TRUE(test::wait_until([&] { return server.count("/ggml-test.bin") > 0; }));
    EXPECT_TRUE(downloading(target_key(dir.path(), "ggml-test.bin"))) << "the window can tell a transfer runs";
    EXPECT_FALSE(downloading(target_key(dir.path(), "ggml-other.bin")));
    // The second folder spelling reaches the same destination.
    auto b = runtime::spawn([&] { return download_with(ca, s.row(), dir / "." / "", fb.fn()); }).value();
    // Both are waited for before the next assertion, because the tasks use this function's
    // variables by reference.
    auto ra = a.wait(), rb = b.wait();
    EXPECT_FALSE(downloading(target_key(dir.path(), "ggml-test.bin"))) << "nobody downloads it any more";
    ASSERT_TRUE(ra.ok() && rb.ok());
    ASSERT_TRUE(*ra.value) << ra.value->error().message();
    ASSERT_TRUE(*rb.value) << rb.value->error().message();
    // One request for two successful results is the proof that the transfer was shared.
    EXPECT_EQ(server.count("/ggml-test.bin"), 1u);
    EXPECT_EQ(fb.seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fb.seen.begin(), fb.seen.end()));
}

TEST(WhisperDownload, CancelledTransferLeavesNothingAndTheNextAskerStartsAgain) {
    test::HttpServer server;
    std::atomic<bool> dropped{false};
    // The transfer holds halfway until the asker is dropped, so it never ends by itself first.
    Served s = serve(server, 50, 20ms, {}, [&](std::size_t i) {
        if (i == 25) test::wait_until([&] { return dropped.load(); });
    });
    test::TempDir dir;
    auto c = client();
    {
        auto a = runtime::spawn([&] { return download_with(c, s.row(), dir.path(), {}); }).value();
        // The part file comes before the request: dropped earlier, there would be no stream to break.
        ASSERT_TRUE(test::wait_until([&] { return !names(dir.path()).empty() && server.count("/ggml-test.bin") > 0; }));
    }  // dropped: its transfer stops
    // Set after the scope has ended, so the server goes on writing only once the asker is gone,
    // and then finds the stream broken.
    dropped = true;
    ASSERT_TRUE(server.wait_streams_broken(1, test::kPatience));
    // Polled, since the partial file may disappear a moment after the connection breaks.
    EXPECT_TRUE(test::wait_until([&] { return names(dir.path()).empty(); }));

    // Routes the same path again, with two pieces and no hold. A slot still marked as cancelled
    // would make this download fail.
    Served quick = serve(server, 2);
    auto r = download_with(c, quick.row(), dir.path(), {});
    ASSERT_TRUE(r) << r.error().message();
}

// Paths that differ just in extra separators or dots give the same slot. A follower is told the
// fraction reached when it joins, then the higher ones: after 0.5, a report of 0.4 is dropped.
// restart() lifts that limit, so the following 0.1 gets through.
TEST(WhisperDownload, SlotsAreSharedPerKeyAndFollowersSeeOnlyRisingFractions) {
    auto a = slot("/m/x/ggml-a.bin");
    EXPECT_EQ(slot("/m//x/./ggml-a.bin"), a);
    EXPECT_NE(slot("/m/x/ggml-b.bin"), a);
    Fractions early, late;
    auto f1 = Slot::follow(a, early.fn());
    a->report(0.25);
    a->report(0.5);
    auto f2 = Slot::follow(a, late.fn());  // joins at the fraction reached
    a->report(0.4);                        // a stale report changes nothing for them
    a->restart();
    a->report(0.1);
    EXPECT_EQ(early.seen, (std::vector<double>{0.25, 0.5, 0.1}));
    EXPECT_EQ(late.seen, (std::vector<double>{0.5, 0.1}));
    // Letting go of the handle ends the following: 0.2 reaches the late follower but no longer the
    // early one.
    f1.reset();
    a->report(0.2);
    EXPECT_EQ(early.seen.size(), 3u);
    EXPECT_EQ(late.seen.back(), 0.2);

    std::weak_ptr<Slot> gone = a;
    f2.reset();
    // With the last follower and this pointer gone the slot must expire; whatever finds slots by
    // path does not keep them alive. The next request for the path gets a new slot without an old
    // outcome.
    a.reset();
    EXPECT_TRUE(gone.expired());
    auto fresh = slot("/m/x/ggml-a.bin");
    std::lock_guard lk(fresh->outcome_mu);
    EXPECT_FALSE(fresh->outcome.has_value());
}

TEST(WhisperDownload, OrphansOfOtherProcessesAreRemovedButNotLinksOrOurOwn) {
    test::TempDir dir, outside;
    auto write = [](const fs::path& p) { std::ofstream(p) << "x"; };
    std::string pid = std::to_string(::getpid());
    // The number after "part-" is a process id. Process 1 is running on any Linux system, so the
    // file goes because it belongs to another process, not because that process has ended.
    write(dir / ".ggml-test.bin.part-1-5");
    write(dir / (".ggml-test.bin.part-" + pid + "-5"));
    write(dir / ".ggml-other.bin.part-1-5");
    write(outside / "target");
    fs::create_symlink(outside / "target", dir / ".ggml-test.bin.part-2-5");
    // The link and the directory also carry foreign process ids, so their kind alone is what keeps
    // them.
    fs::create_directory(dir / ".ggml-test.bin.part-3-5");
    auto& logs = test::fresh_log_capture();
    remove_orphans(dir.path(), "ggml-test.bin");
    std::vector<std::string> kept{".ggml-other.bin.part-1-5", ".ggml-test.bin.part-" + pid + "-5",
                                  ".ggml-test.bin.part-2-5", ".ggml-test.bin.part-3-5"};
    // Our own process id can sort before or after the fixed names.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(dir.path()), kept);
    EXPECT_TRUE(fs::exists(outside / "target"));
    EXPECT_EQ(logs.count("orphan partial file " + (dir / ".ggml-test.bin.part-1-5").string() + " removed"), 1u);
}

}  // namespace
}  // namespace cw::whisper
