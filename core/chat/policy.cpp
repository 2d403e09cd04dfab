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

// Whether `name` is one a counter pattern such as "pre_%04d.png" writes: the text around the
// counter, and a number of at least its width, zero-padded to it.
bool in_series(std::string_view pattern, std::string_view name) {
    const auto percent = pattern.find('%');
    if (percent == std::string_view::npos || percent + 3 >= pattern.size() || pattern[percent + 1] != '0' ||
        pattern[percent + 3] != 'd')
        return false;
    const std::size_t width = static_cast<std::size_t>(pattern[percent + 2] - '0');
    const auto prefix = pattern.substr(0, percent), suffix = pattern.substr(percent + 4);
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size() + width)
        return false;
    const auto number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return number.size() == width || number[0] != '0';
}

// The first file of the folder (by its number) that a numbered output would write over.
std::optional<std::string> existing_in_series(const fs::path& pattern) {
    const std::string name = pattern.filename().native();
    std::optional<std::string> first;
    std::error_code ec;
    for (fs::directory_iterator it(pattern.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().native();
        if (!in_series(name, entry)) continue;
        if (!first || entry.size() < first->size() || (entry.size() == first->size() && entry < *first)) first = entry;
    }
    return first;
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
    } else if (auto existing = existing_in_series(verdict->output)) {
        // A series is never replaced: ffmpeg would write it whole, then find one of its
        // names taken when the files are published.
        return refused("the numbered output would write over " + ffmpeg::gate::readable(*existing) +
                       ", which already exists: give the series another name");
    }
    d.validated = std::move(*verdict);
    return d;
}

}  // namespace cw::chat::policy
