/*
 * Answers a question about ffmpeg either from the catalogue or by running ffmpeg's own help. The
 * topic and name are checked first, and a process is started only for a name the catalogue lists
 * under that topic. A search never starts one. Both kinds of answer are cut to the same size limit
 * before they are returned.
 */
#include "core/ffmpeg/help.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::ffmpeg::help {

namespace {

// The order must match the Topic enum: check turns a position here into a Topic, and topic_name
// turns it back.
constexpr std::array<std::string_view, 6> kTopics = {"filter", "encoder", "decoder", "muxer", "demuxer", "search"};
constexpr std::string_view kMarker = "\n[truncated]";
constexpr auto kHelpDeadline = std::chrono::seconds(5);

const std::vector<catalog::Entry>& entries_of(const Catalog& c, Topic t) {
    switch (t) {
        case Topic::Filter: return c.filters;
        case Topic::Encoder: return c.encoders;
        case Topic::Decoder: return c.decoders;
        case Topic::Muxer: return c.muxers;
        case Topic::Demuxer: return c.demuxers;
        // check returns before the lookup for a search, so the fallback below only gives the
        // function a value to return.
        case Topic::Search: break;
    }
    return c.filters;
}

// '=' is not accepted, so the "topic=name" word handed to ffmpeg holds just the one that help puts
// in.
bool name_byte_ok(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == '.';
}

}  // namespace

std::string_view topic_name(Topic t) { return kTopics[static_cast<std::size_t>(t)]; }

std::string HelpError::message() const {
    switch (kind) {
        case Kind::UnknownTopic:
            return fmt::format("unknown topic \"{}\": use one of {}", topic, fmt::join(kTopics, ", "));
        case Kind::NameRequired: return "a name is required for this topic";
        case Kind::BadName: return "the name may only hold letters, digits, '_' and '.'";
        case Kind::NotFound:
            return fmt::format("the installed ffmpeg has no {} named \"{}\"; try topic \"search\"", topic, name);
        case Kind::Run: return "ffmpeg " + run.message();
        case Kind::Failed: return "ffmpeg ended with an error";
    }
    return "ffmpeg ended with an error";
}

// The topic must match exactly, capitals included. The name is trimmed only to see whether it is
// blank and is returned as given, so " scale" fails the byte check.
Result<std::pair<Topic, std::string>, HelpError> check(const Catalog& catalog, std::string_view topic,
                                                       const std::optional<std::string>& name) {
    const auto it = std::find(kTopics.begin(), kTopics.end(), topic);
    if (it == kTopics.end()) return err(HelpError{HelpError::Kind::UnknownTopic, std::string(topic), {}, {}});
    const auto t = static_cast<Topic>(it - kTopics.begin());
    if (!name || utf8::trim(*name).empty()) return err(HelpError{HelpError::Kind::NameRequired, {}, {}, {}});
    // A search term skips the byte check and may hold spaces or other characters, because it is
    // only compared with catalogue text; its length is bounded instead.
    if (t == Topic::Search) {
        if (utf8::count(utf8::lossy(*name)) > kSearchTermMax) return err(HelpError{HelpError::Kind::BadName, {}, {}, {}});
        return std::pair{t, *name};
    }
    if (!std::all_of(name->begin(), name->end(), name_byte_ok))
        return err(HelpError{HelpError::Kind::BadName, {}, {}, {}});
    const auto& list = entries_of(catalog, t);
    if (std::none_of(list.begin(), list.end(), [&](const catalog::Entry& e) { return e.name == *name; }))
        return err(HelpError{HelpError::Kind::NotFound, std::string(topic), *name, {}});
    return std::pair{t, *name};
}

// Matches names and descriptions without regard to ASCII case, filters before encoders, one line
// each. An empty term would match everything; check refuses a blank one.
std::string search(const Catalog& catalog, std::string_view term) {
    const auto needle = utf8::ascii_lower(term);
    std::string out;
    auto scan = [&](const std::vector<catalog::Entry>& list, std::string_view what) {
        for (const auto& e : list) {
            if (utf8::ascii_lower(e.name).find(needle) == std::string::npos &&
                utf8::ascii_lower(e.description).find(needle) == std::string::npos)
                continue;
            if (!out.empty()) out.push_back('\n');
            out += fmt::format("{} {}: {}", what, e.name, e.description);
        }
    };
    scan(catalog.filters, "filter");
    scan(catalog.encoders, "encoder");
    if (out.empty()) return fmt::format("no filter nor encoder of the installed ffmpeg matches \"{}\"", term);
    return out;
}

std::string truncate(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The marker's 12 bytes count towards the limit, so 8192 leaves 8180 for text. The comparison
    // keeps the unsigned subtraction from wrapping when the limit is smaller than the marker.
    const std::size_t keep = limit > kMarker.size() ? limit - kMarker.size() : 0;
    std::string out(utf8::cut_bytes(text, keep));
    out += kMarker;
    return out;
}

Result<std::string, HelpError> help(const std::filesystem::path& ffmpeg, const Catalog& catalog,
                                    std::string_view topic, const std::optional<std::string>& name,
                                    const CancelFlag& cancel) {
    auto checked = check(catalog, topic, name);
    if (!checked) return err(std::move(checked.error()));
    // These names refer into the checked result, which has to outlive them.
    const auto& [t, n] = checked.value();
    if (t == Topic::Search) return truncate(search(catalog, n), kAnswerLimit);

    auto cmd = process::command(ffmpeg);
    cmd.arg("-hide_banner", "-h", fmt::format("{}={}", topic_name(t), n));
    auto run = process::run_command_watching(std::move(cmd), kHelpDeadline, cancel);
    if (!run) return err(HelpError{HelpError::Kind::Run, {}, {}, std::move(run.error())});
    // The text of an unsuccessful run is dropped and not passed on as an answer.
    if (!run->success) return err(HelpError{HelpError::Kind::Failed, {}, {}, {}});
    std::string_view out = run->text;
    const auto trimmed = utf8::trim(out);
    // Only trailing white space is cut, so the indentation of the first line stays: two spaces,
    // "ab" and a newline give 2 + 2 = 4 bytes kept. This needs trim to return a view into the same
    // text; an empty view need not point there, hence the separate case.
    out = out.substr(0, trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - out.data()) + trimmed.size());
    return truncate(out, kAnswerLimit);
}

}  // namespace cw::ffmpeg::help
