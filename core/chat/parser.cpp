/*
 * Turns a model's answer into runnable actions and leaves the rest as prose. parse_response()
 * walks the blocks that find_blocks() returns, reads each as JSON and parses its items. It then
 * cuts the block out of the text if any item counts as an action, or leaves it in place. Each
 * parsed action passes the count limit, the video check and confine(), in that order, and ends up
 * either in `actions` with its paths or in `rejections` with a reason. No state is kept between
 * calls, but Block::body points into the answer, which must outlive the blocks.
 */
#include "core/chat/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/subtitles/subtitles.h"
#include "core/utf8.h"

namespace cw::chat::parser {

namespace {

using nlohmann::json;
using actions::Action;
using actions::ActionError;
using K = RejectReason::Kind;

constexpr std::string_view kFence = "```";

// Whether the text between two fences opens with the word json (after spaces and tabs) and
// then ends or goes on with white space; `body_start` is set just after the word.
bool opens_json(std::string_view text, std::size_t& body_start) {
    // The word match ignores ASCII case, and the character after it decides: "JSON {" opens a json
    // block, while "jsonc {" does not, because c is not white space. Bytes that do not decode as a
    // character refuse the block too.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (text.size() - i < 4 || !utf8::iequals_ascii(text.substr(i, 4), "json")) return false;
    i += 4;
    // A fence that ends right after the word is still a json block, with an empty body.
    if (i < text.size()) {
        std::size_t pos = i;
        auto cp = utf8::decode(text, pos);
        if (!cp || !utf8::is_space(*cp)) return false;
    }
    body_start = i;
    return true;
}

RejectReason path_refused(std::string_view action, std::string_view field, safety::PathError e) {
    RejectReason r;
    r.kind = K::PathRefused;
    r.action = action;
    r.field = field;
    r.path = e;
    return r;
}

RejectReason not_subtitle(std::string_view action, std::string_view field) {
    RejectReason r;
    r.kind = K::NotSubtitle;
    r.action = action;
    r.field = field;
    return r;
}

// Resolves one path; a read path that is the loaded video is the video itself.
Result<fs::path, RejectReason> one(std::string_view action, std::string_view field, const std::optional<fs::path>& video,
                                   std::string_view given, bool read) {
    // With `read` set, the loaded video itself is a valid input although the resolver reports it
    // as an error. For an output the same error stands, so an action cannot name the loaded video
    // as its target.
    auto r = safety::resolve_for(video, given, read);
    if (r) return std::move(*r);
    if (read && video && r.error().kind == safety::PathError::Kind::LoadedVideo) return *video;
    return err(path_refused(action, field, r.error()));
}

// Standard JSON: one value and nothing after it; a repeated member keeps its last value. A
// leading byte-order mark is not JSON, nor is nesting past the strict reader's limit.
Result<json, json_strict::JsonError> read_json(std::string_view text) {
    json_strict::Options opt = json_strict::lenient();
    opt.refuse_bom = true;
    return json_strict::parse(text, opt);
}

bool plain_name(const fs::path& path) {
    // The empty test has to come first, since front() may not be called on an empty string; a path
    // ending in a separator has an empty file name.
    const std::string name = path.filename().string();
    return !name.empty() && name != "." && name != ".." && name.front() != '.';
}

}  // namespace

std::string RejectReason::message() const {
    // `kind` decides which of the other fields are read, so whoever builds a reason must fill the
    // fields that its kind uses here.
    switch (kind) {
        case K::InvalidAction:
            return error.message();
        case K::NoVideo:
            return fmt::format("action \"{}\": no video is loaded, so nothing may be written", action);
        case K::PathRefused:
            if (path.kind == safety::PathError::Kind::OutsideFolder)
                return fmt::format("action \"{}\": field \"{}\" leads outside the loaded video's folder", action, field);
            return fmt::format("action \"{}\": field \"{}\": {}", action, field, path.message());
        case K::NotSubtitle:
            return fmt::format(
                "action \"{}\": field \"{}\" must name a subtitle file: a name not starting with a dot, ending in .srt, "
                ".vtt, .ass or .ssa, and of the target format when the operation converts",
                action, field);
        // Only this kind reads `max`, which defaults to kMaxActions: the ninth action of a reply
        // gets "more than 8 actions".
        case K::TooMany:
            return fmt::format("more than {} actions in one reply: this one was not run", max);
    }
    return {};
}

i18n::Text RejectReason::text() const {
    // Only an invalid action brings a text of its own; the other kinds wrap the same sentence that
    // message() gives.
    if (kind == K::InvalidAction) return error.text();
    return i18n::Text(message());
}

bool Parsed::accepted_at(std::size_t i) const {
    // The binary search relies on `gate_refused` being ascending. With three actions and
    // gate_refused = {1}, indexes 0 and 2 are accepted, while 1 is refused and 3 is out of range.
    return i < actions.size() && !std::binary_search(gate_refused.begin(), gate_refused.end(), i);
}

bool is_subtitle_file(const fs::path& path) { return subtitles::Format::from_path(path) && plain_name(path); }

bool is_subtitle_output(const fs::path& path, const actions::SubtitleEdit& edit) {
    const auto format = subtitles::Format::from_path(path);
    if (!format || !plain_name(path)) return false;
    if (edit.operation.kind == actions::SubtitleOperation::Kind::Convert) {
        const auto target = subtitles::Format::from_name(edit.operation.target_format);
        // A target name that is no known format is let through, so only a known target can clash
        // with the extension: converting to vtt with an output of a.srt gives false.
        if (target && *target != *format) return false;
    }
    return true;
}

std::vector<Block> find_blocks(std::string_view answer) {
    std::vector<Block> blocks;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = answer.find(kFence, pos);
        if (open == std::string_view::npos) break;
        const std::size_t inner = open + kFence.size();
        const std::size_t close = answer.find(kFence, inner);
        // An opening fence without a closing one ends the search, so a block cut off in mid-answer
        // stays in the text as prose.
        if (close == std::string_view::npos) break;
        // The search goes on after the closing fence even when the block is not json. Otherwise
        // that closing fence would be taken for the next opening one, and the prose between two
        // blocks would be read as a block.
        pos = close + kFence.size();
        const std::string_view between = answer.substr(inner, close - inner);
        std::size_t body_start = 0;
        if (opens_json(between, body_start)) blocks.push_back({between.substr(body_start), open, pos});
    }
    return blocks;
}

Result<std::vector<fs::path>, RejectReason> confine(const Action& action, const std::optional<fs::path>& video) {
    std::vector<fs::path> paths;
    const std::string_view name = action.name();
    // The first refused path decides; `refusal` keeps it.
    std::optional<RejectReason> refusal;
    // After the first refusal `take` does nothing, so the branches below can call it for one field
    // after another without testing in between.
    auto take = [&](std::string_view field, std::string_view given, bool read) {
        if (refusal) return;
        auto r = one(name, field, video, given, read);
        if (r) paths.push_back(std::move(*r));
        else refusal = std::move(r.error());
    };

    if (const auto* a = std::get_if<actions::FfmpegAction>(&action.value)) {
        take("output", a->output, false);
    } else if (const auto* e = std::get_if<actions::EditSegments>(&action.value)) {
        take("output", e->output, false);
    } else if (const auto* as = std::get_if<actions::Assemble>(&action.value)) {
        for (const auto& in : as->inputs) take("inputs", in, true);
        // The output comes after all the inputs, so the last path is the output; code that uses
        // the paths by position depends on this order.
        take("output", as->output, false);
    } else if (const auto* s = std::get_if<actions::SubtitleEdit>(&action.value)) {
        take("input", s->input, true);
        if (s->operation.kind == actions::SubtitleOperation::Kind::Merge) take("second_input", s->operation.second_input, true);
        if (s->output) {
            take("output", *s->output, false);
            // `refusal` must be tested first: when the output was refused nothing was pushed for
            // it, and paths.back() would be the input, or would not exist at all.
            if (!refusal && !is_subtitle_output(paths.back(), *s)) refusal = not_subtitle(name, "output");
        }
    } else if (const auto* t = std::get_if<actions::TranslateSubtitles>(&action.value)) {
        take("input", t->input, true);
        if (t->output) {
            take("output", *t->output, false);
            if (!refusal && !(subtitles::Format::from_path(paths.back()) && plain_name(paths.back())))
                refusal = not_subtitle(name, "output");
        }
    } else if (const auto* c = std::get_if<actions::IncludeCompanions>(&action.value)) {
        for (const auto& f : c->files) take("files", f, true);
    } else if (const auto* app = std::get_if<app_actions::AppAction>(&action.value)) {
        // App actions resolve their own paths; a failure is reported as an invalid "value" field,
        // under the default kind InvalidAction.
        auto r = app_actions::resolve(*app, video);
        if (!r) {
            RejectReason reason;
            reason.error = ActionError::invalid("app_command", "value", r.error());
            return err(std::move(reason));
        }
        return std::move(*r);
    }
    if (refusal) return err(std::move(*refusal));
    return paths;
}

Parsed parse_response(std::string_view answer, const std::optional<fs::path>& video) {
    Parsed out;
    out.text.reserve(answer.size());
    std::size_t copied = 0;
    for (const Block& block : find_blocks(answer)) {
        // The text up to the end of the block is copied first, block included, so that each
        // `continue` below leaves the block in the prose without further work.
        out.text.append(answer.substr(copied, block.end - copied));  // kept unless consumed below
        copied = block.end;

        auto value = read_json(utf8::trim(block.body));
        if (!value) {
            out.unreadable.push_back({"its JSON could not be read: " + value.error().message()});
            continue;
        }
        // A lone number, string, true, false or null is valid JSON but can hold no action, so it
        // stays as prose with no note.
        if (!(value->is_array() || value->is_object())) continue;
        std::vector<const json*> items;
        if (value->is_array())
            for (const auto& e : *value) items.push_back(&e);
        else
            items.push_back(&*value);

        struct Item {
            Result<Action, ActionError> parsed;
            std::optional<std::string> name;
        };
        std::vector<Item> read;
        read.reserve(items.size());
        bool any_action = false;
        for (const json* item : items) {
            std::optional<std::string> name;
            if (item->is_object())
                if (auto it = item->find("action"); it != item->end() && it->is_string()) name = it->get<std::string>();
            auto parsed = actions::parse_action(*item);
            // A known action with bad fields counts as well: the block is consumed and the item
            // becomes a rejection, instead of being shown as plain JSON.
            if (parsed || (parsed.error().kind != ActionError::Kind::NotAnAction &&
                           parsed.error().kind != ActionError::Kind::UnknownAction))
                any_action = true;
            read.push_back({std::move(parsed), std::move(name)});
        }
        if (!any_action) {
            // Items that are no actions at all are plain JSON; a name there is no action of is
            // an action the model meant.
            for (const auto& item : read)
                if (item.parsed.error().kind == ActionError::Kind::UnknownAction) {
                    // No item parsed here, so each one has an error to read. The first unknown
                    // name is enough, and the break keeps it to one note per block.
                    out.unreadable.push_back({item.parsed.error().message()});
                    break;
                }
            continue;
        }

        // The block is the last thing appended, so dropping its length removes exactly that: for a
        // block from 20 to 50 the text loses its last 30 bytes.
        out.text.resize(out.text.size() - (block.end - block.start));  // the block is consumed
        for (auto& item : read) {
            if (!item.parsed) {
                // In a consumed block, even an item that is no action at all is rejected with its
                // parse error.
                RejectReason r;
                r.error = item.parsed.error();
                out.rejections.push_back({std::move(r), std::move(item.name)});
                continue;
            }
            Action& action = *item.parsed;
            const std::string name(action.name());
            // The count runs over all blocks of the answer and covers accepted actions only, so a
            // rejected one takes no slot. Once it is full, later actions get this reason whatever
            // else is wrong with them.
            if (out.actions.size() >= kMaxActions) {
                RejectReason r;
                r.kind = K::TooMany;
                out.rejections.push_back({std::move(r), name});
            } else if (action.spec().kind == actions::ActionKind::Card && !video) {
                RejectReason r;
                r.kind = K::NoVideo;
                r.action = name;
                out.rejections.push_back({std::move(r), name});
            } else if (auto paths = confine(action, video)) {
                // Both vectors grow together: paths[i] belongs to actions[i].
                out.actions.push_back(std::move(action));
                out.paths.push_back(std::move(*paths));
            } else {
                out.rejections.push_back({std::move(paths.error()), name});
            }
        }
    }
    // Adds what follows the last block, or the whole answer when there was none.
    out.text.append(answer.substr(copied));
    return out;
}

}  // namespace cw::chat::parser
