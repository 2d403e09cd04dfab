/*
 * Carries an undo through its stages, with each stage's result passed on by value and no state
 * held in between. plan() sorts the files an entry created, and keep_sources() can sort them again
 * if the player's files have changed by the time the user confirms. trash_plan() then checks each
 * remaining file once more just before sending it off, because the disk may have changed since.
 * settle() needs both the plan and that outcome to tell the journal what is still to undo, and
 * line_saying() words the same two for the chat.
 */
#include "core/jobs/journal_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::jobs::journal {
namespace {

constexpr const char* kTarget = "clipwright_core::jobs::journal";

std::string shown(const fs::path& p) { return log::outside(p.native()); }

std::optional<fs::path> resolved_path(const fs::path& p) {
    // With a null buffer realpath() allocates the result, which is why it is freed once copied. It
    // fails for a path that does not exist, and the caller then gets nullopt.
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

bool listed(const std::vector<fs::path>& list, const fs::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return same_path(q, p); });
}

std::string joined_names(const std::vector<fs::path>& paths, const char* separator) {
    return fmt::format("{}", fmt::join(names(paths), separator));
}

// The plan's kept paths that are not also spared.
std::vector<fs::path> kept_only(const UndoPlan& plan) {
    // keep_sources() puts a file in both `kept` and `spared`; without this filter the chat lines
    // would name it twice.
    std::vector<fs::path> out;
    for (const fs::path& p : plan.kept)
        if (!listed(plan.spared, p)) out.push_back(p);
    return out;
}

}  // namespace

// A path that does not resolve is left out of `canonical`, so the two lists may differ in length
// and their positions do not correspond. Links are resolved once, here, so a link changed later is
// not noticed on this side.
Sources Sources::of(const std::vector<fs::path>& paths) {
    Sources s{paths, {}};
    for (const fs::path& p : paths)
        if (auto c = resolved_path(p)) s.canonical.push_back(std::move(*c));
    return s;
}

// The paths as given are compared first, which also works for a file that no longer exists.
// Resolving finds the same file under another name: with /link pointing to /v, /link/a.mp4 matches
// a given /v/a.mp4.
bool Sources::contains(const fs::path& p) const {
    if (listed(given, p)) return true;
    auto c = resolved_path(p);
    return c && listed(canonical, *c);
}

UndoPlan plan(const Entry& entry, const std::vector<fs::path>& open_in_player) {
    // The video counts as read even if the entry's inputs do not list it.
    std::vector<fs::path> read{entry.video};
    read.insert(read.end(), entry.inputs.begin(), entry.inputs.end());
    const Sources action = Sources::of(read);
    const Sources player = Sources::of(open_in_player);
    UndoPlan out{entry, {}, {}, {}};
    for (const CreatedFile& c : entry.created) {
        struct stat st {};
        // The order of the tests is their priority. A source is put in no list at all, and a file
        // open in the player is spared whether or not it has changed, so unchanged() decides only
        // for files that neither test claims.
        if (action.contains(c.path)) {
            log::info(kTarget, "undo journal: {} is a source, never undone", shown(c.path));
        } else if (player.contains(c.path)) {
            log::info(kTarget, "undo journal: {} is open in the player, kept", shown(c.path));
            out.spared.push_back(c.path);
        } else if (c.unchanged()) {
            out.trash.push_back(c.path);
        } else if (::stat(c.path.c_str(), &st) == 0) {
            // Reached by a changed file that is still there. One that stat() can't find goes in no
            // list, so the user is not told about it.
            out.kept.push_back(c.path);
        }
    }
    return out;
}

void UndoPlan::keep_sources(const std::vector<fs::path>& open_in_player) {
    const Sources player = Sources::of(open_in_player);
    std::vector<fs::path> rest;
    for (fs::path& p : trash) {
        if (!player.contains(p)) {
            rest.push_back(std::move(p));
            continue;
        }
        log::info(kTarget, "undo journal: {} is open in the player, kept", shown(p));
        // Copied here before the next line moves it away. Unlike in plan(), the file lands in both
        // lists, and kept_only() makes up for that.
        kept.push_back(p);
        spared.push_back(std::move(p));
    }
    trash = std::move(rest);
}

std::string UndoPlan::question() const {
    return i18n::tf("Undo.Question", {entry.label, joined_names(trash, "\n")});
}

Undone trash_plan(const UndoPlan& plan, files::Trash& trash) {
    Undone out;
    for (const fs::path& p : plan.trash) {
        struct stat st {};
        // lstat() looks at the name itself, so a link whose target is gone still counts as
        // present. Any failure is taken as gone, and the file appears in no list of the result.
        if (::lstat(p.c_str(), &st) != 0) {
            log::info(kTarget, "undo journal: {} is gone since the plan, nothing to trash", shown(p));
            continue;
        }
        const auto& created = plan.entry.created;
        auto it = std::find_if(created.begin(), created.end(), [&](const CreatedFile& c) { return c.path == p; });
        if (it == created.end())
            it = std::find_if(created.begin(), created.end(),
                              [&](const CreatedFile& c) { return paths::same_components(c.path, p); });
        // A path that matches no created file of the entry is treated like a changed one, so only
        // files the entry lists, still as recorded, can reach the trash.
        if (it == created.end() || !it->unchanged()) {
            log::info(kTarget, "undo journal: {} changed since the confirmation, kept", shown(p));
            out.changed.push_back(p);
            continue;
        }
        auto sent = trash.delete_entry(p);
        if (sent) {
            log::info(kTarget, "undo journal: {} went to the trash", shown(p));
            out.trashed.push_back(p);
        } else {
            log::warn(kTarget, "undo journal: {} could not be trashed: {}", shown(p), sent.error());
            // A refusal does not stop the loop. The error text is moved out only after the log
            // line above has used it.
            out.refused.emplace_back(p, std::move(sent).error());
        }
    }
    return out;
}

Result<void, IoError> settle(const Journal& journal, const UndoPlan& plan, const Undone& undone) {
    // If a was trashed, b refused, c spared and d changed, `remaining` is b and c. Changed and
    // kept files are left out, so a later undo does not offer them again.
    std::vector<fs::path> remaining;
    for (const auto& [p, text] : undone.refused) remaining.push_back(p);
    remaining.insert(remaining.end(), plan.spared.begin(), plan.spared.end());
    return journal.forget(plan.entry, remaining);
}

i18n::Text line_saying(const Undone& undone, const UndoPlan& plan, bool refused_twice) {
    // One file is named; more are counted.
    const std::size_t n = undone.trashed.size();
    // Only exactly one file is named. Zero takes the counted form too, so the message has a first
    // sentence even when nothing was trashed.
    std::vector<i18n::Text> said{n == 1 ? i18n::Text::of("Undo.DoneNamed", {joined_names(undone.trashed, ", ")})
                                        : i18n::Text::counted("Undo.Done", n, {std::to_string(n)})};
    auto add = [&](const char* key, const std::vector<fs::path>& paths) {
        if (paths.empty()) return;
        said.push_back(i18n::Text::of(key, {joined_names(paths, ", ")}));
    };
    add("Undo.Kept", kept_only(plan));
    add("Undo.Spared", plan.spared);
    add("Undo.ChangedSince", undone.changed);
    std::vector<fs::path> refused;
    for (const auto& [p, text] : undone.refused) refused.push_back(p);
    add(refused_twice ? "Undo.RefusedDropped" : "Undo.Refused", refused);
    return i18n::Text::join(std::move(said), " ");
}

i18n::Text open_line(const UndoPlan& plan) {
    std::vector<i18n::Text> said{i18n::Text::of("Undo.Open", {joined_names(plan.spared, ", ")})};
    if (auto kept = kept_only(plan); !kept.empty()) said.push_back(i18n::Text::of("Undo.Kept", {joined_names(kept, ", ")}));
    return i18n::Text::join(std::move(said), " ");
}

// Gives one name per path, in the same order; a path without a file name, such as "/", is shown
// whole.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const fs::path& p : paths) {
        auto name = files::file_name(p);
        out.push_back(utf8::lossy(name ? name->native() : p.native()));
    }
    return out;
}

}  // namespace cw::jobs::journal
