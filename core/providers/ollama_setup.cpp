#include "core/providers/ollama_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stop_token>

#include <fmt/format.h>

#include "core/chat/estimate.h"
#include "core/checked_download.h"
#include "core/log.h"
#include "core/providers/ollama_setup_sums.h"
#include "core/providers/ollama_setup_text.h"
#include "core/runtime.h"

namespace cw::providers::ollama_setup {
namespace {

using checked_download::io_message;
using Kind = InstallError::Kind;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

fs::path system_temp() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? fs::path(t) : fs::path("/tmp");
}

const char* file_name_of(std::uint8_t kind) { return kind == kSetupProgram ? "OllamaSetup.exe" : "install.sh"; }
const char* download_name_of(std::uint8_t kind) {
    return kind == kSetupProgram ? "OllamaSetup.exe" : "ollama_install.sh";
}

// Sets the run token on every way out.
struct TokenSetter {
    ffmpeg::run::CancelToken token;
    ~TokenSetter() { token.cancel(); }
};

std::optional<std::uint64_t> room(const Installer& inst, const fs::path& dir) {
    if (!inst.free_space) return std::nullopt;
    return checked_download::blocking([&] { return inst.free_space(dir); });
}

struct Download {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::optional<InstallError> failure;
    checked_download::Sha256 sha;
};

// Streams the installer into `file`; the sum is complete when it returns without error.
Result<void, InstallError> download(const Installer& inst, const net::HttpClient& client, const fs::path& dir,
                                    int file, Download& d, const ProgressFn& on_progress) {
    std::optional<net::NetError> head_error;
    net::client::Request req;
    req.method = "GET";
    req.url = inst.address();
    bool first = true;
    auto on_head = [&](const net::client::Head& h) {
        if (h.status >= 300 && h.status <= 399) head_error = net::NetError::redirect(h.status);
        else if (h.status < 200 || h.status > 299) head_error = net::NetError::http_status(h.status);
        if (head_error) {
            if (auto answered = net::client::parse_url(h.url)) head_error->address = net::client::address_of(*answered);
            return net::client::Flow::Stop;
        }
        d.total = h.content_length;
        return net::client::Flow::Continue;
    };
    auto on_piece = [&](std::string_view piece) {
        std::uint64_t before = d.received;
        d.received = saturating_add(d.received, piece.size());
        if (d.received > inst.max_size) {
            d.failure = InstallError::too_large(inst.max_size);
            return net::client::Flow::Stop;
        }
        if (first) {
            first = false;
            auto free = room(inst, dir);
            if (free && d.total && *free < *d.total) {
                d.failure = InstallError::no_space(*d.total, *free);
                return net::client::Flow::Stop;
            }
        }
        if (auto w = fd::write_all(file, piece); !w) {
            auto free = room(inst, dir);
            d.failure = write_failure(w.error(), d.total.value_or(d.received), before, free);
            return net::client::Flow::Stop;
        }
        d.sha.update(piece);
        if (on_progress) on_progress({InstallStep::Kind::Downloading, d.received, d.total, std::nullopt});
        return net::client::Flow::Continue;
    };
    // Until the first piece comes (a slow name lookup, a slow server) the view says so.
    if (on_progress) on_progress({InstallStep::Kind::Downloading, 0, std::nullopt, std::nullopt});
    auto sent = client.send(req, on_head, on_piece);
    if (d.failure) return err(*d.failure);
    std::optional<net::NetError> request_error = head_error;
    if (!sent) request_error = sent.error();
    if (request_error) {
        if (request_error->kind == net::NetError::Kind::TooLarge) return err(InstallError::too_large(request_error->cap));
        return err(InstallError::unreachable(Kind::Download, *request_error));
    }
    if (auto s = checked_download::blocking([&] { return fd::sync(file); }); !s)
        return err(InstallError::of(Kind::Write, io_message(s.error())));
    return {};
}

// The installer's run on this thread; a stop request of the task sets the run token.
Result<void, InstallError> run_installer(const Installer& inst, PrivateDir dir, const fs::path& file,
                                         const ffmpeg::run::CancelToken& token, const ProgressFn& on_progress) {
    if (on_progress) on_progress({InstallStep::Kind::Running, 0, std::nullopt, std::nullopt});
    std::stop_callback on_stop(runtime::current_stop_token(),
                               [token] { token.cancel(); });
    RunResult ran = err(std::string("it was cancelled"));
    if (!token.is_cancelled()) {
        ran = inst.launcher->run_watched(inst.kind, file, token, [&](std::uint8_t p) {
            if (on_progress) on_progress({InstallStep::Kind::Running, 0, std::nullopt, p});
        });
    }
    { PrivateDir gone = std::move(dir); }
    if (ran) return {};
    if (inst.kind != kSetupProgram && rights_refusal(ran.error())) return err(InstallError::of(Kind::NeedsAdmin));
    return err(InstallError::of(Kind::InstallerFailed, ran.error()));
}

bool stopped() { return runtime::current_stop_token().stop_requested(); }

}  // namespace

std::string InstallError::message() const {
    switch (kind) {
    case Kind::NotConfirmed: return "the installation was not confirmed";
    case Kind::Download: return "the download failed: " + text;
    case Kind::TooLarge: return fmt::format("the file is larger than {} bytes", limit);
    case Kind::NoSpace: return fmt::format("the file takes {} bytes, the disk has {} free", needed, free);
    case Kind::SumUnreadable: return "the published checksum could not be read: " + text;
    case Kind::SumMismatch: return fmt::format("the file's SHA-256 is {}, not the published {}", actual_sum, published_sum);
    case Kind::SignatureForeign: return "the installer's signature is not Ollama's";
    case Kind::SignatureUnchecked: return "the installer's signature could not be checked";
    case Kind::Cancelled: return "the installation was cancelled";
    case Kind::Write: return "the file could not be written: " + text;
    case Kind::NeedsAdmin: return "the installation needs administrator rights";
    case Kind::InstallerFailed: return "the installer failed: " + text;
    }
    return {};
}

bool Control::cancel() const {
    std::uint8_t expected = static_cast<std::uint8_t>(InstallState::NotStarted);
    if (state->compare_exchange_strong(expected, static_cast<std::uint8_t>(InstallState::CancelAsked))) return true;
    return expected == static_cast<std::uint8_t>(InstallState::CancelAsked);
}

Installer Installer::with_platform(std::uint8_t kind, std::optional<fs::path> folder) {
    Installer i;
    i.setup_url = std::string(kSiteBase) + "/download/OllamaSetup.exe";
    i.script_url = std::string(kSiteBase) + "/install.sh";
    i.folder = std::move(folder);
    i.free_space = &chat::estimate::free_space;
    i.signature = std::make_shared<Authenticode>();
    i.launcher = std::make_shared<Child>();
    i.state = std::make_shared<std::atomic<std::uint8_t>>(0);
    i.kind = kind == kSetupProgram ? kSetupProgram : kInstallScript;
    i.max_size = i.kind == kSetupProgram ? kSetupMax : kScriptMax;
    return i;
}

Installer Installer::for_system() {
    Installer i = with_platform(kInstallScript, std::nullopt);
    i.sums_url = std::string(kReleasesBase) + "/ollama/ollama/releases/latest/download/sha256sum.txt";
    return i;
}

Control Installer::watch() {
    auto ch = make_channel<std::monostate>();
    watcher = std::move(ch.sender);
    state = std::make_shared<std::atomic<std::uint8_t>>(0);
    return Control{std::move(ch.receiver), state};
}

Result<net::HttpClient, net::NetError> download_client(const Installer& installer) {
    using namespace std::chrono;
    net::ClientLimits limits{installer.max_size, seconds(20),
                             installer.kind == kSetupProgram ? seconds(14'400) : seconds(120)};
    return net::HttpClient::with_redirect_policy(
        limits, std::vector<std::string>{kSiteHost, kReleasesHost, kDownloadsHost});
}

Result<void, InstallError> install(const Installer& inst, std::optional<Confirmation> confirmation,
                                   const net::HttpClient& client, const ProgressFn& on_progress) {
    if (!confirmation) return err(InstallError::of(Kind::NotConfirmed));
    const char* listed_name = file_name_of(inst.kind);

    std::optional<std::string> expected;
    if (!inst.sums_url) {
        if (!is_loopback(inst.address())) return err(InstallError::of(Kind::SumUnreadable, "no list of sums is named"));
    } else {
        if (on_progress) on_progress({InstallStep::Kind::FetchingSums, 0, std::nullopt, std::nullopt});
        auto sum = published_sum(listed_name, *inst.sums_url, client);
        if (!sum) return err(sum.error());
        expected = std::move(sum.value());
    }
    if (stopped()) return err(InstallError::of(Kind::Cancelled));

    fs::path base = inst.folder.value_or(system_temp());
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return err(InstallError::of(Kind::Write, io_message(IoError::from_code(ec))));
    checked_download::blocking([&] { purge_orphans(base); });

    auto made = PrivateDir::create(base, inst.watcher);
    if (!made) return err(InstallError::of(Kind::Write, io_message(made.error())));
    PrivateDir dir = std::move(made.value());

    fs::path file = dir.path() / download_name_of(inst.kind);
    auto opened = open_download(file);
    if (!opened) return err(InstallError::of(Kind::Write, io_message(opened.error())));

    Download d;
    {
        fd::Fd out = std::move(opened.value());
        if (auto r = download(inst, client, dir.path(), out.get(), d, on_progress); !r) {
            if (stopped()) return err(InstallError::of(Kind::Cancelled));
            return err(r.error());
        }
    }
    if (stopped()) return err(InstallError::of(Kind::Cancelled));

    std::string actual = d.sha.finish();
    if (expected && actual != *expected) {
        if (on_progress) on_progress({InstallStep::Kind::FetchingSums, 0, std::nullopt, std::nullopt});
        auto again = published_sum(listed_name, *inst.sums_url, client);
        if (!again) return err(again.error());
        if (again.value() != actual) {
            log::warn(kLogTarget, "ollama: the downloaded file is not the published one; it is deleted unrun");
            return err(InstallError::mismatch(actual, again.value()));
        }
        log::info(kLogTarget, "ollama: a new release came out during the download");
    }

    TokenSetter run_token;

    if (inst.kind == kSetupProgram) {
        if (on_progress) on_progress({InstallStep::Kind::Checking, 0, std::nullopt, std::nullopt});
        auto held = hold(file);
        if (!held) return err(InstallError::of(Kind::Write, io_message(held.error())));
        dir.held = std::move(held.value());
        auto verdict = checked_download::blocking([&] { return inst.signature->verdict(file, run_token.token); });
        if (verdict == SignatureVerdict::Foreign) {
            log::warn(kLogTarget, "ollama: the installer's signature is not Ollama's; it is deleted unrun");
            return err(InstallError::of(Kind::SignatureForeign));
        }
        if (verdict == SignatureVerdict::Unchecked) {
            log::warn(kLogTarget, "ollama: the installer's signature could not be checked; it is deleted unrun");
            return err(InstallError::of(Kind::SignatureUnchecked));
        }
    }
    if (stopped()) return err(InstallError::of(Kind::Cancelled));

    std::uint8_t state = static_cast<std::uint8_t>(InstallState::NotStarted);
    inst.state->compare_exchange_strong(state, static_cast<std::uint8_t>(InstallState::Running));
    if (state == static_cast<std::uint8_t>(InstallState::CancelAsked)) return err(InstallError::of(Kind::Cancelled));

    return run_installer(inst, std::move(dir), file, run_token.token, on_progress);
}

Result<void, InstallError> installed_all_the_same(Result<void, InstallError> result, const Locations& locations) {
    if (!result && result.error().kind == Kind::NeedsAdmin) {
        if (auto found = find(locations)) {
            log::info(kLogTarget, "ollama: installed in {}, without the rights to add its link", found->string());
            return {};
        }
    }
    return result;
}

Result<fd::Fd, IoError> open_download(const fs::path& path) {
    int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f < 0) return err(IoError::from_errno());
    return fd::Fd(f);
}

Result<fd::Fd, IoError> hold(const fs::path& path) {
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (f < 0) return err(IoError::from_errno());
    return fd::Fd(f);
}

InstallError write_failure(const IoError& error, std::uint64_t needed, std::uint64_t written,
                           std::optional<std::uint64_t> free) {
    bool full = error.is(std::errc::no_space_on_device) || error.raw_os_error() == EDQUOT;
    if (full && free) {
        std::uint64_t room = saturating_add(written, *free);
        if (room < needed) return InstallError::no_space(needed, room);
    }
    return InstallError::of(Kind::Write, io_message(error));
}

bool is_loopback(std::string_view address) {
    auto url = net::client::parse_url(address);
    if (!url || url.value().host.empty()) return false;
    std::string host = url.value().host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        in6_addr a6{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace cw::providers::ollama_setup
