// Line splitting shared by the streaming decoders: bytes arrive in pieces that may end
// anywhere (inside a line, between CR and LF, inside a character); whole lines come out.
// LF, CR and CR LF each end a line. A line wholly inside one piece is handed on without a
// copy; only lines that span pieces are assembled in `buffer`.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace cw::net {

struct LineSplitter {
    std::vector<char> buffer;    // the current line so far, without its terminator
    std::size_t line_limit = 0;  // longest accepted line in bytes, terminator not counted
    bool pending_cr = false;     // the last piece ended with CR: a leading LF belongs to it
    bool discarding = false;     // the current line went over the limit; dropped to its end
    bool at_start = true;        // no line completed yet: the byte-order mark test is due

    explicit LineSplitter(std::size_t limit) : line_limit(limit) {}

    // Adds bytes to the buffer, growing it by doubling but never beyond line_limit.
    void append(std::string_view bytes);

    // Drops the buffered bytes and their memory.
    void release() { std::vector<char>().swap(buffer); }

    std::string_view buffered() const { return {buffer.data(), buffer.size()}; }

    // Feeds one piece. Each complete line goes to on_line(std::string_view) -> bool (false:
    // ignore the rest of the piece); each line over the limit calls on_too_long() where the
    // line would have been.
    template <class OnLine, class OnTooLong>
    void feed(std::string_view piece, OnLine&& on_line, OnTooLong&& on_too_long);

    // Drops the first line's byte-order mark (EF BB BF), once.
    std::string_view strip_bom(std::string_view line) {
        if (!at_start) return line;
        at_start = false;
        if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        return line;
    }
};

template <class OnLine, class OnTooLong>
void LineSplitter::feed(std::string_view piece, OnLine&& on_line, OnTooLong&& on_too_long) {
    if (piece.empty()) return;
    if (pending_cr) {
        pending_cr = false;
        if (piece.front() == '\n') piece.remove_prefix(1);
    }
    const char* const begin = piece.data();
    const std::size_t n = piece.size();
    std::size_t pos = 0;
    while (pos < n) {
        // The next LF, then any CR before it: CR is rare, so two memchr passes beat a byte loop.
        const void* lf = std::memchr(begin + pos, '\n', n - pos);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : n;
        if (const void* cr = std::memchr(begin + pos, '\r', end - pos))
            end = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
        std::string_view part = piece.substr(pos, end - pos);

        if (end == n) {  // the piece ends inside a line
            if (discarding) return;
            if (buffer.size() + part.size() > line_limit) {
                release();
                discarding = true;
                at_start = false;
                on_too_long();
                return;
            }
            append(part);
            return;
        }

        std::size_t next = end + 1;
        if (begin[end] == '\r') {
            if (next < n && begin[next] == '\n') ++next;
            else if (next == n) pending_cr = true;
        }
        pos = next;

        if (discarding) {
            discarding = false;
            continue;
        }
        if (buffer.size() + part.size() > line_limit) {
            release();
            at_start = false;
            on_too_long();
            continue;
        }
        std::string_view line = part;
        if (!buffer.empty()) {
            append(part);
            line = buffered();
        }
        const bool go_on = on_line(strip_bom(line));
        buffer.clear();  // keeps its capacity for the next spanning line
        if (!go_on) return;
    }
}

}  // namespace cw::net
