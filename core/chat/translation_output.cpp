// Where a translation is written, and the texts of its outcome.
#include <system_error>

#include <fmt/format.h>

#include "core/chat/ffmpeg_request.h"
#include "core/chat/translation.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/safety.h"
#include "core/subtitles/translate.h"
#include "core/utf8.h"

namespace cw::chat::translation {

namespace {

using subtitles::Format;
using subtitles::SubtitleError;

// symlink_status looks at the link itself, so a link whose target is gone still counts as a taken
// name.
bool exists_here(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Vets the path that came with the request. A refusal is not an error: translate_target then picks
// a name beside the input.
bool usable_output(const TranslateRequest& request, Format format, const fs::path& output) {
    if (Format::from_path(output) != format) return false;
    const std::string ext = output.extension().string();
    const std::string_view wanted = subtitles::translate::extension_for(format, request.input);
    // The empty test comes first because substr(1), which drops the dot, would throw on an empty
    // string. Case is ignored, so ".SRT" matches "srt".
    if (ext.empty() || !utf8::iequals_ascii(std::string_view(ext).substr(1), wanted)) return false;
    const std::string name = output.filename().string();
    if (name.empty() || name[0] == '.') return false;
    return inside_input_folder(request.input, output) && !safety::same_file(output, request.input) &&
           !exists_here(output);
}

// Resolves links and relative parts so that two spellings of one folder compare equal. A bare file
// name has an empty parent, which stands for the current folder; if the folder cannot be resolved,
// for instance because it does not exist, the plain parent is returned.
fs::path folder_of(const fs::path& p) {
    fs::path parent = p.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::path canonical = fs::canonical(parent, ec);
    return ec ? parent : canonical;
}

// Gives the shortest text that reads back as the same number: 23.976 stays "23.976", where
// std::to_string would give "23.976000".
std::string rate(double v) { return fmt::format("{}", v); }

}  // namespace

fs::path translate_target(const TranslateRequest& request, Format format) {
    if (request.output && usable_output(request, format, *request.output)) return *request.output;
    const std::string tag(utf8::trim(request.target_language));
    for (std::uint32_t n = 1;; ++n) {
        fs::path candidate = subtitles::translate::language_sibling(request.input, tag, format, n);
        // Stops at the first n whose name is free. The test for UINT32_MAX ends the search there,
        // before the counter could wrap to 0 and go round forever.
        if (!exists_here(candidate) || n == UINT32_MAX) return candidate;
    }
}

bool inside_input_folder(const fs::path& input, const fs::path& output) {
    if (executor::has_parent_dir(output)) return false;
    // Compares folders, not files, so the output itself need not exist yet.
    return safety::contains(folder_of(input), folder_of(output));
}

std::string subtitle_error(const SubtitleError& e) {
    switch (e.kind) {
        case SubtitleError::Kind::NotSubtitleFile: return i18n::t("Translate.UnknownFormat");
        case SubtitleError::Kind::UnknownFormat:
            return i18n::tf("Translate.UnknownTargetFormat", {debug_fmt::quoted(e.text)});
        case SubtitleError::Kind::UnknownEncoding:
            return i18n::tf("Translate.UnknownEncoding", {debug_fmt::quoted(e.text)});
        case SubtitleError::Kind::InvalidText: return i18n::tf("Translate.Undecodable", {e.text});
        case SubtitleError::Kind::MissingWebVttHeader: return i18n::t("Translate.MissingWebVttHeader");
        case SubtitleError::Kind::BadAssFormat: return i18n::tf("Translate.InvalidAssFormat", {e.text});
        case SubtitleError::Kind::BadFrameRates:
            return i18n::tf("Translate.InvalidFrameRate", {rate(e.from_rate), rate(e.to_rate)});
        case SubtitleError::Kind::OutputIsInput: return i18n::t("Translate.OutputIsInput");
        case SubtitleError::Kind::OutputExists: return i18n::t("Translate.OutputExists");
        // Leaves the switch for the general text below, which mentions no details of the error.
        case SubtitleError::Kind::Io: break;
    }
    return i18n::t("Translate.Io");
}

std::string cite(const std::vector<std::uint64_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size() && i < 5; ++i) out += (i ? ", " : "") + std::to_string(numbers[i]);
    // Exactly five numbers are shown in full, without the ellipsis.
    if (numbers.size() > 5) out += "\u2026";
    return out;
}

Summary summary(std::string_view file_name, std::uint64_t cues, const std::vector<std::uint64_t>& untranslated,
                const std::vector<std::uint64_t>& unchanged) {
    std::vector<std::string> line_notes, detail_notes;
    auto note = [&](const std::vector<std::uint64_t>& numbers, std::string_view line_key, std::string_view detail_key) {
        if (numbers.empty()) return;
        const std::string count = std::to_string(numbers.size());
        const std::string cited = cite(numbers);
        line_notes.push_back(i18n::tf(line_key, {count, cited}));
        detail_notes.push_back(i18n::tf(detail_key, {count, cited}));
    };
    note(untranslated, "Translate.UntranslatedText", "Translate.Untranslated");
    note(unchanged, "Translate.UnchangedText", "Translate.Unchanged");
    const std::string count = std::to_string(cues);
    if (line_notes.empty()) return {i18n::tf("Translate.Created", {file_name, count}), std::nullopt};
    // Puts the separator before each part except the first, so a single note comes out bare.
    auto join = [](const std::vector<std::string>& parts, std::string_view sep) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
        return out;
    };
    return {i18n::tf("Translate.CreatedWithNotes", {file_name, count, join(line_notes, "; ")}),
            join(detail_notes, " \u00b7 ")};
}

}  // namespace cw::chat::translation
