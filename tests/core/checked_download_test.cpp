/*
 * Runs checked downloads against a local HTTP server and looks at three things afterwards: the
 * result or its error, the file at the destination, and the byte totals handed to the progress
 * callback. The fixture owns the client, the server, a temporary directory and the list the
 * callback fills, so a test registers a route and then fetches it with a size limit and an
 * expected SHA-256. The body helpers build pieces of known letters, which lets a partial file be
 * compared with the start of the full body. Two tests without the fixture cover the text helpers
 * and the blocking wrapper.
 */
#include "core/checked_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "core/runtime.h"
#include "support/http_server.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
namespace cd = cw::checked_download;
using cd::FetchError;
using cw::net::HttpClient;
using cw::test::HttpResponse;
using cw::test::HttpServer;
using Kind = FetchError::Kind;

constexpr auto kGuard = 30s;  // only against a hang
// Digest of a body with no bytes; the next constant is the digest of "abc". Where a test fails
// before the digest is compared, kAbcSha is just a well-formed placeholder.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds in memory what streamed() sends with the same arguments, so the two letter formulas must
// stay alike. body_of(3, 1000) is 1000 times 'a', then 'b', then 'c'; a lost or reordered piece
// therefore shows up in a comparison.
std::string body_of(std::size_t pieces, std::size_t size) {
    std::string b;
    for (std::size_t i = 0; i < pieces; ++i) b += std::string(size, char('a' + i % 26));
    return b;
}

// Either declares the full length up front or sends chunked with no length, so a size check can be
// tested both before and during the body. With n of 0 the generator never returns nullopt and the
// body has no end, which makes sense only with declare false, since the declared length would be
// 0.
HttpResponse streamed(std::size_t n, std::size_t size, std::chrono::milliseconds pause, bool declare) {
    HttpResponse r;
    r.pause = pause;
    r.chunked = !declare;
    if (declare) r.content_length = n * size;
    r.pieces = [n, size](std::size_t i) -> std::optional<std::string> {
        if (n && i >= n) return std::nullopt;
        return std::string(size, char('a' + i % 26));
    };
    return r;
}

class CheckedDownload : public ::testing::Test {
protected:
    // The first limit is the client's own cap on an answer, here 16,777,216 bytes, far above the
    // bodies served, so the size passed to fetch_checked is what decides.
    HttpClient client = HttpClient::with_redirect_policy({1 << 24, 10s, 60s}, std::nullopt).value();
    HttpServer server;
    cw::test::TempDir dir;
    std::vector<std::uint64_t> progress;
    // Receives running totals, not piece sizes. The list keeps growing over several fetches in one
    // test, so a test that checks it per fetch has to clear it.
    std::function<void(std::uint64_t)> on_progress = [this](std::uint64_t n) { progress.push_back(n); };

    static std::string sha_of(std::string_view bytes) {
        unsigned char md[32];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
        return cd::hex(std::string_view(reinterpret_cast<const char*>(md), n));
    }
};

TEST(CheckedDownloadText, ErrorTextsHexAndSystemMessages) {
    EXPECT_EQ(FetchError::from_net(cw::net::NetError::http_status(404)).message(), "download failed: HTTP status 404");
    EXPECT_EQ(FetchError::too_large(10).message(), "the file is larger than its expected 10 bytes");
    EXPECT_EQ(FetchError::digest("ABC", "def").message(), "the file's SHA-256 is def, not the expected ABC");
    EXPECT_EQ(FetchError::write("disk").message(), "the file could not be written: disk");
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty. The case also shows that 0x0f keeps its leading zero.
    EXPECT_EQ(cd::hex(std::string("\x00\x0f\xab", 3)), "000fab");
    EXPECT_EQ(cd::hex(""), "");
    EXPECT_EQ(cd::io_message(cw::IoError::from_errno(ENOENT)), "No such file or directory (os error 2)");
    EXPECT_EQ(cd::io_message(cw::IoError::general("failed to write whole buffer")), "failed to write whole buffer");
}

// Checked once on the plain test thread and once inside a runtime task. In the task the callable
// compares thread ids, so 8 means it ran on the caller's own thread and 0 would mean it had been
// handed to another.
TEST(CheckedDownloadText, BlockingRunsTheCallableWhereItIsCalled) {
    EXPECT_EQ(cd::blocking([] { return 7; }), 7);
    auto t = cw::runtime::spawn([] {
        auto here = std::this_thread::get_id();
        return cd::blocking([&] { return std::this_thread::get_id() == here ? 8 : 0; });
    });
    auto r = t->wait_for(kGuard);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, 8);
}

TEST_F(CheckedDownload, ExactSizeAndDigestSucceedInAnyLetterCase) {
    server.route("GET", "/abc", [](const auto&) { return HttpResponse::text("abc"); });
    ASSERT_TRUE(cd::fetch_checked(client, server.url("/abc"), dir / "f", 3, kAbcSha, on_progress));
    EXPECT_EQ(cw::test::read_bytes(dir / "f"), "abc");
    EXPECT_EQ(progress, std::vector<std::uint64_t>{3});
    std::string upper = kAbcSha;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(cd::fetch_checked(client, server.url("/abc"), dir / "f", 3, upper, on_progress));

    // A well-formed digest that does not match. The message repeats the expected text in the
    // letter case it was given, while the computed one is in lower case.
    auto bad = cd::fetch_checked(client, server.url("/abc"), dir / "f", 3, std::string(64, 'A'), on_progress);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::Digest);
    EXPECT_EQ(bad.error().message(),
              std::string("the file's SHA-256 is ") + kAbcSha + ", not the expected " + std::string(64, 'A'));
    EXPECT_EQ(cw::test::read_bytes(dir / "f"), "abc");  // left for the caller
}

TEST_F(CheckedDownload, OneByteOverTheExpectedSizeKeepsOnlyEarlierPieces) {
    constexpr std::size_t kPiece = 1000;
    // The body is 3000 bytes and the limit 2999, so the third piece crosses it. The file may hold
    // 0, 1000 or 2000 bytes, depending on whether the excess was known from the declared length or
    // met while reading; the checks below hold for all three.
    for (bool declare : {true, false}) {
        server.route("GET", "/big", [=](const auto&) { return streamed(3, kPiece, 20ms, declare); });
        std::string whole = body_of(3, kPiece);
        progress.clear();
        auto over = cd::fetch_checked(client, server.url("/big"), dir / "f", whole.size() - 1, "", on_progress);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind, Kind::TooLarge);
        EXPECT_EQ(over.error().message(), "the file is larger than its expected 2999 bytes");
        std::string kept = cw::test::read_bytes(dir / "f");
        EXPECT_LT(kept.size(), whole.size());
        EXPECT_EQ(kept, whole.substr(0, kept.size()));
        EXPECT_EQ(kept.size() % kPiece, 0u);  // whole pieces, the crossing one not written
        // No call at all is the right outcome when nothing was kept, hence 0 for an empty list.
        // Otherwise the last total must equal the bytes on disk, so the piece that was refused
        // must not have been reported.
        EXPECT_EQ(progress.empty() ? 0 : progress.back(), kept.size());
    }
}

// The expected size is an upper limit, not an exact one: 0 bytes against 10 is no size error, and
// the digest alone decides. With the matching digest the same short body succeeds.
TEST_F(CheckedDownload, EmptyBodyMakesNoProgressCall) {
    server.route("GET", "/empty", [](const auto&) { return HttpResponse::text(""); });
    auto r = cd::fetch_checked(client, server.url("/empty"), dir / "f", 10, kAbcSha, on_progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Digest);
    EXPECT_EQ(r.error().computed_sha256, kEmptySha);
    EXPECT_TRUE(cd::fetch_checked(client, server.url("/empty"), dir / "f", 10, kEmptySha, on_progress));
    EXPECT_TRUE(progress.empty());
}

TEST_F(CheckedDownload, ShortBodyFailsOnItsDigest) {
    std::string body = body_of(2, 500);
    std::string sha = sha_of(body);
    // Sends 700 of the 1000 bytes with a correct length for those 700, so the transfer itself ends
    // normally and the missing bytes can be noticed only through the digest. The handler borrows
    // body, which must outlive the fetch.
    server.route("GET", "/short", [&](const auto&) { return HttpResponse::text(body.substr(0, 700)); });
    auto r = cd::fetch_checked(client, server.url("/short"), dir / "f", body.size(), sha, on_progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Digest);
}

// No route is registered, so the server answers 404. The destination exists with 0 bytes because
// it is created before the answer is known; a caller has to expect that leftover file.
TEST_F(CheckedDownload, StatusFailureLeavesAnEmptyFile) {
    auto r = cd::fetch_checked(client, server.url("/missing"), dir / "f", 10, kAbcSha, on_progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Net);
    EXPECT_EQ(r.error().message(), "download failed: HTTP status 404");
    EXPECT_TRUE(std::filesystem::exists(dir / "f"));
    EXPECT_EQ(std::filesystem::file_size(dir / "f"), 0u);
}

TEST_F(CheckedDownload, TheClientsCapStillApplies) {
    // Both bodies are 200 bytes, over this client's cap of 100 but under the 1000 passed as
    // expected size. The failure must therefore come from the client and be reported as Net, not
    // TooLarge. The chunked route sends 4 pieces of 50, so up to two may reach the file.
    auto small = HttpClient::with_redirect_policy({100, 10s, 60s}, std::nullopt).value();
    server.route("GET", "/declared", [](const auto&) { return HttpResponse::text(std::string(200, 'a')); });
    server.route("GET", "/undeclared", [](const auto&) { return streamed(4, 50, 5ms, false); });
    for (const char* path : {"/declared", "/undeclared"}) {
        auto r = cd::fetch_checked(small, server.url(path), dir / "f", 1000, kAbcSha, on_progress);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind, Kind::Net);
        EXPECT_EQ(r.error().message(), "download failed: the answer is larger than 100 bytes");
        EXPECT_LE(std::filesystem::file_size(dir / "f"), 100u);
    }
}

TEST_F(CheckedDownload, LocalFileFailures) {
    server.route("GET", "/abc", [](const auto&) { return HttpResponse::text("abc"); });
    // The parent directory is missing, so opening the destination fails. The request count below
    // proves that the file is opened before the server is contacted.
    auto no_dir = cd::fetch_checked(client, server.url("/abc"), dir / "no" / "f", 3, kAbcSha, on_progress);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().kind, Kind::Write);
    EXPECT_EQ(no_dir.error().message(), "the file could not be written: No such file or directory (os error 2)");
    EXPECT_EQ(server.request_count(), 0u);  // nothing was asked

    // A device that refuses every write.
    auto full = cd::fetch_checked(client, server.url("/abc"), "/dev/full", 3, kAbcSha, on_progress);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "the file could not be written: No space left on device (os error 28)");
    // Opening /dev/full works and writing to it fails, so an empty list shows that progress is
    // reported after a successful write, not on receipt.
    EXPECT_TRUE(progress.empty());
}

TEST_F(CheckedDownload, CancellingBetweenPiecesKeepsWhatWasWritten) {
    constexpr std::size_t kPiece = 100;
    server.route("GET", "/slow", [](const auto&) { return streamed(0, kPiece, 50ms, false); });
    // The promises are shared with the task, because the task can still be running when this
    // function returns early on a failed assertion.
    auto first = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    auto first_f = first->get_future();
    auto ended_f = ended->get_future();
    auto dest = dir / "partial";
    bool got_value = false;
    {
        // The handle lives in this inner block, and leaving the block is what cancels the fetch.
        // The body is endless, and at 100 bytes every 50 ms the limit of 1,048,576 would take over
        // 500 seconds, so neither can end the fetch within the guard time.
        auto task = cw::runtime::spawn([this, dest, first, ended, url = server.url("/slow")] {
            bool told = false;
            auto r = cd::fetch_checked(client, url, dest, 1 << 20, kAbcSha, [&](std::uint64_t) {
                // The callback runs again for later pieces, and setting a promise twice throws, so
                // the flag lets the first call through alone.
                if (!told) first->set_value();
                told = true;
            });
            // Set after the fetch has returned, so once the test sees it the file no longer grows
            // and its size can be checked.
            ended->set_value();
            return r.has_value();
        });
        ASSERT_TRUE(task);
        ASSERT_EQ(first_f.wait_for(kGuard), std::future_status::ready);
        // Polled while the handle is still alive, to show that the fetch had not finished by
        // itself before it was cancelled.
        got_value = task->poll().ok();
    }
    ASSERT_EQ(ended_f.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(got_value);
    auto size = std::filesystem::file_size(dest);
    EXPECT_GE(size, kPiece);
    EXPECT_EQ(size % kPiece, 0u);
}

TEST_F(CheckedDownload, NewFileModeFollowsTheUmask) {
    server.route("GET", "/abc", [](const auto&) { return HttpResponse::text("abc"); });
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test. A mode is applied only when a file is created, hence the fresh name
    // "m". 0666 without the 022 bits gives 0644.
    mode_t old = ::umask(022);
    auto r = cd::fetch_checked(client, server.url("/abc"), dir / "m", 3, kAbcSha, on_progress);
    ::umask(old);
    ASSERT_TRUE(r);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
