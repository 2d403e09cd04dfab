/*
 * Renders a card's preview and derives the words and file name for encoding a copied result again.
 * `render` prepares and then runs the preview, while the two naming and word helpers are pure and
 * touch no file.
 */
#include "core/chat/card_preview.h"

#include "core/chat/estimate.h"
#include "core/i18n.h"

namespace cw::chat::card_preview {

Result<preview::Preview, std::string> render(const PreviewJob& job) {
    const auto catalog = job.catalogs ? job.catalogs->get(job.ffmpeg) : std::make_shared<const ffmpeg::catalog::Catalog>();
    auto prepared = job.previews ? preview::prepare_in(*job.previews, job.arguments, job.output, job.video, job.starts,
                                                       *catalog)
                                 : preview::prepare_with(job.arguments, job.output, job.video, job.starts, *catalog);
    if (!prepared) return err(std::move(prepared).error());
    // Success with an empty value means that no preview is needed, which the caller receives as an
    // error text.
    if (!*prepared) return err(std::string(i18n::text_at(i18n::CURRENT, "Card.PreviewNotNeeded")));
    return preview::run(std::move(**prepared), job.ffmpeg, job.cancel);
}

std::optional<std::vector<std::string>> reencode_words(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (w == "-vtag" || w.starts_with("-tag:v")) return std::nullopt;
    if (!estimate::is_copy(words)) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool copy_next = i + 1 < words.size() && words[i + 1] == "copy";
        if (copy_next && (w == "-c" || w == "-codec")) {
            // The general copy also covered video, so it is spelled out for audio, subtitles and
            // data only: "-c copy -ss 5" becomes "-c:a copy -c:s copy -c:d copy -ss 5".
            out.insert(out.end(), {"-c:a", "copy", "-c:s", "copy", "-c:d", "copy"});
            ++i;
        } else if (copy_next && (w == "-vcodec" || w.starts_with("-c:v") || w.starts_with("-codec:v"))) {
            ++i;
        } else {
            out.push_back(w);
        }
    }
    return out;
}

fs::path reencoded_name(const fs::path& result) {
    // Only the file name is returned, without its folder: "/a/cut.mp4" gives "cut-reencoded.mp4".
    const fs::path name = result.filename();
    const std::string stem = name.stem().native();
    const std::string extension = name.extension().native();
    return stem + "-reencoded" + extension;
}

}  // namespace cw::chat::card_preview
