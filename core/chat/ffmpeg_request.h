// The actions that end in an ffmpeg job as requests the action card can check, show and
// start: a model's ffmpeg action, a cut list made into a command, an assembly; and the small
// texts and values the dispatcher uses for its messages and player commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/actions.h"
#include "core/chat/policy.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/segments.h"
#include "core/i18n.h"
#include "core/result.h"

namespace cw::chat::executor {

namespace fs = std::filesystem;

// What a cut list keeps.
struct KeptSpans {
    std::vector<ffmpeg::segments::Span> spans;
    std::string line;  // "edit_segments keep 00:00:01.000-00:00:02.500 -> out.mp4"
    std::chrono::nanoseconds total{};
    std::chrono::nanoseconds start{};  // of the first kept span
};

struct FfmpegRequest {
    actions::FfmpegAction action;
    fs::path output;  // resolved in the video's folder
    std::optional<KeptSpans> kept;

    // Through the chat policy, the command gate and, for a batch, the batch resolver.
    policy::Decision decide(const std::optional<fs::path>& video, const ffmpeg::catalog::Catalog& catalog) const;
    // "ffmpeg [-ss …] -i clip.mp4 <arguments> out.mp4": file names only.
    std::string command_line(const std::optional<fs::path>& video) const;
};

struct AssembleRequest {
    actions::Assemble action;
    std::vector<fs::path> inputs;
    fs::path output;
};

Result<FfmpegRequest, i18n::Text> edit_request(const actions::EditSegments& edit, const fs::path& output,
                                                const std::optional<ffmpeg::segments::Streams>& media);

// `paths`: the resolved inputs, then the resolved output.
Result<AssembleRequest, i18n::Text> assemble_request(const actions::Assemble& action, const std::vector<fs::path>& paths,
                                                      const std::optional<fs::path>& video);

// Ten seconds when absent; none for an offset that is not a positive finite number below 2^64 s.
std::optional<actions::Duration> jump(std::optional<double> offset_seconds);
// "" or " (a, b)".
std::string names(const std::vector<std::string>& list);
// The name in double quotes when it holds white space.
std::string quoted(std::string_view name);
i18n::Text out_of_range(std::string_view kind_key, std::int64_t track_index, std::size_t tracks);
bool has_parent_dir(const fs::path& path);

// "01:02:03.456", and without the milliseconds "01:02:03".
std::string clock_text(std::chrono::nanoseconds d, bool millis = true);

}  // namespace cw::chat::executor
