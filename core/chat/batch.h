// One ffmpeg action run over several files of the video's folder: its "batch" names and
// patterns expanded, one row per file with its own input, output and verdict, and the
// runnable rows handed to the job queue.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/actions.h"
#include "core/chat/policy.h"
#include "core/ffmpeg/catalog.h"
#include "core/result.h"
#include "core/safety.h"

namespace cw::chat::batch {

namespace fs = std::filesystem;

struct Row {
    policy::Decision decision;  // Run, Exists (the user agrees before it replaces) or Refused
    std::string name;           // the entry as expanded
    std::optional<fs::path> input;
    std::optional<fs::path> output;

    // The output's file name, else the entry's name.
    std::string output_name() const;
    bool runnable() const;
};

struct JobSpec {
    std::string label;  // "{title} · {output name}"
    fs::path input;
    fs::path output;
    std::size_t index = 0;
};

struct Batch {
    std::vector<Row> rows;

    // Writes nothing: reads the folder, file kinds and whether paths exist.
    static Result<Batch, std::string> resolve_on(const actions::FfmpegAction& action, const fs::path& video,
                                                 const ffmpeg::catalog::Catalog& catalog);
    std::vector<JobSpec> jobs(std::string_view title) const;
};

// The chat policy's resolver.
Result<std::shared_ptr<const Batch>, std::string> resolve_shared(const actions::FfmpegAction& action,
                                                                  const fs::path& video,
                                                                  const ffmpeg::catalog::Catalog& catalog);

struct Expanded {
    std::string name;
    bool matched = true;  // false: a pattern that matched no file
};

// Plain names as they are; each pattern ("*", "?") over the folder's regular files, sorted;
// duplicates removed, the first kept.
std::vector<Expanded> expand(const fs::path& folder, const std::vector<std::string>& entries);

// The whole name against the whole pattern, by characters; case counts.
bool matches(std::string_view pattern, std::string_view name);

std::string_view entry_reason(safety::PathError::Kind kind);

// Same components, or both exist and their canonical paths have the same components.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace cw::chat::batch
