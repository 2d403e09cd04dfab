/*
 * Walks the cues in document order and measures each one on its text without markup, adding at
 * most one per cue to each counter. Only the previous cue is remembered, so an overlap is noticed
 * between neighbours but not across a cue in between.
 */
#include "core/subtitles/qa.h"

#include <string>

#include "core/subtitles/formats.h"
#include "core/subtitles/transcript.h"
#include "core/utf8.h"

namespace cw::subtitles::qa {

namespace {

constexpr std::uint64_t kMaxLineChars = 42;
constexpr std::size_t kMaxLines = 2;
constexpr std::uint64_t kMaxCharsPerSecond = 17;
constexpr std::uint64_t kMinDurationMs = 700;

// Code points, counting any stray byte as one.
std::uint64_t chars(std::string_view s) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é" (C3 A9) is
    // 1.
    std::uint64_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

Issues check(const Subtitles& doc) {
    Issues out;
    const Cue* previous = nullptr;
    for (const Cue& cue : doc.cues) {
        std::string visible = transcript::strip_markup(cue.text);
        std::size_t lines = 0;
        std::uint64_t total = 0;
        bool long_line = false;
        for (std::string_view line : formats::lines(visible)) {
            if (utf8::trim(line).empty()) continue;
            ++lines;
            std::uint64_t n = chars(line);
            total += n;
            if (n > kMaxLineChars) long_line = true;
        }
        // An end before the start counts as zero length instead of wrapping round to a huge
        // unsigned value.
        std::uint64_t duration = cue.end_ms >= cue.start_ms ? cue.end_ms - cue.start_ms : 0;
        if (long_line) ++out.long_lines;
        if (lines > kMaxLines) ++out.many_lines;
        // In 128 bits: a duration near the largest time would overflow when multiplied.
        using Wide = unsigned __int128;
        // Cross-multiplied to avoid division: 35 characters in 2000 ms compare 35000 with 34000
        // and count, while 34 are exactly at the limit and do not.
        if (total > 0 && Wide(total) * 1000 > Wide(duration) * kMaxCharsPerSecond) ++out.too_fast;
        if (previous && previous->end_ms > cue.start_ms) ++out.overlaps;
        if (duration < kMinDurationMs) ++out.too_short;
        previous = &cue;
    }
    return out;
}

}  // namespace cw::subtitles::qa
