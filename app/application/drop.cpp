// Dropped files and files handed over by a second copy, routed in one go once a frame:
// pictures to the chat's attachments, one video opened, audio and subtitles beside it made
// companions of the chat, subtitles to the player while no new video comes, and one notice for
// whatever could not be used.
#include "app/application/drop.h"

#include <algorithm>

#include "app/application/app.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/main_view/drop.h"
#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/extensions.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/vision/vision.h"

namespace cw::app {

namespace drop {

namespace {

using media::MediaKind;

// Two paths that both lack a parent count as one folder without asking same_components; if only
// one lacks it, the comparison decides.
bool same_folder(const fs::path& a, const fs::path& b) {
    const fs::path fa = a.parent_path(), fb = b.parent_path();
    if (fa.empty() && fb.empty()) return true;
    return paths::same_components(fa, fb);
}

}  // namespace

// A path ending in a separator has an empty last component, so it gives an empty name just as "."
// and ".." do.
std::string name_of(const fs::path& path) {
    const fs::path last = path.filename();
    if (last.empty() || last == "." || last == "..") return {};
    return utf8::lossy(last.native());
}

Plan route(const std::vector<fs::path>& paths, const std::optional<fs::path>& current) {
    Plan plan;
    std::optional<fs::path> first_video;
    // The first video is looked up before anything is sorted, so a subtitle listed ahead of its
    // video is still judged against that video's folder and not against the one open now.
    for (const fs::path& p : paths)
        if (p.is_absolute() && media::extensions::kind_of(p) == MediaKind::Video) {
            first_video = p;
            break;
        }
    const std::optional<fs::path> reference = first_video ? first_video : current;
    for (const fs::path& p : paths) {
        if (!p.is_absolute()) {
            plan.unsupported.push_back(p);
            continue;
        }
        if (vision::is_image_name(p)) {
            plan.images.push_back(p);
            continue;
        }
        const std::optional<MediaKind> kind = media::extensions::kind_of(p);
        if (!kind || *kind == MediaKind::Image) {
            plan.unsupported.push_back(p);
        } else if (*kind == MediaKind::Video) {
            // first_video is set whenever this line is reached, because p itself is an absolute
            // path of kind Video. The same path given twice matches it both times and does not
            // raise ignored_videos.
            if (paths::same_components(p, *first_video)) plan.video = p;
            else ++plan.ignored_videos;
        } else if (reference) {
            (same_folder(p, *reference) ? plan.companions : plan.elsewhere).push_back(p);
        } else if (*kind == MediaKind::Audio && !plan.video) {
            // With no video dropped and none open, the first audio file is opened in the video's
            // place. Given a.mp3, b.mp3 and c.srt, a.mp3 becomes plan.video and the other two go
            // to need_video, since reference stays empty.
            plan.video = p;
        } else {
            plan.need_video.push_back(p);
        }
    }
    return plan;
}

}  // namespace drop

namespace {

constexpr const char* kTarget = "Clipwright::app";

// Empty names are kept, so the result has as many entries as there are paths and summary_of can
// test its size.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(drop::name_of(p));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " \u00b7 ";
        out += p;
    }
    return out;
}

// The summary of what could not be used, each category in its plain text when it is alone.
std::optional<std::string> summary_of(const drop::Plan& plan) {
    const std::string lang(i18n::code_of(i18n::CURRENT.load()));
    // Each comparison adds 0 or 1, giving 0 to 4. Two ignored videos and one unsupported file make
    // 2, which selects the mixed wording below.
    const std::size_t categories = (plan.ignored_videos > 0) + !plan.unsupported.empty() + !plan.need_video.empty() +
                                   !plan.elsewhere.empty();
    std::vector<std::string> parts;
    if (plan.ignored_videos > 0) parts.push_back(i18n::tf("Drop.OneVideo", {std::to_string(plan.ignored_videos)}));
    auto part = [&](const std::vector<fs::path>& files, const char* plain, const char* mixed) {
        if (files.empty()) return;
        const std::vector<std::string> names = names_of(files);
        // The plain text takes a bare name only for one file in one category; several files go
        // through ui::drop::names first, even when their category is alone.
        if (categories == 1 && names.size() == 1) parts.push_back(i18n::tf(plain, {names.front()}));
        else parts.push_back(i18n::tf(categories == 1 ? plain : mixed, {ui::drop::names(lang, names)}));
    };
    part(plan.unsupported, "Drop.Unsupported", "Drop.UnsupportedMixed");
    part(plan.need_video, "Drop.OpenVideoFirst", "Drop.OpenVideoFirstMixed");
    part(plan.elsewhere, "Drop.Elsewhere", "Drop.ElsewhereMixed");
    if (parts.empty()) return std::nullopt;
    return joined(parts);
}

// One toast of every notice: the waiting and the unsupported names of the companions grouped,
// the other notices as they are.
std::string merged(const std::vector<std::string>& notices) {
    // A single notice is shown exactly as it was written; regrouping only starts at two.
    if (notices.size() == 1) return notices.front();
    const std::string lang(i18n::code_of(i18n::CURRENT.load()));
    const std::string deferred = i18n::t("Drop.Deferred"), unsupported = i18n::t("Drop.Unsupported");
    std::vector<std::string> waiting, refused, kept;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const bool last = i + 1 == notices.size();
        // Notices are finished strings by now, so a file's name is recovered by matching the
        // notice against the template it was made from. The last one is not matched against the
        // unsupported template: take_dropped adds its summary at the end, and that text has to
        // stay whole.
        if (auto name = ui::drop::argument(deferred, notices[i])) waiting.push_back(std::move(*name));
        else if (auto other = last ? std::nullopt : ui::drop::argument(unsupported, notices[i]))
            refused.push_back(std::move(*other));
        else kept.push_back(notices[i]);
    }
    std::vector<std::string> parts;
    if (!waiting.empty())
        parts.push_back(i18n::tf(waiting.size() == 1 ? "Drop.Deferred" : "Drop.DeferredMixed",
                                 {ui::drop::names(lang, waiting)}));
    if (!refused.empty()) parts.push_back(i18n::tf("Drop.UnsupportedMixed", {ui::drop::names(lang, refused)}));
    parts.insert(parts.end(), kept.begin(), kept.end());
    return joined(parts);
}

}  // namespace

void App::take_dropped(ui::shell::Frame& frame) {
    // The flag is read and cleared on every call, so it holds for one frame only. When it was set,
    // the window's drops are discarded, but paths queued by a second copy are still routed.
    const bool browser_took = std::exchange(main->files.drop_taken, false);
    // Queued paths come before dropped ones, so a video among them is the one opened.
    std::vector<fs::path> paths = std::exchange(queued_opens, {});
    if (!browser_took)
        for (const ui::shell::Drop& d : frame.drops)
            for (const std::string& f : d.files)
                if (!f.empty()) paths.emplace_back(f);
    frame.drops.clear();
    if (paths.empty()) return;

    ui::PlayerView& player = main->player;
    std::optional<fs::path> current;
    // A preview's working video takes precedence over the player's media. The value is taken
    // before open() below and is used again at the end to tell whether anything was open.
    if (preview) current = preview->working;
    else if (player.media) current = player.media->path;
    drop::Plan plan = drop::route(paths, current);

    if (!plan.images.empty()) main->chat.attach_dropped(plan.images);

    std::vector<std::string> notices;
    // Companions were sorted against the new video if there is one, so they are offered to the
    // folder under that same video.
    const std::optional<fs::path> companion_video = plan.video ? plan.video : current;
    if (!plan.companions.empty() && companion_video && chat_actions) {
        for (const fs::path& p : plan.companions) {
            // An empty outcome means the scan has not finished, and NotPending means the file is
            // no companion. Success and other errors add no notice here.
            auto outcome = chat_actions->folder.dropped(companion_video, p);
            if (!outcome) {
                log::info(kTarget, "the dropped file waits for the folder's scan: {}", shown(p));
                notices.push_back(i18n::tf("Drop.Deferred", {drop::name_of(p)}));
            } else if (!*outcome && outcome->error().kind == chat::companions::IncludeError::Kind::NotPending) {
                log::info(kTarget, "the dropped file joins no companion: {}", shown(p));
                notices.push_back(i18n::tf("Drop.Unsupported", {drop::name_of(p)}));
            }
        }
    }

    if (plan.video) open(frame.waker, *plan.video);

    // Skipped when a new video was just opened, so that the dropped subtitles are not added to the
    // media it replaces. Subtitles from another folder are tried as well as those beside the
    // video.
    if (!plan.video && player.media) {
        for (const auto* list : {&plan.companions, &plan.elsewhere})
            for (const fs::path& p : *list)
                if (media::extensions::kind_of(p) == media::MediaKind::Subtitle &&
                    player.add_created_subtitle_for(p, std::nullopt))
                    frame.waker.repaint();
    }

    // Pushed after the companions' notices because merged() treats the last entry differently.
    if (auto summary = summary_of(plan)) {
        log::info(kTarget, "drop: {}", log::outside(*summary));
        notices.push_back(std::move(*summary));
    }
    if (!notices.empty()) {
        notify(merged(notices));
        frame.waker.repaint();
    }

    // With nothing open before and nothing opened now, the player shows a refusal too, besides the
    // toast: a lone subtitle dropped on an empty window ends here.
    if (!current && !plan.video && !plan.need_video.empty()) player.refuse(i18n::Text::of("Player.NotAVideo"));
}

}  // namespace cw::app
