// A 10 s 640x360 clip with sound, made once per benchmark program in a temporary folder, and
// the encode of it as the gate accepts it from a model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/made_media.h"
#include "core/ffmpeg/gate_validated.h"

namespace cw::bench {

MadeMedia& media();

// libx264 veryfast with two threads and AAC, written to `out` beside the clip; throws when
// the gate refuses it.
ffmpeg::gate::Validated encode_to(const std::filesystem::path& out);

// Runs ffmpeg with `argv`, its output streams on the null device, to its end: nothing, or
// why it did not succeed.
std::optional<std::string> run_bare(const std::vector<std::string>& argv);

}  // namespace cw::bench
