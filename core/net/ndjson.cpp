#include "core/net/ndjson.h"

#include <charconv>

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/utf8.h"

namespace cw::net::ndjson {
namespace {

// nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error ..."; the error keeps "syntax error ... at line 1 column 4".
std::string reader_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    constexpr std::string_view head = "parse error at line ";
    if (!what.starts_with(head)) return std::string(what);
    std::string_view rest = what.substr(head.size());
    unsigned long line = 0, column = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
    std::string_view after(p, static_cast<std::size_t>(rest.data() + rest.size() - p));
    constexpr std::string_view mid = ", column ";
    if (ec != std::errc{} || !after.starts_with(mid)) return std::string(what);
    after.remove_prefix(mid.size());
    auto [q, ec2] = std::from_chars(after.data(), after.data() + after.size(), column);
    std::string_view tail(q, static_cast<std::size_t>(after.data() + after.size() - q));
    if (ec2 != std::errc{} || !tail.starts_with(": ")) return std::string(what);
    return fmt::format("{} at line {} column {}", tail.substr(2), line, column);
}

NdjsonResult json_error(std::string text) {
    // The reader quotes what it last read byte by byte, which may cut a character in two.
    return err(NdjsonError{NdjsonError::Kind::Json, 0, utf8::lossy(text)});
}

}  // namespace

void parse(std::string_view line, std::vector<NdjsonResult>& out) {
    if (!utf8::is_valid(line)) {
        out.push_back(err(NdjsonError{NdjsonError::Kind::Unreadable, 0, {}}));
        return;
    }
    std::string_view text = utf8::trim(line);
    if (text.empty()) return;
    // The reader skips a leading byte-order mark and takes a NUL byte for the end of its
    // input; neither is JSON (only the stream's first line loses its mark, in the splitter).
    if (text.starts_with("\xEF\xBB\xBF")) {
        out.push_back(json_error("syntax error while parsing value - unexpected byte-order mark at line 1 column 1"));
        return;
    }
    json_strict::Options opt = json_strict::lenient();
    opt.nul_ends_input = true;
    auto value = json_strict::parse(text, opt);
    if (!value) {
        out.push_back(json_error(reader_message(value.error().detail)));
        return;
    }
    // A value was read whole, so a NUL can only stand after it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        out.push_back(json_error(fmt::format(
            "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column {}",
            nul + 1)));
        return;
    }
    out.push_back(std::move(*value));
}

std::vector<NdjsonResult> NdjsonDecoder::push(std::string_view piece) {
    std::vector<NdjsonResult> out;
    lines_.feed(
        piece,
        [&](std::string_view l) {
            parse(l, out);
            return true;
        },
        [&] { out.push_back(err(NdjsonError{NdjsonError::Kind::TooLarge, lines_.line_limit, {}})); });
    return out;
}

std::vector<NdjsonResult> NdjsonDecoder::finish() && {
    std::vector<NdjsonResult> out;
    lines_.pending_cr = false;
    if (lines_.buffer.empty() || lines_.discarding) return out;
    parse(lines_.strip_bom(lines_.buffered()), out);
    lines_.release();
    return out;
}

}  // namespace cw::net::ndjson
