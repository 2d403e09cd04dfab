/*
 * Decides what follows a failed ffmpeg command and writes the message that asks the model for
 * another one. Chain::after stops, gives up or returns a Retry, whose text comes from
 * retry_message. For a run that failed, that text carries the end of ffmpeg's output, prepared by
 * error_output: the video folder's prefix is removed first, then mask_absolute_paths replaces
 * other absolute paths it recognises by <path>. Unquoted paths may hold spaces and colons, so
 * refine weighs several clues to find where one ends. Scanning is done on UTF-32 text, where one
 * index is one code point. first_ffmpeg picks the command to run out of the model's answer.
 */
#include "core/chat/retry.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/chat/parser.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/errors.h"
#include "core/i18n.h"
#include "core/media/extensions.h"
#include "core/utf8.h"

namespace cw::chat::retry {

namespace {

using U32 = std::u32string;

// The system's error texts; with ffmpeg's known phrases (errors::kPhrases) they end a path.
constexpr std::array<std::u32string_view, 24> kSystemPhrases = {
    U"No such file", U"File exists", U"Is a directory", U"Not a directory", U"Directory not empty",
    U"File name too long", U"Read-only file system", U"Operation not permitted", U"Operation not supported",
    U"Function not implemented", U"Device or resource busy", U"Cannot allocate memory", U"Too many open files",
    U"Disk quota exceeded", U"Broken pipe", U"Connection refused", U"Connection timed out", U"Protocol not found",
    U"End of file", U"Immediate exit requested", U"moov atom not found", U"Input/output error", U"Remote I/O error",
    U"I/O error",
};
// Pairs an interface language code with the name written into the request; a code not listed here
// falls back to English.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLanguages = {
    {{"en", "English"}, {"fr", "Français"}, {"es", "Español"}}};
// Words that may stand between two paths. refine() drops them from the end of the first path,
// comparing exactly, so "To" is not one of them.
constexpr std::array<std::u32string_view, 10> kConnecting = {U"&",   U"or",  U"to",   U"->",   U"=>",
                                                             U"and", U"for", U"from", U"into", U"with"};
// Counted in code points after decoding, not in bytes.
constexpr std::size_t kMaxOutputChars = 2000;

U32 decode(std::string_view s) {
    U32 out;
    for (std::size_t pos = 0; pos < s.size();) {
        out += utf8::next(s, pos);
    }
    return out;
}

// Decoded on the first call and kept, since last_cause tries the table at many positions of the
// text.
const std::vector<U32>& ffmpeg_phrases() {
    static const std::vector<U32> phrases = [] {
        std::vector<U32> out;
        for (const auto& p : ffmpeg::errors::kPhrases) out.push_back(decode(p.phrase));
        return out;
    }();
    return phrases;
}
std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
}

bool ws(char32_t c) { return (c >= 9 && c <= 13) || c == ' ' || utf8::is_space(c); }
bool blank_or_tab(char32_t c) { return c == ' ' || c == '\t'; }
bool slash(char32_t c) { return c == '/' || c == '\\'; }
// A path is looked for only at the start of the text or after one of these, so the slash in "24/1"
// or "yuv/rgb" starts none.
bool path_start_char(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '(' || c == '=' || c == '[';
}
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Uses ICU, so letters and digits of other scripts count as well as ASCII ones.
bool alnum(char32_t c) { return u_isalnum(UChar32(c)); }
bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }
// i must not be greater than s.size(), as compare throws beyond it. A phrase cut short by the end
// of s does not match.
bool at(const U32& s, std::size_t i, std::u32string_view w) { return s.compare(i, w.size(), w) == 0 && i + w.size() <= s.size(); }

// The slash of "Input/output error" or "I/O error" standing alone.
bool io_error_slash(const U32& s, std::size_t j) {
    // The number is how many characters stand before the slash: 5 for "Input", 1 for "I". Without
    // this test, the slash in "/v/a.mkv: Input/output error" would pass for a directory separator
    // and cancel the colon that ends the path.
    for (auto [before, whole] : {std::pair{std::size_t(5), std::u32string_view(U"Input/output error")},
                                 std::pair{std::size_t(1), std::u32string_view(U"I/O error")}}) {
        if (j < before) continue;
        const std::size_t b = j - before, e = b + whole.size();
        if (!at(s, b, whole)) continue;
        if (b > 0 && !(s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '(')) continue;
        if (e == s.size() || s[e] == '\n') return true;
        // A closing mark counts only if a blank or the end follows, so a real directory called "I"
        // with a longer name after it is still read as a path.
        if (one_of(s[e], U"),.:]") && (e + 1 == s.size() || one_of(s[e + 1], U" \t\n"))) return true;
    }
    return false;
}

// Where the last known cause begins in (from, end), or none.
std::optional<std::size_t> last_cause(const U32& s, std::size_t from, std::size_t end) {
    std::optional<std::size_t> found;
    for (std::size_t m = from; m < end;) {
        std::size_t next = m + 1;
        // A cause has to follow a blank or an opening bracket, so a phrase glued to other letters
        // is taken as part of a name.
        if (m > 0 && (s[m - 1] == ' ' || s[m - 1] == '\t' || s[m - 1] == '(')) {
            auto try_table = [&](const auto& table) {
                for (auto p : table) {
                    if (!at(s, m, p)) continue;
                    const std::size_t e = m + p.size();
                    if (e > end) continue;
                    if (e == end || (one_of(s[e], U"!),.:;]") && (e + 1 == s.size() || ws(s[e + 1])))) {
                        found = m;
                        // Goes on after the whole phrase. Otherwise "I/O error" inside "Remote I/O
                        // error" would be found later, replace the match and leave "Remote"
                        // attached to the path.
                        next = e;
                        return true;
                    }
                }
                return false;
            };
            if (!try_table(ffmpeg_phrases())) try_table(kSystemPhrases);
        }
        m = next;
    }
    return found;
}

// The end of the unquoted path that begins at i.
std::size_t refine(const U32& s, std::size_t i, std::size_t arg_end, std::size_t name_start, std::size_t stop,
                   bool early_at_path, std::optional<std::size_t> colon) {
    std::size_t end = stop;
    // The end never moves below this, so the last slash stays in the path and the caller advances.
    const std::size_t floor = name_start + 1;
    while (end > floor && (ws(s[end - 1]) || (early_at_path && one_of(s[end - 1], U"\"'(=[")))) --end;
    // Drops closing quotes, brackets and commas left at the end: "/v/a.mkv)," gives "/v/a.mkv".
    // The lower bound arg_end protects an argument of the command whose own name ends in such a
    // character.
    auto finish = [&](std::size_t e) {
        while (e > i + 1 && one_of(s[e - 1], U"\"'),]")) --e;
        return std::max(e, arg_end);
    };
    // With nothing left after the name start, there is no extension and no cause to find.
    const bool nothing_left = end <= floor;
    if (nothing_left) end = floor;

    // Finds the last dot with a letter or digit after it, taken as the start of the extension. In
    // "clip.mkv..." the trailing dots are skipped and the one before "mkv" is kept.
    std::optional<std::size_t> dot;
    bool seen_alnum = false;
    for (std::size_t k = end; !nothing_left && k-- > floor;) {
        if (s[k] == '.' && seen_alnum) {
            dot = k;
            break;
        }
        if (alnum(s[k])) seen_alnum = true;
    }
    // Causes are searched only after the extension, so a file named "End of file.mkv" is not cut
    // at its own words.
    const std::size_t search_from = std::max(floor, dot ? *dot + 1 : floor);
    if (auto cause = nothing_left ? std::nullopt : last_cause(s, search_from, end)) {
        // In "/v/my clip.mkv: Is a directory" the cause begins at "Is"; stepping back over the
        // blank and then one colon ends the path after "mkv".
        std::size_t e = *cause;
        while (e > floor && one_of(s[e - 1], U" \t(")) --e;
        if (e > floor && s[e - 1] == ':') --e;
        return finish(e);
    }
    if (colon) {
        if (*colon + 1 >= end) return finish(*colon);
        // An extension after the colon means the colon belongs to the name, as in "/v/Part 1:
        // intro.mkv". Otherwise the path ends at the colon only if the text before it has a known
        // media extension, as in "/v/clip.mkv: some message".
        if (!(dot && *dot >= *colon)) {
            const std::size_t from = slash(s[name_start]) ? name_start + 1 : name_start;
            if (*colon > from && media::extensions::lookup(encode(std::u32string_view(s).substr(from, *colon - from))))
                return finish(*colon);
        }
    }
    {
        std::size_t word_start = i;
        for (std::size_t k = name_start; k > i; --k)
            if (blank_or_tab(s[k - 1])) { word_start = k; break; }
        std::size_t word_end = word_start;
        while (word_end < s.size() && !blank_or_tab(s[word_end])) ++word_end;
        const auto word = std::u32string_view(s).substr(word_start, word_end - word_start);
        const auto scheme = word.find(U"://");
        if (word.size() > 2 && scheme != std::u32string_view::npos && word_start + scheme + 3 <= name_start + 1) {
            std::size_t b = name_start;
            while (b < s.size() && !blank_or_tab(s[b])) ++b;
            if (b < s.size() && !(dot && *dot >= b)) return finish(b);
        }
    }
    if (early_at_path) {
        // In "/v/a b to /v/c" the tail "to" is dropped, then "b" is no connecting word and the
        // path is "/v/a b". An empty tail, from two blanks in a row, is dropped too.
        for (;;) {
            std::optional<std::size_t> last;
            for (std::size_t k = floor; k < end; ++k)
                if (blank_or_tab(s[k])) last = k;
            if (!last) break;
            const auto tail = std::u32string_view(s).substr(*last + 1, end - *last - 1);
            if (!tail.empty() && std::find(kConnecting.begin(), kConnecting.end(), tail) == kConnecting.end()) break;
            end = *last;
        }
    }
    // With no clue left, the text up to stop counts as path, so more may be masked than the path
    // itself.
    return finish(end);
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

void remove_all(std::string& text, const std::string& what) {
    // find matches an empty string at every position, so the loop would never end without this.
    if (what.empty()) return;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p)) text.erase(p, what.size());
}
void replace_all(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    // Resumes after the inserted text, so a replacement that contains the searched text is not
    // replaced again.
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
}

}  // namespace

// Accepts "/x", "//x", a double backslash, a drive such as "C:/" and "file:/x" in either case. A
// slash followed by a blank or by nothing is refused, which leaves "a / b" alone.
bool is_absolute_at(const U32& s, std::size_t i) {
    const std::size_t n = s.size();
    if (i >= n) return false;
    if (s[i] == '/') {
        if (i + 1 >= n) return false;
        if (s[i + 1] == '/') return i + 2 < n && !ws(s[i + 2]);
        return !ws(s[i + 1]);
    }
    if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\\') return true;
    if (ascii_letter(s[i]) && i + 2 < n && s[i + 1] == ':' && slash(s[i + 2])) return true;
    if (i + 6 < n) {
        const auto word = encode(std::u32string_view(s).substr(i, 4));
        if (utf8::iequals_ascii(word, "file") && s[i + 4] == ':' && slash(s[i + 5]) && !ws(s[i + 6])) return true;
    }
    return false;
}

std::string mask_absolute_paths(std::string_view text_in, const std::optional<std::string>& folder,
                                const std::vector<U32>& arguments) {
    const U32 s = decode(text_in);
    const std::optional<U32> own = folder ? std::optional<U32>(decode(*folder)) : std::nullopt;
    const std::size_t n = s.size();
    U32 out;
    for (std::size_t i = 0; i < n;) {
        if (!((i == 0 || path_start_char(s[i - 1])) && is_absolute_at(s, i))) {
            out += s[i++];
            continue;
        }
        const bool quoted = i > 0 && (s[i - 1] == '"' || s[i - 1] == '\'');
        const char32_t quote = quoted ? s[i - 1] : 0;

        std::size_t arg_end = i;
        // When an argument of the command stands here, its full length is known to be path. The
        // longest match wins, so an argument that is a prefix of another does not cut it short.
        for (const auto& a : arguments)
            if (!a.empty() && at(s, i, a)) arg_end = std::max(arg_end, i + a.size());
        std::size_t name_start = i;
        for (std::size_t k = i; k < arg_end; ++k)
            if (slash(s[k])) name_start = k;

        std::size_t stop = n;
        bool early_at_path = false;
        bool colon_flag = false;
        std::size_t colon_pos = 0;
        for (std::size_t j = arg_end; j < n; ++j) {
            const char32_t c = s[j];
            if (c == '\n') { stop = j; break; }
            // A second path ends the first one only after a blank, or after any starting character
            // once a colon has been seen. A quote or bracket inside a name is thus not enough by
            // itself.
            if (j > i && path_start_char(s[j - 1]) && is_absolute_at(s, j) &&
                (colon_flag || blank_or_tab(s[j - 1]))) {
                stop = j;
                early_at_path = true;
                break;
            }
            if (quoted) {
                // The quote closes only before a blank, a closing mark or the end, so the
                // apostrophe of '/v/it's.mkv' does not end the path.
                if (c == quote && (j + 1 == n || one_of(s[j + 1], U" ),:]\t\n"))) { stop = j; break; }
                continue;
            }
            // Being more than one place after i excludes a drive's colon, as in "C:". A later
            // slash clears the flag again, because the colon was then part of a directory name.
            if (c == ':' && j > i + 1 && (j + 1 == n || one_of(s[j + 1], U" \t\n"))) {
                colon_flag = true;
                colon_pos = j;
            } else if (slash(c) && !io_error_slash(s, j)) {
                name_start = j;
                colon_flag = false;
            }
        }
        const std::size_t end =
            quoted ? stop
                   : refine(s, i, arg_end, name_start, stop, early_at_path,
                            colon_flag ? std::optional<std::size_t>(colon_pos) : std::nullopt);
        const auto path = std::u32string_view(s).substr(i, end - i);
        // The bare folder is kept here so that error_output can turn it into "." afterwards.
        if (own && path == *own)
            out += path;
        else
            out += U"<path>";
        i = end;
    }
    return encode(out);
}

std::string error_output(const std::vector<std::string>& lines, std::string_view command,
                         const std::optional<std::filesystem::path>& folder) {
    std::string joined = join(lines);
    std::vector<U32> absolute;
    if (auto words = ffmpeg::args::split(command))
        for (const auto& w : *words) {
            U32 u = decode(w);
            if (is_absolute_at(u, 0)) absolute.push_back(std::move(u));
        }

    std::optional<std::string> f;
    if (folder && utf8::is_valid(folder->native())) {
        // Trailing separators are dropped because the prefixes add their own. For the root "/"
        // nothing remains, so f stays unset and no prefix is removed.
        std::string t = folder->native();
        while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.pop_back();
        if (!t.empty()) f = std::move(t);
    }
    std::string masked;
    if (f) {
        std::string nf = *f;
        std::replace(nf.begin(), nf.end(), '\\', '/');
        std::vector<std::string> prefixes = {"file:" + *f + "/", *f + "/", "file:" + *f + "\\", *f + "\\",
                                             "file:" + nf + "/", nf + "/", "file:" + nf + "\\", nf + "\\"};
        if (!nf.starts_with('/')) prefixes.push_back("file:/" + nf + "/");
        // Longest first: removing "/v/" before "file:/v/" would turn "file:/v/a.mkv" into
        // "file:a.mkv" instead of "a.mkv".
        std::stable_sort(prefixes.begin(), prefixes.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& p : prefixes) remove_all(joined, p);
        masked = mask_absolute_paths(joined, f, absolute);
        replace_all(masked, *f, ".");
    } else {
        masked = mask_absolute_paths(joined, std::nullopt, absolute);
    }
    U32 chars = decode(masked);
    // Shortened only after masking, since a path that lost its beginning to the cut would no
    // longer be recognised. The end of the output is kept, with an ellipsis in front.
    if (chars.size() > kMaxOutputChars) masked = "…" + encode(std::u32string_view(chars).substr(chars.size() - kMaxOutputChars));
    return masked;
}

Failure Failure::from_run_error(const ffmpeg::run::RunError& e) {
    using K = ffmpeg::run::RunError::Kind;
    if (e.kind == K::Cancelled) return {Kind::Cancelled, {}, {}};
    // Output lines are passed on only when ffmpeg ran and exited; other kinds carry just their
    // message.
    return {Kind::Run, e.message(), e.kind == K::Exited ? e.lines : std::vector<std::string>{}};
}

std::string retry_message(const Failure& failure, std::string_view command,
                          const std::optional<std::filesystem::path>& folder, std::string_view language) {
    std::string m = "The FFmpeg command failed: ";
    if (failure.kind == Failure::Kind::Refused) {
        m += "refused before running: " + failure.message +
             "\nDo not propose the same command again: change the refused option or explain the problem to the user.";
    } else {
        m += failure.message;
        const std::string out = error_output(failure.lines, command, folder);
        if (!utf8::trim(out).empty()) m += "\nffmpeg error output (end):\n" + out;
        // The model is asked to name the cause only when explain() finds none in the output.
        if (!failure.lines.empty() && !ffmpeg::errors::explain(failure.lines)) {
            std::string_view name = "English";
            for (auto [code, lang] : kLanguages)
                if (utf8::iequals_ascii(utf8::trim(language), code)) name = lang;
            m += fmt::format("\nName the cause in one sentence, in {}.", name);
        }
    }
    m += "\nOriginal: " + std::string(utf8::trim(command)) + "\nSuggest alternative.";
    return m;
}

std::optional<Proposed> first_ffmpeg(std::string_view answer, const std::optional<std::filesystem::path>& video) {
    return first_ffmpeg(parser::parse_response(answer, video));
}

std::optional<Proposed> first_ffmpeg(const parser::Parsed& parsed) {
    for (std::size_t i = 0; i < parsed.actions.size(); ++i) {
        // paths runs parallel to actions. An ffmpeg action that was not accepted or has no path is
        // passed over, and the search goes on to the next.
        if (!parsed.accepted_at(i)) continue;
        const auto* ffmpeg = std::get_if<actions::FfmpegAction>(&parsed.actions[i].value);
        if (ffmpeg && i < parsed.paths.size() && !parsed.paths[i].empty()) return Proposed{*ffmpeg, parsed.paths[i][0]};
    }
    return std::nullopt;
}

i18n::Text give_up_text(std::uint8_t attempts) { return i18n::Text::of("Chat.RetryGaveUp", {std::to_string(attempts)}); }

Outcome Chain::after(const Failure& failure, std::string_view command,
                     const std::optional<std::filesystem::path>& video) const {
    // A limit of 0 turns retries off without a give-up notice, just like a cancel.
    if (failure.kind == Failure::Kind::Cancelled || max == 0) return std::monostate{};
    if (done >= max) return GivenUp{max};
    std::optional<std::filesystem::path> folder;
    if (video && video->has_parent_path()) folder = video->parent_path();
    const auto code = i18n::code_of(i18n::CURRENT.load());
    // Chain is not changed here: the new count is handed back in the Retry. With max 3, done 2
    // gives attempt 3 of 3, and done 3 gives up.
    return Retry{retry_message(failure, command, folder, code), std::uint8_t(done + 1), max};
}

}  // namespace cw::chat::retry
