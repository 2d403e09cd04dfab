// Rewriting a checked command before it runs: a one-pass loudnorm on the loaded video's
// first audio stream gets the measured loudness and linear mode. Also the small readers of
// argument lists and graph texts the rewrite uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/ffmpeg/gate_validated.h"

namespace cw::ffmpeg::run {

namespace fs = std::filesystem;

// The loudness a measurement pass read; thresh is I - 10.
struct Measured {
    double integrated = 0;  // I, LUFS
    double true_peak = 0;   // TP, dBFS
    double range = 0;       // LRA, LU
};

// The command's new output options, or nothing (no qualifying loudnorm, no range, a failed
// or incomplete measurement, values out of bounds). The measurement runs ffmpeg on the
// loaded video under `limit`; `cancel` stops it.
std::optional<std::vector<std::string>> loudnorm_substitution(const fs::path& ffmpeg, const gate::Validated& command,
                                                              const CancelFlag& cancel,
                                                              std::chrono::nanoseconds limit);

// Whether the output options hold a one-pass loudnorm certainly reading the loaded video's
// first audio stream. `single_track` is asked at most once, only when the answer depends on it.
bool loudnorm_qualifies(const std::vector<std::string>& output_words, bool has_extra_inputs,
                        const std::function<std::optional<bool>()>& single_track);

// Steps after the measurement: values checked, each loudnorm rewritten; nothing when no
// filter was rewritten or the rewritten graph does not read back as intended.
std::optional<std::vector<std::string>> apply_measurement(const std::vector<std::string>& output_words,
                                                          const Measured& m, const std::optional<fs::path>& video);

// The old options, found right before "-f" and the muxer, replaced by the new ones.
std::vector<std::string> replace_output_options(std::vector<std::string> args,
                                                const std::vector<std::string>& old_options,
                                                const std::vector<std::string>& new_options, std::string_view muxer);
// Indices of the words that are values of filter-graph options.
std::vector<std::size_t> graph_option_values(const std::vector<std::string>& words);
// Offsets of the "," and ";" that separate filters.
std::vector<std::size_t> graph_separators(std::string_view graph);
// One loudnorm without measured_I whose one input label is 0:a:0 or 0:a.
bool graph_reads_first_audio_only(std::string_view graph);
// Exactly one audio stream (ffprobe beside `ffmpeg`); nothing when the probe fails.
std::optional<bool> single_audio_track(const fs::path& ffmpeg, const fs::path& video, const CancelFlag& cancel);
// Two decimals, trailing zeros and "." removed, "-0" written "0".
std::string decimal(double value);

}  // namespace cw::ffmpeg::run
