/*
 * Supplies the encoding benchmarks with a source clip, a checked encode of it and a plain ffmpeg
 * run to compare with. The clip and the ffmpeg catalogue are each made on first use and kept for
 * the whole program.
 */
#include "bench/support/encode_clip.h"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/segments.h"
#include "core/process.h"

namespace cw::bench {

namespace fs = std::filesystem;

MadeMedia& media() {
    static MadeMedia m("cw-encode-bench", "clip.mp4", [](const fs::path& out) {
        return ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                             "ultrafast", "-c:a", "aac", out.string()});
    });
    return m;
}

ffmpeg::gate::Validated encode_to(const fs::path& out) {
    static const ffmpeg::catalog::Catalog catalog = ffmpeg::catalog::load("/usr/bin/ffmpeg", std::nullopt);
    // Only the file name of `out` is passed on, so its folder has no effect here.
    auto v = ffmpeg::segments::checked("-c:v libx264 -preset veryfast -threads 2 -c:a aac", media().file,
                                       out.filename().string(), {}, catalog);
    if (!v) throw std::runtime_error(v.error());
    return std::move(*v);
}

// An empty result means success, so a caller testing it as a condition is testing for failure.
std::optional<std::string> run_bare(const std::vector<std::string>& argv) {
    auto cmd = process::command("ffmpeg");
    cmd.arg_list(argv);
    cmd.std_out(process::Stdio::Null).std_err(process::Stdio::Null);
    auto child = process::spawn_retrying(cmd);
    if (!child) return "ffmpeg did not start";
    // Fails both when the wait itself fails and when ffmpeg ends with a status other than 0.
    if (auto st = child->wait(); !st || *st != 0) return "ffmpeg failed";
    return std::nullopt;
}

}  // namespace cw::bench
