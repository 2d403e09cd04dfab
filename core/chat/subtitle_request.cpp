/*
 * Tells a subtitle edit's files apart by their position in the parser's list.
 */
#include "core/chat/subtitle_request.h"

namespace cw::chat::executor {

SubtitleRequest SubtitleRequest::make(actions::SubtitleEdit edit, fs::path input, const std::vector<fs::path>& paths) {
    SubtitleRequest r{std::move(edit), std::move(input), std::nullopt, std::nullopt};
    // Index 0 is the input, already passed separately; a merge's output moves to index 2.
    std::size_t next = 1;
    if (r.edit.operation.kind == actions::SubtitleOperation::Kind::Merge && paths.size() >= 2) {
        r.second_input = paths[1];
        next = 2;
    }
    if (paths.size() > next) r.output = paths[next];
    return r;
}

}  // namespace cw::chat::executor
