// The desktop's own file and folder pickers: the XDG desktop portal, else zenity. A picker
// blocks until the user answers, so each runs on a thread of its own and answers once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::app::platform::picker {

namespace fs = std::filesystem;

inline constexpr std::size_t kZenityOutputCap = 64 * 1024;

struct Filter {
    std::string label;
    std::vector<std::string> extensions;  // without the dot
};

struct PickRequest {
    std::string title;
    bool folder = false;                  // one folder, else one file
    std::optional<fs::path> start_folder; // used when it is a folder (links followed)
    std::optional<Filter> filter;
};

struct Chosen {
    fs::path path;
    bool operator==(const Chosen&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct PickFailed {
    std::string text;
    bool operator==(const PickFailed&) const = default;
};
using PickAnswer = std::variant<Chosen, Cancelled, PickFailed>;

using Repaint = std::function<void()>;

// Starts the picker on a detached thread of that name; it sends one answer, then asks for
// a repaint. The error when the thread cannot start.
Result<Receiver<PickAnswer>, IoError> start(std::string thread, PickRequest request, Repaint repaint);

// The picker itself, blocking: the portal, and zenity when the portal fails.
PickAnswer pick(const PickRequest& request);

// The portal alone: chosen or cancelled, or the portal's failure as text.
Result<PickAnswer, std::string> via_portal(const PickRequest& request);

// zenity's arguments for the request, and one run of the program at that path.
std::vector<std::string> zenity_arguments(const PickRequest& request);
PickAnswer run_zenity(const fs::path& zenity, const std::vector<std::string>& args);

// The one local path of a "file://" URI, decoded to its bytes.
std::optional<fs::path> path_of_uri(const std::string& uri);

}  // namespace cw::app::platform::picker
