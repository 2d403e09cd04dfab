/*
 * Checks a subtitle translation action step by step and builds the request only when each check
 * passes. The first failing check decides the refusal text, so the order matters. The names the
 * model wrote are tested as text, while the file tests use the resolved paths; nothing is written
 * here.
 */
#include "core/chat/translate_request.h"

#include <system_error>

#include "core/chat/ffmpeg_request.h"
#include "core/chat/parser.h"
#include "core/i18n.h"
#include "core/safety.h"
#include "core/subtitles/subtitles.h"
#include "core/subtitles/translate.h"

namespace cw::chat::executor {

namespace {

using subtitles::Format;

bool plain(const std::string& name) {
    return name.find('%') == std::string::npos && !has_parent_dir(fs::path(name));
}

Result<TranslateRequest, i18n::Text> refused(std::string_view key) { return err(i18n::Text::of(std::string(key))); }

}  // namespace

Result<TranslateRequest, i18n::Text> translate_request(const actions::TranslateSubtitles& action,
                                                        const std::vector<fs::path>& paths,
                                                        const std::optional<fs::path>& video) {
    if (!video) return refused("Action.NoVideoNothingWritten");
    // Guards the indexing below: paths[1] is read only when the action names an output.
    if (paths.size() != (action.output ? 2u : 1u)) return refused("Action.PathsNotResolved");
    if (!plain(action.input)) return refused("Action.InputInFolderPlain");
    const fs::path& input = paths[0];
    std::error_code ec;
    // With the error_code form, a path that cannot be examined is refused as missing instead of
    // throwing.
    if (!fs::is_regular_file(input, ec)) return refused("Action.SubtitleMissing");
    const auto format = Format::from_path(input);
    if (!format) return refused("Action.InputNotSubtitle");
    if (!subtitles::translate::is_language_tag(action.target_language)) return refused("Action.InvalidTargetLanguage");
    if (action.source_language && !subtitles::translate::is_language_tag(*action.source_language))
        return refused("Action.InvalidSourceLanguage");

    TranslateRequest request{input, action.target_language, action.source_language, std::nullopt};
    if (action.output) {
        const fs::path& output = paths[1];
        if (!plain(*action.output)) return refused("Action.OutputPlainName");
        if (!parser::is_subtitle_file(output)) return refused("Action.OutputSubtitleName");
        // The input's format is known by now, so an output without a recognised format also
        // differs and is refused.
        if (Format::from_path(output) != format) return refused("Action.OutputSameFormat");
        // Comes before the existence test, which would otherwise give the less exact reason.
        if (safety::same_file(output, input)) return refused("Action.OutputDiffersFromInput");
        // symlink_status does not follow links, so even a link to a missing file counts as
        // existing.
        if (fs::exists(fs::symlink_status(output, ec))) return refused("Action.OutputExistsNotOverwritten");
        request.output = output;
    }
    return request;
}

}  // namespace cw::chat::executor
