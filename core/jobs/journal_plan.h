// Undo plans: which files of a journal entry go to the trash (never a file the action
// read, one open in the player, or one changed since it was made), carrying a plan out
// through a trash passed in, bringing the journal up to date, and the chat lines after.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/i18n.h"
#include "core/io_error.h"
#include "core/jobs/journal.h"
#include "core/result.h"

namespace cw::jobs::journal {

// Paths for membership tests: as given and, where they resolve, canonical.
struct Sources {
    std::vector<fs::path> given;
    std::vector<fs::path> canonical;

    static Sources of(const std::vector<fs::path>& paths);
    bool contains(const fs::path& p) const;
};

struct UndoPlan {
    Entry entry;                  // the copy the plan was made from
    std::vector<fs::path> trash;  // to send to the trash
    std::vector<fs::path> kept;   // changed since they were created
    std::vector<fs::path> spared;  // open in the player

    // Moves the planned files open in the player out of `trash`.
    void keep_sources(const std::vector<fs::path>& open_in_player);
    std::string question() const;
};

struct Undone {
    std::vector<fs::path> trashed;
    std::vector<std::pair<fs::path, std::string>> refused;  // with the trash's text
    std::vector<fs::path> changed;                          // since the confirmation
};

UndoPlan plan(const Entry& entry, const std::vector<fs::path>& open_in_player);
// Runs on the undo thread: touches the planned files only, never the journal.
Undone trash_plan(const UndoPlan& plan, files::Trash& trash);
// Keeps in the journal only the refused and the spared files (and files added since).
Result<void, IoError> settle(const Journal& journal, const UndoPlan& plan, const Undone& undone);

// The chat's lines after an undo, kept as texts so that they read in the language that draws them.
i18n::Text line_saying(const Undone& undone, const UndoPlan& plan, bool refused_twice);
i18n::Text open_line(const UndoPlan& plan);
std::vector<std::string> names(const std::vector<fs::path>& paths);

}  // namespace cw::jobs::journal
