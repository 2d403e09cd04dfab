#include "core/chat/policy.h"

#include <algorithm>
#include <system_error>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "core/log.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::chat::policy {

namespace {

constexpr const char* kTarget = "clipwright_core::chat::policy";

Decision refused(std::string sentence) {
    Decision d;
    d.refusal = std::move(sentence);
    return d;
}

bool is_placeholder(std::string_view text) {
    return text == "{current_file}" || text == "{input_file}" || text == "{input}";
}

// Whether the output's folder is the video's folder or a granted one (the same folder,
// links resolved).
bool in_a_folder_of_its_own(const fs::path& output, const fs::path& video) {
    const fs::path folder = output.parent_path();
    if (safety::same_file(folder, video.parent_path())) return true;
    const auto granted = safety::granted_folders();
    return std::any_of(granted.begin(), granted.end(), [&](const fs::path& g) { return safety::same_file(folder, g); });
}

}  // namespace

Decision decide_with(const actions::FfmpegAction& action, const fs::path& output, const std::optional<fs::path>& video,
                     const std::vector<ffmpeg::gate::Duration>& starts, const ffmpeg::catalog::Catalog& catalog,
                     const BatchResolver& batches) {
    if (!video) return refused("no video is loaded: there is nothing to give ffmpeg");

    if (action.batch && !action.batch->empty()) {
        if (!batches) return refused("batches cannot be run here");
        auto b = batches(action, *video, catalog);
        if (!b) return refused(std::move(b.error()));
        Decision d;
        d.kind = Decision::Kind::Batch;
        d.batch = std::move(*b);
        return d;
    }

    if (action.input) {
        const std::string_view input = utf8::trim(*action.input);
        if (!input.empty() && !is_placeholder(input)) {
            auto r = safety::resolve_for(video, input, true);
            if (r || r.error().kind != safety::PathError::Kind::LoadedVideo)
                return refused("the input must be the loaded video; a companion file goes as -i inside \"arguments\"");
        }
    }

    auto words = ffmpeg::args::split(action.arguments);
    if (!words) return refused("the arguments cannot be read: " + words.error().message());
    auto cleaned = ffmpeg::args::clean_placeholders(std::move(*words));
    if (cleaned.changed) log::debug(kTarget, "ffmpeg action: placeholders removed from the arguments");

    const std::string& out = output.native();
    if (!utf8::is_valid(out)) return refused("the output path is not valid text");

    auto verdict = ffmpeg::gate::analyze_with(cleaned.words, *video, out, starts, catalog);
    if (!verdict) return refused(verdict.error().message());
    // The output lies in the video's folder or in a folder the user picked, never in a folder
    // below them: a name like "sub/x.mp4" is refused rather than written somewhere the card
    // does not show.
    if (!in_a_folder_of_its_own(verdict->output, *video))
        return refused(ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::Confined, "output").message());

    Decision d;
    d.kind = Decision::Kind::Run;
    if (verdict->kind == ffmpeg::gate::OutputKind::OneFile) {
        std::error_code ec;
        if (fs::exists(verdict->output, ec) && !ec) d.kind = Decision::Kind::Exists;
    }
    d.validated = std::move(*verdict);
    return d;
}

}  // namespace cw::chat::policy
