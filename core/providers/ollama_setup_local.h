// The local Ollama: finding an installed `ollama`, running `ollama serve` as a child owned
// by the thread "ollama-serve" (stopped when its handle is dropped), and waiting until a
// server answers at an address.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/io_error.h"
#include "core/net/client.h"
#include "core/paths.h"
#include "core/result.h"

namespace cw::providers::ollama_setup {

namespace fs = std::filesystem;

struct Locations {
    std::vector<fs::path> path_dirs;
    std::optional<fs::path> home;
    std::optional<fs::path> local_app_data;
    std::optional<fs::path> program_files;
    paths::SystemKind system = paths::SystemKind::Linux;

    static Locations from_system();
    // Absolute, non-empty entries of a PATH value, in order.
    static std::vector<fs::path> split_path(std::string_view path_var);
    std::vector<fs::path> candidates() const;
};

// The first candidate that is a regular file (links followed).
std::optional<fs::path> find(const Locations& locations);

class Serve {
public:
    // Starts `<ollama> serve`; blocks until the serving thread reports the start (at most 5 s).
    static Result<Serve, IoError> start(const fs::path& ollama);

    Serve(Serve&&) noexcept = default;
    Serve& operator=(Serve&&) noexcept = default;
    Serve(const Serve&) = delete;
    Serve& operator=(const Serve&) = delete;
    // Stops the server and waits for the serving thread.
    ~Serve();

private:
    explicit Serve(std::jthread t) : thread_(std::move(t)) {}
    std::jthread thread_;  // its stop request is the stop flag
};

inline constexpr std::chrono::seconds kServeStartWait{5};
inline constexpr std::chrono::milliseconds kServeCheck{200};

// Asks the server's root again and again until an answer arrives or `total` passes.
bool wait_until_ready(const net::HttpClient& client, std::string_view base, std::chrono::nanoseconds total,
                      std::chrono::nanoseconds pause, std::chrono::nanoseconds try_timeout);

// The root address asked by wait_until_ready: trailing "/" removed, then one "/".
std::string root_address(std::string_view base);

}  // namespace cw::providers::ollama_setup
