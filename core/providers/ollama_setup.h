// Installing a local Ollama: the installer the Ollama project publishes is downloaded into a
// private folder within its size cap, refused when the disk lacks room or its SHA-256
// differs from the published list, run through a launcher with progress, and removed again.
// The published list comes from the same publisher as the script: the check guards the
// download's integrity, not its origin.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ffmpeg/run_error.h"
#include "core/channel.h"
#include "core/fd.h"
#include "core/io_error.h"
#include "core/net/client.h"
#include "core/providers/ollama_setup_dir.h"
#include "core/providers/ollama_setup_error.h"
#include "core/providers/ollama_setup_local.h"
#include "core/providers/ollama_setup_runner.h"
#include "core/result.h"

namespace cw::providers::ollama_setup {

// Build settings: the Ollama project's site, its code-hosting service and that service's
// download-content domain.
inline constexpr const char* kSiteBase = "https://ollama.com";
inline constexpr const char* kReleasesBase = "https://github.com";
inline constexpr const char* kSiteHost = "ollama.com";
inline constexpr const char* kReleasesHost = "github.com";
inline constexpr const char* kDownloadsHost = "objects.githubusercontent.com";

inline constexpr std::uint64_t kScriptMax = 4'194'304;
inline constexpr std::uint64_t kSetupMax = 4'294'967'296;

enum class SignatureVerdict { Genuine, Foreign, Unchecked };

struct SignatureCheck {
    virtual ~SignatureCheck() = default;
    virtual bool is_trusted(const fs::path& installer) const = 0;
    virtual SignatureVerdict verdict(const fs::path& installer, const ffmpeg::run::CancelToken& token) const = 0;
};

// Windows signatures; nothing can be checked on this system.
struct Authenticode final : SignatureCheck {
    bool is_trusted(const fs::path&) const override { return false; }
    SignatureVerdict verdict(const fs::path&, const ffmpeg::run::CancelToken&) const override { return SignatureVerdict::Unchecked; }
};

enum class InstallState : std::uint8_t { NotStarted = 0, CancelAsked = 1, Running = 2 };
using SharedState = std::shared_ptr<std::atomic<std::uint8_t>>;

// The settings view's handle on an installation.
struct Control {
    // Disconnected once the Installer and its private folder are gone.
    Receiver<std::monostate> finished;
    SharedState state;

    // 0 to 1; false when the installer already runs (it can no longer be cancelled).
    bool cancel() const;
};

struct Installer {
    std::optional<Watcher> watcher;
    std::string setup_url;
    std::string script_url;
    std::optional<fs::path> folder;
    std::optional<std::string> sums_url;
    std::function<std::optional<std::uint64_t>(const fs::path&)> free_space;
    std::shared_ptr<const SignatureCheck> signature;
    std::shared_ptr<const Launch> launcher;
    SharedState state;
    std::uint64_t max_size = kScriptMax;
    std::uint8_t kind = kInstallScript;

    static Installer for_system();
    static Installer with_platform(std::uint8_t kind, std::optional<fs::path> folder);
    Control watch();

    const std::string& address() const { return kind == kSetupProgram ? setup_url : script_url; }
};

// Made only by the settings view's confirmation dialog.
struct Confirmation {};

struct InstallStep {
    // FetchingSums: the published checksum list is being fetched (before the download, and
    // again after a mismatch).
    enum class Kind { Downloading, Checking, Running, FetchingSums };
    Kind kind = Kind::Downloading;
    std::uint64_t received = 0;            // Downloading
    std::optional<std::uint64_t> total;    // Downloading
    std::optional<std::uint8_t> percent;   // Running
    bool operator==(const InstallStep&) const = default;
};

using ProgressFn = std::function<void(const InstallStep&)>;

// The client the settings view downloads with: the answer cap is the installer's limit,
// 20 s to connect, 120 s (script) or 14,400 s (setup program) in all, redirects only to
// the three hosts of the build.
Result<net::HttpClient, net::NetError> download_client(const Installer& installer);

// Runs in a runtime task; a stop request (the dropped task) abandons the installation at its
// next waiting point and stops a running install script.
Result<void, InstallError> install(const Installer& installer, std::optional<Confirmation> confirmation,
                                   const net::HttpClient& client, const ProgressFn& on_progress);

// NeedsAdmin counts as success when Ollama is found installed all the same.
Result<void, InstallError> installed_all_the_same(Result<void, InstallError> result, const Locations& locations);

Result<fd::Fd, IoError> open_download(const fs::path& path);
Result<fd::Fd, IoError> hold(const fs::path& path);
InstallError write_failure(const IoError& error, std::uint64_t needed, std::uint64_t written,
                           std::optional<std::uint64_t> free);
// An IPv4 127.x.y.z or IPv6 ::1 host; host names (localhost too) are not.
bool is_loopback(std::string_view address);

}  // namespace cw::providers::ollama_setup
