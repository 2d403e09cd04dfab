// The system prompt of one chat turn: the model's role, the current context (video, player,
// folder, machine), the actions with their fields and examples, the perception tools, the
// recipes, what the command gate accepts from the installed ffmpeg, and the safety rules.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/actions.h"
#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/probe.h"

namespace cw::chat::prompt {

using Time = std::chrono::nanoseconds;

struct VideoContext {
    ffmpeg::probe::Metadata metadata;
    std::vector<std::string> audio_tracks;     // the labels of the player's tracks, in its order
    std::vector<std::string> subtitle_tracks;
    std::vector<std::string> included_companions;  // file names
    std::vector<std::string> pending_files;
    Time position{0};
    std::optional<Time> marker_start, marker_end;
    bool folder_listed = false;
};

struct Hardware {
    std::optional<std::string> display_gpu;
    // None: not probed yet; empty: probed, none works; else the encoders found working.
    std::optional<std::vector<std::string>> hardware_encoders;
    bool whisper_on_gpu = false;
};

struct PerceptionTools {
    bool analyze = false;
    bool look_at = false;
    bool read_transcript = false;
};

struct PromptContext {
    std::optional<VideoContext> video;
    std::optional<std::string> whisper_model;  // a downloaded, ready speech model
    Hardware hardware;
    std::string operating_system;
    std::shared_ptr<const ffmpeg::catalog::Catalog> catalog;  // null counts as an empty catalogue
    bool tools_offered = false;
    PerceptionTools perception;
};

// The most actions one answer may carry.
inline constexpr int kMaxActions = 8;

// The whole prompt; every line ends with a line feed.
std::string build_prompt(const PromptContext& context);

// ---- Pieces of the prompt ---------------------------------------------------------------

// Hours, minutes and seconds of the whole seconds, two digits at least each (100:00:00).
std::string time_text(Time t);
// Outside text made safe for one prompt line: ill-formed UTF-8 replaced and every control
// character (C0, DEL, C1, U+2028, U+2029) written as an escape (\n, \r, \t, \u001b).
std::string line_safe(std::string_view text);

// "    {kind} track_index={i}: {label}" lines within the list limits, then the count left out.
void track_list(std::string& out, std::string_view kind, const std::vector<std::string>& labels);
// "    \"{name}\"" lines within the same limits, then the count left out.
void file_list(std::string& out, const std::vector<std::string>& names);
// The allowed options of one side that the installed ffmpeg knows, joined by spaces.
std::string options(ffmpeg::allow::options::Role side, const ffmpeg::catalog::Catalog& catalog);
// "    {name}: {keys}" with the keys the gate accepts, or "no keys".
std::string filter_line(const ffmpeg::allow::filters::FilterRow& row);

// One action's section of the ACTIONS part; no video, no examples.
void action(std::string& out, const actions::ActionSpec& spec, const VideoContext* video);
// The action's example blocks for the loaded video, each one line of JSON.
std::vector<std::string> examples(std::string_view action_name, const VideoContext& video);
// "{" the pairs as "key":value, joined by ",", then "}"; nested objects in key order.
std::string block(const std::vector<std::pair<std::string, nlohmann::json>>& pairs);

}  // namespace cw::chat::prompt
