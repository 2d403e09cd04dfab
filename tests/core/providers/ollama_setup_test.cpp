/*
 * Runs the whole installation against a local HTTP server, with real shell scripts in place of the
 * published one. An install fetches the list of sums, downloads into a private folder under base,
 * compares the digest, runs the script and removes the folder; the tests break that chain at one
 * point each and check what was asked, shown, logged and left behind. Progress arrives through
 * on_progress into steps, and a control from inst.watch() cancels or tells when the last Installer
 * is gone. A few tests cover only texts, address rules and built-in limits.
 */
#include "core/providers/ollama_setup.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/checked_download.h"
#include "core/net/failure.h"
#include "core/runtime.h"
#include "support/children.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/ollama_stand_in.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

namespace os = cw::providers::ollama_setup;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cw::test::HttpRequest;
using cw::test::HttpResponse;
using cw::test::HttpServer;
using Kind = os::InstallError::Kind;
using Step = os::InstallStep;

constexpr const char* kTarget = "clipwright_core::providers::ollama_setup";

// The digest is worked out from the bytes given, so a test that changes script must also rebuild
// lists, or the install ends in a mismatch.
std::string sha_of(std::string_view bytes) {
    cw::checked_download::Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::string list_for(const std::string& sum, const char* name = "install.sh") {
    // Another file's line comes first, so taking the first sum in the list would fail; the name
    // has to be matched.
    return std::string(64, 'f') + "  ollama-linux-amd64.tgz\n" + sum + "  " + name + "\n";
}

class OllamaInstall : public ::testing::Test {
protected:
    HttpServer server;
    // Installer folders go under base and the scripts write under work, so base can be expected to
    // be empty after every outcome.
    cw::test::TempDir base, work;
    fs::path marker = work / "ran";
    // One progress line ends in a carriage return and the other in a newline, as both must be
    // recognised. The short sleeps let the percentages arrive apart, and the last command records
    // the script's own path, which proves that it ran and from where.
    std::string script = "printf 'step 10%%\\r'; sleep 0.1; printf 'step 60%%\\n'; sleep 0.1; echo \"$0\" > '" +
                         (work / "ran").string() + "'\n";
    std::vector<std::string> lists;  // the answers of the sum list, one per request (the last repeats)
    os::Installer inst = os::Installer::with_platform(os::kInstallScript, base.path());
    // Guards steps, which the progress callback fills, and the server handler's reading of lists.
    std::mutex mu;
    std::vector<Step> steps;
    os::ProgressFn on_progress = [this](const Step& s) {
        std::lock_guard lk(mu);
        steps.push_back(s);
    };

    void SetUp() override {
        // The body is read from script at each request, so a test can assign a new script after
        // SetUp without setting the route again.
        server.route("GET", "/install.sh", [this](const HttpRequest&) { return HttpResponse::text(script); });
        server.route("GET", "/sha256sum.txt", [this](const HttpRequest&) {
            std::lock_guard lk(mu);
            // The count must already include the request being answered, or the index would wrap
            // below zero. With two lists, requests 1, 2 and 3 get entries 0, 1 and 1. It counts
            // requests to the server, not those of one install.
            std::size_t n = server.count("/sha256sum.txt");
            return HttpResponse::text(lists.empty() ? "" : lists[std::min(n, lists.size()) - 1]);
        });
        lists = {list_for(sha_of(script))};
        inst.script_url = server.url("/install.sh");
        inst.setup_url = server.url("/OllamaSetup.exe");
        inst.sums_url = server.url("/sha256sum.txt");
    }

    cw::Result<void, os::InstallError> install(std::optional<os::Confirmation> c = os::Confirmation{}) {
        // The client is made anew for each install, so that it takes up whatever limits inst has
        // by then. Passing nullopt as the confirmation stands for a user who has not agreed.
        auto client = os::download_client(inst);
        EXPECT_TRUE(client);
        return os::install(inst, c, client.value(), on_progress);
    }

    std::vector<std::string> left_in_base() { return cw::test::entry_names(base.path()); }
};

TEST(OllamaInstallText, ErrorTexts) {
    using E = os::InstallError;
    // The order of the arguments matters where two values look alike: no_space takes the bytes
    // needed and then the bytes free, mismatch the digest found and then the published one.
    // too_large takes the limit, not the size of the file.
    const std::vector<std::pair<E, std::string>> cases = {
        {E::of(Kind::NotConfirmed), "the installation was not confirmed"},
        {E::of(Kind::Download, "HTTP status 404"), "the download failed: HTTP status 404"},
        {E::too_large(4'194'304), "the file is larger than 4194304 bytes"},
        {E::no_space(2000, 1000), "the file takes 2000 bytes, the disk has 1000 free"},
        {E::of(Kind::SumUnreadable, "why"), "the published checksum could not be read: why"},
        {E::mismatch("aa", "bb"), "the file's SHA-256 is aa, not the published bb"},
        {E::of(Kind::SignatureForeign), "the installer's signature is not Ollama's"},
        {E::of(Kind::SignatureUnchecked), "the installer's signature could not be checked"},
        {E::of(Kind::Cancelled), "the installation was cancelled"},
        {E::of(Kind::Write, "disk"), "the file could not be written: disk"},
        {E::of(Kind::NeedsAdmin), "the installation needs administrator rights"},
        {E::of(Kind::InstallerFailed, "x"), "the installer failed: x"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(OllamaInstallText, WriteFailureTellsAFullDiskFromOtherErrors) {
    auto full = cw::IoError::from_errno(ENOSPC);
    // The third and fourth arguments are added before the comparison with the total: 3000 + 500 =
    // 3500 falls short of 4000, so the disk is reported as too small with 3500 free. A used-up
    // quota (EDQUOT) is treated in the same way.
    EXPECT_EQ(os::write_failure(full, 4000, 3000, 500), os::InstallError::no_space(4000, 3500));
    EXPECT_EQ(os::write_failure(cw::IoError::from_errno(EDQUOT), 4000, 3000, 500), os::InstallError::no_space(4000, 3500));
    // Here 3000 + 2000 = 5000 would hold the 4000 bytes, so the message about room would be untrue
    // and the plain write error is kept. An unknown amount of free space gives the same result.
    EXPECT_EQ(os::write_failure(full, 4000, 3000, 2000).kind, Kind::Write);
    EXPECT_EQ(os::write_failure(full, 4000, 3000, std::nullopt).kind, Kind::Write);
    // With wrapping arithmetic the sum would be 2999, below the total, and would wrongly give
    // no_space.
    EXPECT_EQ(os::write_failure(full, UINT64_MAX, 3000, UINT64_MAX).kind, Kind::Write);  // saturates, no wrap
    // Even with nothing free, an error other than a full disk or quota keeps its own text.
    auto io = os::write_failure(cw::IoError::from_errno(EIO), 4000, 0, 0);
    EXPECT_EQ(io, os::InstallError::of(Kind::Write, "Input/output error (os error 5)"));
}

TEST(OllamaInstallText, LoopbackMeansAnAddressNotAName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8080/install.sh", true}, {"http://127.200.1.9/", true},
        {"http://[::1]:11434/", true},             {"http://localhost/", false},
        {"http://LOCALHOST/", false},              {"http://128.0.0.1/", false},
        {"https://ollama.com/install.sh", false},  {"http://[::2]/", false},
        {"not an address", false},                 {"file:///tmp/x", false},
    };
    for (const auto& [addr, loop] : cases) EXPECT_EQ(os::is_loopback(addr), loop) << addr;
}

TEST(OllamaInstallText, BuiltInSettings) {
    auto sys = os::Installer::for_system();
    EXPECT_EQ(sys.kind, os::kInstallScript);
    // This is 4 × 1024 × 1024 bytes; the setup program below gets 1,024 times as much, 2 to the
    // power of 32, which no longer fits into 32 bits.
    EXPECT_EQ(sys.max_size, 4'194'304u);
    EXPECT_EQ(sys.script_url, "https://ollama.com/install.sh");
    EXPECT_EQ(sys.setup_url, "https://ollama.com/download/OllamaSetup.exe");
    EXPECT_EQ(sys.sums_url, "https://github.com/ollama/ollama/releases/latest/download/sha256sum.txt");
    EXPECT_EQ(sys.folder, std::nullopt);
    auto setup = os::Installer::with_platform(os::kSetupProgram, std::nullopt);
    EXPECT_EQ(setup.max_size, 4'294'967'296u);
    EXPECT_EQ(setup.sums_url, std::nullopt);
    auto client = os::download_client(sys);
    ASSERT_TRUE(client);
    // The client takes its size limit from the Installer, and its time limit follows the kind: two
    // minutes for the script, four hours for the setup program.
    EXPECT_EQ(client.value().limits().max_bytes, 4'194'304u);
    EXPECT_EQ(client.value().limits().total_timeout, 120s);
    EXPECT_EQ(os::download_client(setup).value().limits().total_timeout, 14'400s);
}

TEST_F(OllamaInstall, NotConfirmedTouchesNeitherNetworkNorDisk) {
    // The folder does not exist yet, so its absence afterwards shows that nothing was created
    // before the confirmation was looked at.
    inst.folder = base / "not-made";
    auto r = install(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the installation was not confirmed");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(base / "not-made"));
}

TEST_F(OllamaInstall, ChecksRunsAndRemovesItsFolder) {
    auto control = inst.watch();
    // The name fits the pattern of the installer's private folders, and its lock file is an
    // ordinary file that no process holds locked. That makes it a leftover which the next install
    // clears away.
    fs::path orphan = base / "clpw-ollama-00000000000000aa";
    fs::create_directory(orphan);
    cw::test::write_bytes(orphan / "lock", "locked");

    auto r = install();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(fs::exists(marker));
    // The script's echo ends the path with a newline, which is cut off here.
    fs::path ran = cw::test::read_bytes(marker).substr(0, cw::test::read_bytes(marker).size() - 1);
    EXPECT_EQ(ran.filename(), "ollama_install.sh");
    EXPECT_TRUE(os::is_private_name(ran.parent_path().filename().string()));
    EXPECT_EQ(ran.parent_path().parent_path(), base.path());
    EXPECT_TRUE(left_in_base().empty()) << "the orphan is purged and the own folder removed";

    std::size_t size = script.size();
    // Guards the indexing below, which would otherwise read past the end if the install reported
    // too few steps.
    ASSERT_GE(steps.size(), 5u);
    // Each network step is shown before its first byte comes: the list's fetch, then the download.
    EXPECT_EQ(steps[0], (Step{Step::Kind::FetchingSums, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(steps[1], (Step{Step::Kind::Downloading, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(steps[2], (Step{Step::Kind::Downloading, size, size, std::nullopt}));
    std::vector<Step> running(steps.begin() + 3, steps.end());
    // Comparing the whole rest of the vector also rules out repeated or extra steps: one Running
    // without a percentage when the script starts, then 10 and 60 from its two lines.
    EXPECT_EQ(running, (std::vector<Step>{{Step::Kind::Running, 0, std::nullopt, std::nullopt},
                                          {Step::Kind::Running, 0, std::nullopt, 10},
                                          {Step::Kind::Running, 0, std::nullopt, 60}}));
    EXPECT_EQ(control.state->load(), 2);
    EXPECT_FALSE(control.cancel()) << "a running installer cannot be cancelled";
    EXPECT_EQ(control.finished.try_recv().status, cw::RecvStatus::Empty) << "the Installer still lives";
    // Assigning over inst destroys the last Installer that holds the other end of the channel. The
    // end is therefore told by the disconnection and not by a message.
    inst = os::Installer::with_platform(os::kInstallScript, std::nullopt);
    EXPECT_EQ(control.finished.try_recv().status, cw::RecvStatus::Disconnected);
    cw::test::expect_no_children();
}

TEST_F(OllamaInstall, WrongDigestRunsNothingAndLeavesNoFolder) {
    auto& log = cw::test::fresh_log_capture();
    std::string published = std::string(64, 'a');
    lists = {list_for(published)};
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os::InstallError::mismatch(sha_of(script), published));
    // A mismatch makes the installer fetch the list once more, in case a release came out in
    // between. The single list is repeated, so the second answer gives the same wrong sum and the
    // mismatch stands.
    EXPECT_EQ(server.count("/sha256sum.txt"), 2u);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(left_in_base().empty());
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kTarget,
                        "ollama: the downloaded file is not the published one; it is deleted unrun"));
}

TEST_F(OllamaInstall, ANewReleaseDuringTheDownloadIsAccepted) {
    auto& log = cw::test::fresh_log_capture();
    // The first answer does not fit the download and the second does: the digest is compared with
    // 64 times 'a', the list is fetched again, and the new sum matches the file already
    // downloaded, which then runs.
    lists = {list_for(std::string(64, 'a')), list_for(sha_of(script))};
    auto r = install();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(log.has(cw::log::Level::Info, kTarget, "ollama: a new release came out during the download"));
}

TEST_F(OllamaInstall, AnUnreadableListStopsBeforeTheDownload) {
    lists = {list_for(std::string(64, 'a'), "other.sh")};
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os::InstallError::of(Kind::SumUnreadable, "the list gives no SHA-256 for install.sh"));
    // The list is read before the script is asked for, so an unusable list costs no download.
    EXPECT_EQ(server.count("/install.sh"), 0u);
    EXPECT_TRUE(left_in_base().empty());

    // A second fetch that fails after a mismatch is the result as well.
    lists = {list_for(std::string(64, 'a')), "garbage"};
    r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::SumUnreadable);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(left_in_base().empty());
}

TEST_F(OllamaInstall, WithoutAListOnlyALoopbackAddressGoesUnchecked) {
    inst.sums_url.reset();
    auto r = install();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(server.count("/sha256sum.txt"), 0u);

    // The server is the same, but its address is now a name, so is_loopback says no and a list is
    // required.
    inst.script_url = server.url("/install.sh", "localhost");
    r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os::InstallError::of(Kind::SumUnreadable, "no list of sums is named"));
    // The one request is from the first install; the refusal came before a second.
    EXPECT_EQ(server.count("/install.sh"), 1u);
}

TEST_F(OllamaInstall, OversizedDownloadsAreRefused) {
    lists = {""};
    inst.sums_url.reset();  // loopback: the size rules alone
    HttpResponse announced;
    // The answer announces 5,000,000 bytes but would send only 1,000, so the refusal has to rest
    // on the announced length.
    announced.content_length = 5'000'000;
    announced.pieces = [](std::size_t i) -> std::optional<std::string> {
        if (i >= 1) return std::nullopt;
        return std::string(1000, '#');
    };
    HttpResponse unannounced;
    unannounced.chunked = true;
    unannounced.pieces = [](std::size_t i) -> std::optional<std::string> {
        constexpr std::size_t piece = 65'536;
        // The body is one byte over the limit: pieces 0 to 63 bring 64 × 65,536 = 4,194,304 bytes,
        // piece 64 has a single byte, and at 65 the body ends. No length is announced, so only
        // counting finds this out.
        if (i * piece > 4'194'305) return std::nullopt;
        return std::string(std::min(piece, 4'194'305 - i * piece), '#');
    };
    for (const auto& answer : {announced, unannounced}) {
        steps.clear();
        server.route("GET", "/install.sh", [answer](const HttpRequest&) { return answer; });
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), os::InstallError::too_large(4'194'304));
        EXPECT_EQ(r.error().message(), "the file is larger than 4194304 bytes");
        EXPECT_TRUE(left_in_base().empty());
        EXPECT_FALSE(fs::exists(marker));
        // A piece that crosses the limit must be refused before it is reported, so that no
        // progress beyond the maximum is shown.
        for (const auto& s : steps) EXPECT_LE(s.received, 4'194'304u);
    }
}

TEST_F(OllamaInstall, RoomIsCheckedAgainstTheAnnouncedTotal) {
    std::atomic<int> asked{0};
    // The replaced query stands in for a nearly full disk. It is asked about the private folder
    // itself, so that folder's name has been settled by then.
    inst.free_space = [&](const fs::path& dir) -> std::optional<std::uint64_t> {
        EXPECT_TRUE(os::is_private_name(dir.filename().string()));
        ++asked;
        return 10;
    };
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os::InstallError::no_space(script.size(), 10));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(left_in_base().empty());

    // A chunked body has no announced total, so the 10 free bytes cannot be compared with anything
    // and the install goes through.
    HttpResponse chunked;
    chunked.chunked = true;
    chunked.pieces = [this](std::size_t i) -> std::optional<std::string> {
        if (i >= 1) return std::nullopt;
        return script;
    };
    server.route("GET", "/install.sh", [chunked](const HttpRequest&) { return chunked; });
    asked = 0;
    r = install();
    EXPECT_TRUE(r) << "without a total no room is judged before a write fails";
    // The room is asked for here too, once, although the answer decides nothing.
    EXPECT_EQ(asked.load(), 1);
}

TEST_F(OllamaInstall, DownloadErrorsKeepTheClientsText) {
    server.route("GET", "/install.sh", [](const HttpRequest&) { return HttpResponse::text("no", 404); });
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the download failed: HTTP status 404");
    // The redirection leads to another host and must end as an error instead of being followed.
    server.route("GET", "/install.sh", [](const HttpRequest&) { return HttpResponse::redirect(302, "http://evil.example/x"); });
    r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the download failed: redirection not followed (HTTP status 302)");
    EXPECT_TRUE(left_in_base().empty());
}

// A download the network failed keeps the request's failure, naming the address that failed,
// for the user's sentence; it runs nothing and leaves nothing, and it was shown as under way.
TEST_F(OllamaInstall, ADownloadTheNetworkFailedKeepsItsCauseAndRunsNothing) {
    cw::test::ClosedPort closed;
    auto cases = cw::test::network_failures(server, closed, "/install.sh", "#!/bin/sh\n");
    server.route("GET", "/gone.sh", [](const HttpRequest&) { return HttpResponse::text("gone", 404); });
    // A refusing HTTP status is added to the cases because it carries a cause as well, with the
    // address of the server that answered.
    cases.push_back({"status", server.url("/gone.sh"), "127.0.0.1:" + std::to_string(server.port()), "Net.Status"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        steps.clear();
        inst.script_url = c.url;
        // A loopback address goes without the list, so that the time-out is the download's alone.
        if (os::is_loopback(c.url)) inst.sums_url.reset();
        else inst.sums_url = server.url("/sha256sum.txt");
        const std::chrono::nanoseconds total = c.stalls ? std::chrono::nanoseconds(500ms) : 30s;
        // The client is built by hand because download_client would allow the stalling case two
        // minutes; here it gets 500 ms and the others 30 s.
        auto client = cw::net::HttpClient::with_redirect_policy({inst.max_size, 10s, total}, std::nullopt).value();
        auto r = os::install(inst, os::Confirmation{}, client, on_progress);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Download) << r.error().message();
        ASSERT_TRUE(r.error().cause);
        EXPECT_EQ(r.error().cause->address, c.address);
        EXPECT_EQ(cw::net::failure::text_of(*r.error().cause).key, c.key);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(left_in_base().empty());
        // The step is searched for and not indexed, since fetching the list puts another step
        // before it in the cases that use one.
        EXPECT_NE(std::find(steps.begin(), steps.end(), Step{Step::Kind::Downloading, 0, std::nullopt, std::nullopt}),
                  steps.end());
    }
}

TEST_F(OllamaInstall, CancelAskedBeforeTheStartRunsNothing) {
    auto control = inst.watch();
    // The request to cancel is made before install is called and has to be remembered until then.
    EXPECT_TRUE(control.cancel());
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(left_in_base().empty());
}

TEST_F(OllamaInstall, ScriptFailuresBecomeTheirKinds) {
    script = "echo '>>> ERROR: no space in /usr/local'; exit 1\n";
    lists = {list_for(sha_of(script))};
    auto r = install();
    ASSERT_FALSE(r);
    // The script's own error line is carried into the message without its leading ">>> ".
    EXPECT_EQ(r.error(), os::InstallError::of(Kind::InstallerFailed, "it exited with a failure: ERROR: no space in /usr/local"));
    EXPECT_TRUE(left_in_base().empty());

    // The script exits with the same status as before; what sudo wrote to stderr is what turns the
    // failure into NeedsAdmin.
    script = "echo 'sudo: a terminal is required to read the password; use -S' >&2; exit 1\n";
    lists = {list_for(sha_of(script))};
    r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NeedsAdmin);

    auto& log = cw::test::fresh_log_capture();
    // With no place where the program could be found, the failure must come back unchanged.
    os::Locations none;
    none.system = cw::paths::SystemKind::Windows;
    EXPECT_EQ(os::installed_all_the_same(r, none).error().kind, Kind::NeedsAdmin);
    cw::test::TempDir bin;
    auto stand_in = cw::test::write_stand_in_ollama(bin.path());
    os::Locations there;
    there.path_dirs = {bin.path()};
    // The same NeedsAdmin result becomes a success once the program is found in one of the
    // directories, since only the link is missing.
    EXPECT_TRUE(os::installed_all_the_same(r, there));
    EXPECT_TRUE(log.has(cw::log::Level::Info, kTarget,
                        "ollama: installed in " + stand_in.program.string() + ", without the rights to add its link"));
    // Finding the program excuses no other kind of failure: a cancelled install stays cancelled.
    auto other = cw::Result<void, os::InstallError>(cw::err(os::InstallError::of(Kind::Cancelled)));
    EXPECT_EQ(os::installed_all_the_same(other, there).error().kind, Kind::Cancelled);
}

TEST_F(OllamaInstall, SetupProgramIsRefusedUncheckedOnThisSystem) {
    auto& log = cw::test::fresh_log_capture();
    std::string exe = "MZ pretend";
    // The new Installer brings its built-in addresses, so the ones pointing to the test server
    // must be set again.
    inst = os::Installer::with_platform(os::kSetupProgram, base.path());
    inst.setup_url = server.url("/OllamaSetup.exe");
    inst.sums_url = server.url("/sha256sum.txt");
    // The published sum fits the file, so the install gets past the digest and fails at the
    // signature.
    lists = {list_for(sha_of(exe), "OllamaSetup.exe")};
    server.route("GET", "/OllamaSetup.exe", [exe](const HttpRequest&) { return HttpResponse::text(exe); });
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::SignatureUnchecked);
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kTarget,
                        "ollama: the installer's signature could not be checked; it is deleted unrun"));
    // Checking is the last step shown, so the file was never reported as running.
    EXPECT_EQ(steps.back(), (Step{Step::Kind::Checking, 0, std::nullopt, std::nullopt}));
    EXPECT_TRUE(left_in_base().empty());
}

TEST_F(OllamaInstall, DroppingTheTaskStopsTheRunningScriptAndRemovesTheFolder) {
    fs::path pids = work / "pids";
    // The script starts a child, writes both process ids and then waits, so that two processes are
    // alive when the task is dropped. The ids go into a temporary file that is renamed, so the
    // test cannot read a half-written list.
    script = "sleep 60 &\necho $! > '" + pids.string() + ".t'; echo $$ >> '" + pids.string() + ".t'; mv '" +
             pids.string() + ".t' '" + pids.string() + "'\nwait\n";
    lists = {list_for(sha_of(script))};
    auto control = inst.watch();
    auto client = os::download_client(inst).value();
    {
        // The task holds its own copy of the Installer. The channel disconnects only when that
        // copy and the fixture's are both gone, which is why inst is replaced further down.
        auto task = cw::runtime::spawn([copy = inst, client, cb = on_progress] {
            return os::install(copy, os::Confirmation{}, client, cb);
        });
        ASSERT_TRUE(task);
        ASSERT_TRUE(cw::test::wait_until([&] { return fs::exists(pids); }));  // renamed into place whole
    }
    std::vector<pid_t> ids;
    std::istringstream in(cw::test::read_bytes(pids));
    for (pid_t p; in >> p;) ids.push_back(p);
    ASSERT_EQ(ids.size(), 2u);
    inst = os::Installer::with_platform(os::kInstallScript, std::nullopt);  // drop the watcher
    auto gone = control.finished.recv_timeout(cw::test::kPatience);
    EXPECT_EQ(gone.status, cw::RecvStatus::Disconnected) << "folder and installer are gone";
    EXPECT_TRUE(left_in_base().empty());
    for (pid_t p : ids) {
        EXPECT_TRUE(cw::test::wait_until([&] {
            // An ended process either has no stat file, which reads as empty, or is a zombie that
            // its parent has not collected yet; the state letter follows the command name's
            // closing parenthesis. Both count as stopped.
            std::string stat = cw::test::read_bytes("/proc/" + std::to_string(p) + "/stat");
            return stat.empty() || stat.find(") Z") != std::string::npos;
        })) << p;
    }
}

TEST_F(OllamaInstall, DroppingTheTaskDuringTheDownloadLeavesNothing) {
    HttpResponse slow;
    slow.chunked = true;
    // With 100 pieces and a pause of 200 ms the download would take about 20 s, long enough to be
    // dropped in the middle.
    slow.pause = 200ms;
    slow.pieces = [](std::size_t i) -> std::optional<std::string> {
        if (i >= 100) return std::nullopt;
        return std::string(100, '#');
    };
    server.route("GET", "/install.sh", [slow](const HttpRequest&) { return slow; });
    auto control = inst.watch();
    auto client = os::download_client(inst).value();
    // The counter is shared because the callback lives in the task, beyond this function's own
    // variables.
    auto got = std::make_shared<std::atomic<int>>(0);
    {
        auto task = cw::runtime::spawn([copy = inst, client, got] {
            return os::install(copy, os::Confirmation{}, client, [got](const Step& s) {
                // The first Downloading step comes with 0 bytes before any data, so only later
                // ones count; the task is then dropped with part of the file received.
                if (s.kind == Step::Kind::Downloading && s.received > 0) ++*got;
            });
        });
        ASSERT_TRUE(task);
        ASSERT_TRUE(cw::test::wait_until([&] { return got->load() > 0; }));
    }
    inst = os::Installer::with_platform(os::kInstallScript, std::nullopt);
    // Waiting for the disconnection makes sure that the task has finished tidying up before base
    // is looked at.
    EXPECT_EQ(control.finished.recv_timeout(cw::test::kPatience).status, cw::RecvStatus::Disconnected);
    EXPECT_TRUE(left_in_base().empty());
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
