// Reading a child's output line by line with a bound on each line, so that a child that
// never ends a line cannot make a reader hold more.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace cw::ffmpeg::lines {

// Longer lines are cut there; the rest up to the line feed is dropped.
inline constexpr std::size_t kMaxLine = 16 * 1024;

// Calls on_line for every line of the descriptor (without its line feed, ill-formed UTF-8
// replaced) until the end, a read error, or on_line answering false. Reads 8 KiB at a time.
template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
    char buf[8192];
    std::string line;
    bool cut = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (std::string_view rest(buf, static_cast<std::size_t>(n)); !rest.empty();) {
            const auto nl = rest.find('\n');
            const std::string_view piece = rest.substr(0, nl);
            if (!cut) {
                line.append(piece.substr(0, kMaxLine - std::min(kMaxLine, line.size())));
                cut = line.size() >= kMaxLine && piece.size() > 0;
            }
            if (nl == std::string_view::npos) break;
            if (!on_line(utf8::lossy(line))) return;
            line.clear();
            cut = false;
            rest.remove_prefix(nl + 1);
        }
    }
    if (!line.empty()) on_line(utf8::lossy(line));
}

}  // namespace cw::ffmpeg::lines
