/*
 * Turns one ffmpeg action that names several files into a list of rows, each with its own input,
 * output and verdict. resolve_on reads and cleans the action once, expands its patterns, checks
 * each entry by itself, then lets cross_check compare the rows with one another. A fault of the
 * action as a whole returns an error, while a fault of one file only refuses its row, so the other
 * rows can still run. jobs then takes the runnable rows and ties each spec back to its row by
 * index.
 */
#include "core/chat/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::chat::batch {

namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::batch";
using Kind = policy::Decision::Kind;
using PathKind = safety::PathError::Kind;

// Decodes to code points so that "?" and a step of "*" cover one character, not one byte: "é" is
// two bytes in UTF-8 but one element here. Invalid bytes go through lossy first, so next reads
// valid text.
std::u32string chars(std::string_view text) {
    std::u32string out;
    const std::string valid = utf8::lossy(text);
    for (std::size_t pos = 0; pos < valid.size();) {
        out.push_back(utf8::next(valid, pos));
    }
    return out;
}

// Brackets are ordinary characters here, so "a[1].mp4" is a plain name.
bool is_pattern(std::string_view entry) { return entry.find_first_of("*?") != std::string_view::npos; }

// An unreadable folder gives an empty list, which expand reports as a pattern without a match. An
// error partway through keeps the names found so far.
std::vector<std::string> pattern_matches(const fs::path& folder, std::string_view pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return names;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        // The status of the entry itself, not of its target: a symbolic link is skipped even when
        // it points to a regular file.
        const auto status = it->symlink_status(kind_ec);
        if (kind_ec || !fs::is_regular_file(status)) continue;
        const std::string name = utf8::lossy(it->path().filename().native());
        // As in a shell, "*.mp4" passes over ".draft.mp4", while ".*" finds it.
        if (name.starts_with('.') && !pattern.starts_with('.')) continue;
        if (matches(pattern, name)) names.push_back(name);
    }
    // A directory iterator promises no order; sorting keeps the rows the same from one run to the
    // next.
    std::sort(names.begin(), names.end());
    return names;
}

// The paths are passed once they are known, because cross_check also counts those of refused rows.
Row refused(std::string name, std::string_view reason, std::optional<fs::path> input = std::nullopt,
            std::optional<fs::path> output = std::nullopt) {
    policy::Decision d;
    d.kind = Kind::Refused;
    d.refusal = std::string(reason);
    return Row{std::move(d), std::move(name), std::move(input), std::move(output)};
}

// Drops the folder and the last extension: "sub/talk.final.mp4" gives "talk.final". A name with no
// file part, such as "sub/", is returned whole so that {name} is not replaced by nothing.
std::string stem_of(const std::string& name) {
    const fs::path p(name);
    const std::string stem = utf8::lossy(p.filename().stem().native());
    return stem.empty() ? name : stem;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a stem that itself holds "{name}" is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Asks the gate first, then resolves the word. The LoadedVideo error is a yes here, and every
// other error a no.
bool names_video(const fs::path& video, const std::string& word) {
    if (ffmpeg::gate::names_loaded_video(video, word)) return true;
    auto r = safety::resolve_for(video, word, true);
    if (!r) return r.error().kind == PathKind::LoadedVideo;
    return same_file(*r, video);
}

// The words with the loaded video's -i replaced by the row's input.
std::vector<std::string> words_for(std::vector<std::string> words, const fs::path& video, const fs::path& input) {
    // Zero means that no input was found, since the first word is never the input's path. Two
    // shapes are known: "-i X ..." gives 1, and "-ss 5 -i X ..." gives 3.
    std::size_t at = 0;
    if (words.size() >= 2 && words[0] == "-i")
        at = 1;
    else if (words.size() >= 4 && words[0] == "-ss" && words[2] == "-i")
        at = 3;
    // A word that names another file stays as written, and so does the whole list when the input's
    // path is not valid UTF-8, as the words must be text.
    if (at && names_video(video, words[at]) && utf8::is_valid(input.native())) words[at] = input.native();
    return words;
}

// Judges one entry without looking at the others. The first reason found is the one reported, and
// the gate is asked only after both paths have passed.
Row check(const Expanded& e, const fs::path& video, const std::vector<std::string>& words, const std::string& output,
          const ffmpeg::catalog::Catalog& catalog) {
    if (!e.matched) return refused(e.name, "no file of the video's folder matches this pattern");
    fs::path input;
    if (auto r = safety::resolve_for(video, e.name, true)) {
        input = *r;
    } else if (r.error().kind == PathKind::LoadedVideo) {
        // resolve_for reports the loaded video as an error, yet it is a legitimate input of a
        // batch, so it is taken as it is.
        input = video;
    } else {
        return refused(e.name, entry_reason(r.error().kind));
    }
    std::error_code ec;
    // Links are followed here, unlike in pattern_matches. A missing file gives false through ec
    // instead of throwing.
    if (!fs::is_regular_file(input, ec)) return refused(e.name, "no file of the video's folder has this name");

    // With the output "{name}_small.mp4", the entry "talk.mov" gives "talk_small.mp4".
    const std::string out_text = replace_all(output, "{name}", stem_of(e.name));
    auto out = safety::resolve_for(video, out_text, false);
    if (!out)
        return refused(e.name, out.error().kind == PathKind::LoadedVideo ? "its output is the loaded video's own file"
                                                                          : entry_reason(out.error().kind));
    if (same_file(*out, input)) return refused(e.name, "its output is the very file it reads", input, *out);
    if (!utf8::is_valid(out->native())) return refused(e.name, "its output path is not valid text");

    auto v = ffmpeg::gate::analyze_with(words_for(words, video, input), input, out->native(), {}, catalog);
    if (!v) return refused(e.name, v.error().message(), input, *out);
    policy::Decision d;
    // Only a single-file output can be marked Exists; other kinds go to Run without this test. The
    // kind must be read before the next line moves the value out of v.
    d.kind = v->kind == ffmpeg::gate::OutputKind::OneFile && fs::exists(v->output, ec) ? Kind::Exists : Kind::Run;
    d.validated = std::move(*v);
    return Row{std::move(d), e.name, input, *out};
}

// A path's components and those of its canonical form, found once: the cross-check
// compares every pair of rows.
struct Known {
    std::vector<std::string> parts;
    // Empty when the path has no canonical form; same then relies on parts alone, so two paths
    // without one are not taken for equal.
    std::optional<std::vector<std::string>> real_parts;
    explicit Known(const fs::path& p) : parts(paths::components(p)) {
        if (auto real = safety::real_path(p)) real_parts = paths::components(*real);
    }
};

// batch::same_file over known paths.
bool same(const Known& a, const Known& b) { return a.parts == b.parts || (a.real_parts && a.real_parts == b.real_parts); }

// Catches conflicts that check cannot see from one row. Both lists are filled before any verdict
// changes, so the result does not depend on the order of the rows.
void cross_check(std::vector<Row>& rows) {
    std::vector<Known> inputs, outputs;
    for (const auto& r : rows) {
        if (r.input) inputs.emplace_back(*r.input);
        if (r.output) outputs.emplace_back(*r.output);
    }
    for (auto& r : rows) {
        if (!r.runnable() || !r.output) continue;
        const Known out(*r.output);
        // Without this, one job could overwrite a file that another job reads.
        if (std::any_of(inputs.begin(), inputs.end(), [&](const Known& in) { return same(out, in); })) {
            r = refused(r.name, "its output is one of the batch's own files", r.input, r.output);
            continue;
        }
        const auto writers = std::count_if(outputs.begin(), outputs.end(), [&](const Known& o) { return same(out, o); });
        // The count includes the row itself, so 1 is normal. With "{name}_s.mp4", "talk.mp4" and
        // "talk.mov" both write "talk_s.mp4": each counts 2 and both are refused, rather than one
        // being picked.
        if (writers >= 2) r = refused(r.name, "another line of the batch writes the same file", r.input, r.output);
    }
}

}  // namespace

// Exists counts as runnable; its difference from Run stays in the decision.
bool Row::runnable() const { return decision.kind == Kind::Run || decision.kind == Kind::Exists; }

std::string Row::output_name() const {
    if (output && !output->filename().empty()) return utf8::lossy(output->filename().native());
    return name;
}

// Walks both texts once and goes back only to the latest "*". For "a*c" and "abcc", the star first
// takes "b" and "c" matches, but a "c" is left over; the star then takes "bc" and the last "c"
// ends the match.
bool matches(std::string_view pattern_text, std::string_view name_text) {
    const std::u32string p = chars(pattern_text), n = chars(name_text);
    std::size_t pi = 0, ni = 0, star = std::u32string::npos, resume = 0;
    while (ni < n.size()) {
        // The test against "*" keeps a literal star in the file name from using up the pattern's
        // star as an ordinary character.
        if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            resume = ni;
        } else if (star != std::u32string::npos) {
            // Lets the latest star take one more character and retries what follows it. Earlier
            // stars need no second try.
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // Trailing stars may match nothing, but anything else left over is a mismatch: "a?" does not
    // match "a".
    return pi == p.size();
}

std::vector<Expanded> expand(const fs::path& folder, const std::vector<std::string>& entries) {
    std::vector<Expanded> all;
    for (const auto& entry : entries) {
        if (!is_pattern(entry)) {
            all.push_back({entry, true});
            continue;
        }
        auto names = pattern_matches(folder, entry);
        // A pattern without a match stays in the list, so check can refuse it in a row of its own.
        if (names.empty()) all.push_back({entry, false});
        for (auto& n : names) all.push_back({std::move(n), true});
    }
    std::vector<Expanded> unique;
    // Names are compared as text: "talk.mp4" followed by "*.mp4" lists that file once, while
    // "./talk.mp4" remains a separate entry.
    for (auto& e : all)
        if (std::none_of(unique.begin(), unique.end(), [&](const Expanded& u) { return u.name == e.name; }))
            unique.push_back(std::move(e));
    return unique;
}

std::string_view entry_reason(safety::PathError::Kind kind) {
    switch (kind) {
        case PathKind::OutsideFolder: return "this file leads outside the video's folder";
        case PathKind::LoadedVideo: return "this file is the loaded video's own file";
        case PathKind::Empty: return "this file has no name";
        case PathKind::NoVideo: break;
    }
    return "no video is loaded, so there is no folder to read";
}

bool same_file(const fs::path& a, const fs::path& b) {
    // Paths that contain each other have the same components. The canonical forms below catch one
    // file reached through different links.
    if (safety::contains(a, b) && safety::contains(b, a)) return true;
    const auto ra = safety::real_path(a), rb = safety::real_path(b);
    return ra && rb && safety::contains(*ra, *rb) && safety::contains(*rb, *ra);
}

Result<Batch, std::string> Batch::resolve_on(const actions::FfmpegAction& action, const fs::path& video,
                                             const ffmpeg::catalog::Catalog& catalog) {
    std::vector<std::string> entries;
    if (action.batch)
        for (const auto& e : *action.batch)
            if (auto t = utf8::trim(e); !t.empty()) entries.emplace_back(t);
    if (entries.empty()) return err(std::string("the batch names no file"));
    if (action.input && !utf8::trim(*action.input).empty())
        return err(std::string("a batch names its inputs in \"batch\": leave \"input\" out"));
    const fs::path folder = video.parent_path();
    if (folder.empty()) return err(std::string("the video has no folder to read the batch in"));

    auto split = ffmpeg::args::split(action.arguments);
    if (!split) return err("the arguments cannot be read: " + split.error().message());
    auto cleaned = ffmpeg::args::clean_placeholders(std::move(*split));
    if (cleaned.changed) log::debug(kTarget, "ffmpeg batch: placeholders removed from the arguments");

    const std::string output(utf8::trim(action.output));
    // Required even for a single entry; without it, all rows would write to one path.
    if (output.find("{name}") == std::string::npos)
        return err(std::string("a batch's output must hold {name}, the entry's name without its extension"));

    const auto expanded = expand(folder, entries);
    if (expanded.empty()) return err(std::string("no file of the video's folder matches the batch"));

    Batch batch;
    for (const auto& e : expanded) batch.rows.push_back(check(e, video, cleaned.words, output, catalog));
    // Needs the complete list, since a later row can conflict with an earlier one.
    cross_check(batch.rows);
    const auto runnable = std::count_if(batch.rows.begin(), batch.rows.end(), [](const Row& r) { return r.runnable(); });
    log::info(kTarget, "ffmpeg batch: {} file(s), {} runnable", batch.rows.size(), runnable);
    return batch;
}

Result<std::shared_ptr<const Batch>, std::string> resolve_shared(const actions::FfmpegAction& action,
                                                                  const fs::path& video,
                                                                  const ffmpeg::catalog::Catalog& catalog) {
    auto b = Batch::resolve_on(action, video, catalog);
    if (!b) return err(std::move(b).error());
    return std::make_shared<const Batch>(std::move(*b));
}

std::vector<JobSpec> Batch::jobs(std::string_view title) const {
    std::vector<JobSpec> specs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (!r.runnable()) continue;
        // The index is the position in rows, not in specs: if row 0 is refused and row 1 runs, the
        // only spec carries 1. Rows must therefore keep their order while specs are in use.
        specs.push_back({std::string(title) + " · " + r.output_name(), r.input.value_or(fs::path()),
                         r.output.value_or(fs::path()), i});
    }
    return specs;
}

}  // namespace cw::chat::batch
