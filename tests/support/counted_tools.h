// Stand-in ffmpeg and ffprobe that note each start in a log file and then run the real
// programs, or run a script of the test's own instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/ffmpeg/locate.h"
#include "support/tempdir.h"

namespace cw::test {

class CountedTools {
public:
    // `ffmpeg_body` / `ffprobe_body`: shell text run after the note; empty runs the real
    // program with the same arguments.
    explicit CountedTools(std::string_view ffmpeg_body = {}, std::string_view ffprobe_body = {});

    ffmpeg::locate::Tools tools() const { return {dir_ / "ffmpeg", dir_ / "ffprobe", "5.1"}; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    // How many times each program was started, so far.
    std::size_t ffmpeg_starts() const { return starts("ffmpeg"); }
    std::size_t ffprobe_starts() const { return starts("ffprobe"); }
    // The process ids of every start of either program, so far.
    std::vector<pid_t> pids() const;

private:
    std::size_t starts(std::string_view tool) const;
    TempDir dir_{"cw-tools"};
};

}  // namespace cw::test
