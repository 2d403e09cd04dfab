/*
 * Finds the subtitle file that stands for a video and renders parsed cues as a plain listing.
 * default_file tries the exact names first, then the names middle_candidates finds in the folder.
 * render filters cues by time, passes their text through clean, which calls strip_markup, tests
 * the query on the cleaned text, and writes lines until the budget is nearly used. No state is
 * kept between calls.
 */
#include "core/subtitles/transcript.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/debug_fmt.h"
#include "core/files.h"
#include "core/subtitles/formats.h"
#include "core/utf8.h"

namespace cw::subtitles::transcript {

namespace fs = std::filesystem;

namespace {

// The order is the priority in default_file. Entries must stay lower case, because
// middle_candidates compares them with a lower-cased extension.
constexpr std::string_view kExtensions[] = {"srt", "vtt", "ass", "ssa"};

// lstat does not follow links, so a symbolic link is refused even when it points to a regular
// file. A missing path gives false.
bool regular_file(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Length of the tag starting with the "<" at `i`, or 0 when that "<" is ordinary.
std::size_t tag_length(std::string_view s, std::size_t i) {
    auto gt = s.find('>', i + 1);
    if (gt == std::string_view::npos) return 0;
    std::string_view inside = s.substr(i + 1, gt - i - 1);
    // Another "<" before the ">" means this one is ordinary: in "a < b <i>" the first is kept as
    // text and the second is measured as a tag.
    if (inside.empty() || inside.size() > 64 || inside.find('<') != std::string_view::npos) return 0;
    // A tag name must follow at once, so "x < y > z" stays as it is.
    if (inside.front() != '/' && !ascii_alnum(inside.front())) return 0;
    return gt - i + 1;
}

// Hours do not wrap at 24 and may grow past two digits. 3'723'004 ms gives 01:02:03.004.
std::string clock(std::uint64_t ms) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

// Negative durations become 0 before the unsigned cast, which would otherwise make them huge.
// Fractions of a millisecond are dropped.
std::uint64_t millis(std::chrono::nanoseconds d) {
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// Returns names in directory order, so the caller has to sort them. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> middle_candidates(const fs::path& folder, std::string_view stem) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* de = ::readdir(dir)) {
        std::string_view name = de->d_name;
        if (!utf8::is_valid(name)) continue;
        // The size test comes first and keeps name[stem.size()] in range. The stem is compared by
        // exact bytes, while the extension below ignores ASCII case.
        if (name.size() <= stem.size() + 1 || name.substr(0, stem.size()) != stem || name[stem.size()] != '.')
            continue;
        auto last_dot = name.rfind('.');
        // At least one character between the stem's dot and the last dot.
        if (last_dot <= stem.size() + 1) continue;
        std::string ext = utf8::ascii_lower(name.substr(last_dot + 1));
        if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) == std::end(kExtensions)) continue;
        // The name is copied here because d_name may be overwritten by the next readdir and is
        // gone after closedir.
        out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

}  // namespace

std::optional<fs::path> default_file(const fs::path& video) {
    if (!video.has_filename()) return std::nullopt;
    const std::string name = video.filename().native();
    if (name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // A dot in first position starts a hidden name, not an extension, so ".mp4" stays whole and is
    // refused on the next line.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty() || !utf8::is_valid(stem) || stem.front() == '.') return std::nullopt;
    fs::path folder = video.parent_path();
    for (std::string_view ext : kExtensions) {
        fs::path exact = folder / fmt::format("{}.{}", stem, ext);
        if (regular_file(exact)) return exact;
    }
    // A bare file name has an empty parent, which opendir cannot open, so "." is scanned instead.
    // Results are still joined to the original folder, so no "./" appears in them.
    auto candidates = middle_candidates(folder.empty() ? fs::path(".") : folder, stem);
    // Sorting makes the choice independent of the order in which the directory lists its entries.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& c : candidates) {
        fs::path p = folder / c;
        if (regular_file(p) && Format::from_path(p)) return p;
    }
    return std::nullopt;
}

std::string strip_markup(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Carries over from one override block to the next: "{\p1}m 0 0 l 10 0{\p0}Hi" gives "Hi".
    bool drawing = false;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '{') {
            // Without a closing brace the "{" is treated like any other character.
            if (auto close = s.find('}', i + 1); close != std::string_view::npos) {
                std::string_view block = s.substr(i + 1, close - i - 1);
                std::optional<char> mode;
                // The last \p followed by a digit decides. Tags such as \pos have no digit there
                // and leave the mode unset, so drawing keeps its value.
                for (std::size_t p = block.find("\\p"); p != std::string_view::npos; p = block.find("\\p", p + 1))
                    if (p + 2 < block.size() && block[p + 2] >= '0' && block[p + 2] <= '9') mode = block[p + 2];
                if (mode) drawing = *mode != '0';
                i = close + 1;
                continue;
            }
        }
        if (drawing) {
            ++i;
            continue;
        }
        if (c == '<') {
            if (std::size_t n = tag_length(s, i)) {
                i += n;
                continue;
            }
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == 'h' || s[i + 1] == 'n')) {
            out += ' ';
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string clean(std::string_view text) {
    // Markup goes before the split into lines, so a line made of tags alone turns out empty and is
    // dropped below.
    std::string visible = strip_markup(text);
    std::string out;
    for (std::string_view line : formats::lines(visible)) {
        std::string single;
        bool space = false;
        std::size_t i = 0;
        // Without this trim, leading white space would be written as one space before the first
        // character.
        line = utf8::trim(line);
        while (i < line.size()) {
            std::size_t p = i;
            auto cp = utf8::step(line, p);
            if (cp && utf8::is_space(*cp)) {
                space = true;
            } else {
                // A run of white space is written as one space, and not until a visible character
                // follows it, so none is left at the end.
                if (space) single += ' ';
                space = false;
                single.append(line.substr(i, p - i));
            }
            i = p;
        }
        if (single.empty()) continue;
        if (!out.empty()) out += " / ";
        out += single;
    }
    return out;
}

std::string render(const Parsed& parsed, std::string_view display_name, std::optional<std::chrono::nanoseconds> start,
                   std::optional<std::chrono::nanoseconds> end, const std::optional<std::string>& query,
                   std::size_t budget) {
    std::optional<std::string> needle;
    if (query) {
        // A blank query becomes an empty string and sets no filter.
        std::string q = files::unicode_lower(utf8::first_chars(utf8::trim(*query), 64));
        if (!q.empty()) needle = std::move(q);
    }
    const std::uint64_t from = start ? millis(*start) : 0;
    const std::uint64_t to = end ? millis(*end) : std::numeric_limits<std::uint64_t>::max();

    struct Match {
        // Points into parsed, which must outlive the matches.
        const Cue* cue;
        std::string text;
    };
    std::vector<Match> matches;
    for (const Cue& cue : parsed.subtitles.cues) {
        if (cue.ass && cue.ass->kind == AssKind::Comment) continue;
        // Keeps cues that overlap the half-open window. A cue from 1000 to 2000 is left out with
        // from = 2000 and kept with from = 1999.
        if (!(cue.end_ms > from && cue.start_ms < to)) continue;
        std::string text = clean(cue.text);
        if (text.empty()) continue;
        // The search sees the cleaned text, so words on two lines of a cue have " / " between
        // them.
        if (needle && files::unicode_lower(text).find(*needle) == std::string::npos) continue;
        matches.push_back({&cue, std::move(text)});
    }

    std::string out = fmt::format("{}: {} cues", display_name, parsed.subtitles.cues.size());
    if (parsed.skipped) out += fmt::format(" ({} unreadable, skipped)", parsed.skipped);
    if (start || end) out += fmt::format(", from {} to {}", clock(from), end ? clock(to) : std::string("the end"));
    if (needle) out += fmt::format(", containing {}", debug_fmt::quoted(*needle));
    if (matches.empty()) return out + "; no cue matches";
    out += fmt::format("; {} matching:", matches.size());

    std::size_t written = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Match& m = matches[i];
        std::string line = fmt::format("\n[{} \u2192 {}] {}", clock(m.cue->start_ms), clock(m.cue->end_ms), m.text);
        // The 160 spare bytes leave room for the truncation notice. With a budget of 1000, a
        // 50-byte line fits while out holds at most 790 bytes.
        if (out.size() + line.size() + 160 > budget) {
            if (written > 0) {
                std::string at = clock(m.cue->start_ms);
                // The start given is that of the first cue not written, so the next call resumes
                // there. Earlier cues still showing at that time are listed again.
                out += fmt::format("\n\u2026 truncated at {}; {} cues remain; call again with start={}", at,
                                   matches.size() - i, at);
                break;
            }
            // The first match is cut instead of postponed, since a notice would send the caller
            // back to the same cue. 163 is the 160-byte reserve plus the three bytes of the
            // ellipsis.
            std::size_t room = budget > out.size() + 163 ? budget - out.size() - 163 : 0;
            out.append(utf8::cut_bytes(line, room));
            out += "\u2026";
        } else {
            out += line;
        }
        ++written;
    }
    return out;
}

}  // namespace cw::subtitles::transcript
