// The command gate's refusals and the checks its parts share: the shown form of names, near
// names, protocols, confined input paths, escapes, and the filter-graph check.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ffmpeg/allow/shape.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/ffmpeg/graph.h"
#include "core/result.h"
#include "core/safety.h"

namespace cw::ffmpeg::gate {

namespace fs = std::filesystem;

enum class Item {
    Option,
    Value,
    Encoder,
    BitstreamFilter,
    Muxer,
    InputFormat,
    LavfiGenerator,
    OutputExtension,
    InputExtension,
    Filter,
    FilterParameter,
};

// The word that stands for the item in sentences ("bitstream filter", ...).
std::string_view item_word(Item item);

struct Refusal {
    enum class Kind {
        Overwrite,
        Protocol,
        Confined,
        SameFile,
        StrayWord,
        HiddenSeparator,
        EscapedFilterName,
        ArityMismatch,
        EndlessLoop,
        EndlessGenerator,
        EndlessFilter,
        GraphSyntax,
        NotAllowed,
        NotInstalled,
    };
    Kind kind = Kind::StrayWord;
    std::string name;  // what the case carries: a protocol, an option, a filter, or the text
    Item item = Item::Option;                // NotAllowed, NotInstalled
    std::string hint;                        // NotAllowed; Protocol and EndlessFilter: what refused it
    std::vector<std::string> alternatives;  // NotInstalled

    static Refusal of(Kind kind, std::string name = {}) { return Refusal{kind, std::move(name), {}, {}, {}}; }
    static Refusal not_allowed(Item item, std::string text, std::string hint = {}) {
        return Refusal{Kind::NotAllowed, std::move(text), item, std::move(hint), {}};
    }
    static Refusal not_installed(Item item, std::string text, std::vector<std::string> alternatives = {}) {
        return Refusal{Kind::NotInstalled, std::move(text), item, {}, std::move(alternatives)};
    }

    std::string message() const;
    bool operator==(const Refusal&) const = default;
};

// The name when it is 1 to 48 ASCII letters, digits, "+", "-", ".", ":" or "_"; such a name
// followed by spaces as "mp4 (with a trailing space)"; else "(unreadable name)".
std::string shown(std::string_view name);
// The shown, lower-cased text after the last "." of the last component; "" without a ".".
std::string extension_word(std::string_view path);

// The advice for a refused word, or none.
std::optional<std::string_view> advice(std::string_view word);
std::string shape_hint(const allow::shape::Shape& shape);
// The advice, else "did you mean '...'?" for the nearest candidate, else "".
std::string suggestion(std::string_view name, std::span<const std::string_view> candidates);

// Only "file:" (any case, with an optional "//") is taken off; any other scheme is refused,
// naming `owner` (what named the file: "-i", "output", "subtitles.filename") and the word.
// A path that begins with "/" is never read as a protocol and comes back as it is.
Result<std::string, Refusal> strip_protocol(std::string_view text, std::string_view owner = {});
Refusal protocol_refusal(std::string_view name, std::string_view owner = {}, std::string_view word = {});
// The text itself when it is valid UTF-8 of at most 200 bytes without control or invisible
// formatting characters, else "(unreadable name)".
std::string readable(std::string_view text);
// Why a file name holding a control or formatting character is refused, for inputs and
// outputs alike.
extern const std::string_view kNameCharacters;
// Why a path that is not valid UTF-8 is refused: ffmpeg would open another file.
extern const std::string_view kReadableText;
// "./" in front of a path that holds a ":" and is not already anchored.
std::string file_protocol_path(std::string_view path);
// An extra input's path confined to the video's folder (for reading).
Result<fs::path, Refusal> input_path(const std::optional<fs::path>& video, std::string_view path);
Result<fs::path, Refusal> input_path(const safety::Folder& folder, std::string_view path);
bool has_percent(std::string_view text);
// Whether a "/"-separated component is "..".
bool has_dotdot(std::string_view path);
// A backslash before every character of `set` and before tab, line feed, carriage return
// and space.
std::string escape_bytes(std::string_view text, std::string_view set);
Refusal filter_read_path(std::string name, std::string reason);

// ---- Filter graphs --------------------------------------------------------------------

// A filter's name and its (key, value) pairs; positional values carry their keys.
struct Reading {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool operator==(const Reading&) const = default;
};

std::pair<std::string, std::string> parameter_reading(const graph::FilterParameter& p);
std::optional<Reading> graph_reading(const graph::GraphFilter& f);

// Why a '|' outside pan's channel definitions is refused.
extern const std::string_view kPipeOnlyInPan;

// The graph with every file a filter reads confined to the video's folder and rewritten as
// an absolute, escaped path, or the first refusal. `installed` is the catalogue's filters.
Result<std::string, Refusal> check_graph(std::string_view graph_text, const std::optional<fs::path>& video,
                                         std::span<const catalog::Entry> installed);
Result<std::string, Refusal> check_graph(std::string_view graph_text, const safety::Folder& folder,
                                         std::span<const catalog::Entry> installed);

// A filter of an accepted graph that never ends by itself (apad without a length, loop or
// tpad repeating for ever): its name and why, or none.
std::optional<std::pair<std::string, std::string>> endless_filter(std::string_view graph_text);

// ---- Whole commands -------------------------------------------------------------------

// The words (already split and cleaned), the loaded video, the output name the model asked
// for, the times at which the program itself seeks the video (usually none) and the
// installed ffmpeg's catalogue: a Validated command or the first refusal.
Result<Validated, Refusal> analyze_with(const std::vector<std::string>& words, const fs::path& video,
                                        std::string_view output_name, const std::vector<Duration>& program_seeks,
                                        const catalog::Catalog& catalog);

// Whether a -i value names the loaded video.
bool names_loaded_video(const fs::path& video, std::string_view word);
bool names_loaded_video(const safety::Folder& folder, std::string_view word);

}  // namespace cw::ffmpeg::gate
