/*
 * Turns each requested action into a card with its text, inputs and starting phase. make picks a
 * builder by the request's type; the builder fills the card and decides whether it is refused,
 * ready, asking for a model or waiting on a check. Assemblies and translations also start a thread
 * through the launcher in Checks, whose answer arrives on a channel that the card's phase holds. A
 * transcription card can later be given another cloud engine, which works out its phase again. The
 * card counter is the one piece of changing state shared here.
 */
#include "core/chat/cards.h"

#include <system_error>

#include <fmt/format.h>

#include "core/chat/estimate.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/safety.h"
#include "core/settings.h"
#include "core/thread.h"
#include "core/utf8.h"
#include "core/whisper/engine.h"

namespace cw::chat::cards {

namespace {

constexpr std::string_view kLog = "Clipwright::actions";

// The trimmed text, or none when it is missing or holds nothing but blanks, so callers can choose
// a default title with one test.
std::optional<std::string> not_blank(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    const auto t = utf8::trim(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// A path such as "/" or one ending in a slash has no file name and yields the fallback.
std::string file_name_or(const fs::path& p, std::string_view fallback) {
    const auto name = p.filename();
    return name.empty() ? std::string(fallback) : utf8::lossy(name.native());
}

// The error_code overload keeps a failed lookup from throwing; it reads as false.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void disk_probes(Card& c) {
    c.free_space = estimate::free_space;
    c.is_regular_file = regular_file;
}

// The request is read by shown before it is moved into the card, so these two steps must keep
// their order. With an FFmpeg path the card starts in OwnCheck, and no thread is launched here;
// without one it is refused at once.
Card ffmpeg_card(executor::FfmpegRequest request, const Inputs& in) {
    Card c = shown(request, in.media);
    c.work = std::move(request);
    c.media = in.media;
    c.ffmpeg = in.ffmpeg;
    c.known_duration = in.known_duration;
    c.catalogs = in.catalogs;
    c.phase = in.ffmpeg ? Phase{Phase::Kind::OwnCheck, {}, {}, {}, {}} : Phase::refused(i18n::Text::of("Card.NoFfmpeg"));
    return c;
}

Card assemble_card(executor::AssembleRequest request, const Inputs& in, const Checks& checks) {
    const auto& a = request.action;
    executor::FfmpegRequest look{{"", a.output, std::nullopt, std::nullopt, a.description}, request.output, std::nullopt};
    Card c = shown(look, in.media);
    for (const auto& input : request.inputs) c.rows.push_back({row_name(input, in.media), input});
    if (!not_blank(a.description)) {
        c.title = i18n::t("Card.AssembleTitle");
        c.title_key = "Card.AssembleTitle";
    }
    c.command_line = assemble_redo(a, request.inputs, request.output);
    c.media = in.media;
    c.ffmpeg = in.ffmpeg;
    c.known_duration = in.known_duration;
    c.catalogs = in.catalogs;
    // The order of these tests decides which single reason the user reads when several things are
    // missing. The last branch may dereference all three paths because the earlier ones have ruled
    // out empty values.
    if (!in.media) c.phase = Phase::refused(i18n::Text::of("Card.NoVideo"));
    else if (!in.ffmpeg) c.phase = Phase::refused(i18n::Text::of("Card.NoFfmpeg"));
    else if (!in.ffprobe) c.phase = Phase::refused(i18n::Text::of("Card.NoFfprobe"));
    else {
        auto ch = make_channel<Checked>();
        // One flag is shared by the thread and the card's phase, so setting it through the card
        // reaches the running check.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The job takes its own copy of the request, because the thread may outlive this function
        // and the original is moved into the card at the end.
        AssembleCheck job{request, *in.media, *in.ffmpeg, *in.ffprobe, in.catalogs, in.known_duration};
        auto started = IoError{};
        bool ok = false;
        if (checks.assemble) {
            // The body is mutable because it moves the job and the sender out of its captures, so
            // it can run only once. The repaint comes after the check has returned, when its
            // answer can already be waiting on the channel.
            auto body = [body = checks.assemble, job = std::move(job), tx = std::move(ch.sender), cancel,
                         repaint = checks.repaint]() mutable {
                body(std::move(job), std::move(tx), cancel);
                if (repaint) repaint();
            };
            auto r = checks.launch("cwr-ffmpeg-check", std::move(body));
            ok = bool(r);
            if (!ok) started = r.error();
        } else {
            // Without a check body nothing is launched, and the card is refused with the system's
            // text for ENOSYS instead of waiting on a channel that nobody answers.
            started = IoError::from_errno(ENOSYS);
        }
        c.phase = ok ? Phase{Phase::Kind::Checking, {}, std::make_shared<Receiver<Checked>>(std::move(ch.receiver)),
                             cancel, {}}
                     : Phase::refused(fmt::format("the command could not be checked: {}", started.message()));
    }
    c.work = std::move(request);
    return c;
}

// Only the local engines read a model file; a card the cloud service transcribes needs none.
Phase waiting_phase(const Card& c) {
    // An engine alone is not enough: it must also have a target before the missing local model
    // stops mattering. A card with no model record at all also comes out as Ready.
    const bool cloud = c.cloud && c.cloud->target;
    if (c.model && !c.model->installed && !cloud) return {Phase::Kind::AskDownload, {}, {}, {}, {}};
    return {};
}

Card transcribe_card(TranscribeRequest request, const Inputs& in) {
    // Static, because s may refer to it when the inputs carry no settings.
    static const settings::Settings kDefaults{};
    const settings::Settings& s = in.settings ? *in.settings : kDefaults;
    Card c;
    c.id = next_id();
    const auto parsed = whisper::engine::Language::parse(request.language);
    // The language from the settings replaces only a request for automatic detection; a language
    // named in the request wins. The result is parsed again below, so a bad value in the settings
    // is refused in the same way as a bad one in the request.
    if (parsed && parsed->kind == whisper::engine::Language::Kind::Auto && s.transcribe_language)
        request.language = *s.transcribe_language;
    const auto language = whisper::engine::Language::parse(request.language);
    c.title = i18n::t("Transcribe.Title");
    c.title_key = "Transcribe.Title";
    c.detail = fmt::format("{} · {}", i18n::t("Transcribe.Whisper"),
                           language ? std::string(language->tag()) : request.language);
    c.media = in.media;
    c.ffmpeg = in.ffmpeg;
    c.catalogs = in.catalogs;
    // The engine and the model must be in place before waiting_phase runs, since it reads both to
    // choose between Ready and AskDownload.
    c.cloud = cloud_engine(s, in.store, in.ffmpeg);
    disk_probes(c);
    auto folder = model_folder(s, in.data_dir);
    if (folder) c.model = speech_model(s, *folder);
    if (!in.ffmpeg) c.phase = Phase::refused(i18n::Text::of("Card.NoFfmpeg"));
    else if (!language) c.phase = Phase::refused(i18n::Text::of("Transcribe.BadLanguage", {request.language}));
    else if (!folder) c.phase = Phase::refused(folder.error());
    else c.phase = waiting_phase(c);
    // Moved last, since the refusal text above still reads request.language.
    c.work = std::move(request);
    return c;
}

Card subtitle_card(subtitle_edit::SubtitleRequest request, const Inputs& in) {
    Card c;
    c.id = next_id();
    const auto desc = not_blank(request.edit.description);
    c.title = desc ? *desc : i18n::t("Subtitle.Title");
    if (!desc) c.title_key = "Subtitle.Title";
    c.detail = fmt::format("{} · {}", subtitle_summary(request.edit.operation),
                           file_name_or(request.input, request.edit.input));
    c.media = in.media;
    // This card gets a handle of its own here, not the one from the inputs; the translation card
    // does the same.
    c.catalogs = catalogs::make();
    disk_probes(c);
    c.work = std::move(request);
    return c;
}

Card translate_card(executor::TranslateRequest request, const Inputs& in, const Checks& checks) {
    Card c;
    c.id = next_id();
    // Resolved first but judged later: a missing video is reported ahead of a missing provider or
    // model.
    auto target = translation_target(in.target);
    c.title = i18n::t("Translate.Title");
    c.title_key = "Translate.Title";
    c.detail = fmt::format("{} → {}", file_name_or(request.input, ""), request.target_language);
    c.media = in.media;
    c.catalogs = catalogs::make();
    disk_probes(c);
    if (target) {
        c.target = *target;
        c.target->store = in.store;
    }
    if (!in.media) c.phase = Phase::refused(i18n::Text::of("Card.NoVideo"));
    else if (!target) c.phase = Phase::refused(target.error());
    else {
        auto ch = make_channel<Counts>();
        bool ok = false;
        // With no reading body, ok stays false and the card is refused just as when the thread
        // fails to start. The input path is copied into the thread, so the request can still be
        // moved into the card.
        if (checks.read_translation) {
            auto body = [body = checks.read_translation, input = request.input, tx = std::move(ch.sender),
                         repaint = checks.repaint]() mutable {
                body(std::move(input), std::move(tx));
                if (repaint) repaint();
            };
            ok = bool(checks.launch("cwr-translate-check", std::move(body)));
        }
        c.phase = ok ? Phase{Phase::Kind::ReadingSubtitles, {}, {}, {},
                             std::make_shared<Receiver<Counts>>(std::move(ch.receiver))}
                     : Phase::refused(i18n::Text::of("Translate.ReadFailed"));
    }
    c.work = std::move(request);
    return c;
}

}  // namespace

std::optional<whisper::cloud::CloudEngine> cloud_engine(const settings::Settings& settings,
                                                        const std::shared_ptr<secrets::SecretStore>& store,
                                                        const std::optional<fs::path>& ffmpeg) {
    // An engine is built only around a key store; callers see none as "no cloud service".
    if (!store) return std::nullopt;
    auto engine = whisper::cloud::CloudEngine::from_settings(settings, store);
    engine.ffmpeg = ffmpeg;
    return engine;
}

bool takes_new_engine(const Card& card) {
    // The card's later waiting phases (downloading, refused after its check, asking to
    // confirm) are the action cards' own.
    return std::holds_alternative<TranscribeRequest>(card.work) &&
           (card.phase.kind == Phase::Kind::Ready || card.phase.kind == Phase::Kind::AskDownload);
}

void take_engine(Card& card, std::optional<whisper::cloud::CloudEngine> engine) {
    if (!takes_new_engine(card)) return;
    card.cloud = std::move(engine);
    // The card's own path replaces the engine's when the card has one; otherwise the engine keeps
    // the path it came with.
    if (card.cloud && card.ffmpeg) card.cloud->ffmpeg = card.ffmpeg;
    // The new engine can move the phase either way: a card asking for a download becomes Ready
    // when the engine has a target, and a Ready card without an installed model asks again when
    // the target is gone.
    card.phase = waiting_phase(card);
}

// fetch_add returns the old value, so adding one gives the new one. The first card gets 1, which
// leaves 0 as the id of a card not yet numbered, and cards made on different threads cannot share
// an id.
std::uint64_t next_id() { return LAST_ID.fetch_add(1) + 1; }

Card shown(const executor::FfmpegRequest& request, const std::optional<fs::path>& media) {
    Card c;
    c.id = next_id();
    const auto desc = not_blank(request.action.description);
    c.title = desc ? *desc : i18n::t("Card.Title");
    if (!desc) c.title_key = "Card.Title";
    c.command_line = card_check::card_command_line(request, media);
    return c;
}

std::string row_name(const fs::path& input, const std::optional<fs::path>& media) {
    // With the video at /v/a.mp4, the input /v/clips/b.mp4 reads "clips/b.mp4", while /x/b.mp4
    // lies outside the folder and reads "b.mp4".
    if (media && media->has_parent_path() && safety::contains(media->parent_path(), input)) {
        const auto rel = input.lexically_relative(media->parent_path());
        if (!rel.empty() && rel != ".") return utf8::lossy(rel.native());
    }
    if (!input.filename().empty()) return utf8::lossy(input.filename().native());
    return utf8::lossy(input.native());
}

std::string assemble_redo(const actions::Assemble& action, const std::vector<fs::path>& inputs, const fs::path& output) {
    const bool pip = action.mode == actions::AssembleMode::Pip;
    std::string names;
    for (std::size_t i = 0; i < inputs.size(); ++i) names += (i ? " + " : "") + file_name_or(inputs[i], "?");
    const std::string out = file_name_or(output, action.output);
    // A picture-in-picture line leaves out the transition even when the action carries one.
    const std::string transition =
        !pip && action.transition_ms != 0 ? fmt::format(" transition {}ms", action.transition_ms) : std::string();
    return fmt::format("assemble {} {} -> {}{}", pip ? "pip" : "concat", names, out, transition);
}

Result<fs::path, std::string> model_folder(const settings::Settings& settings, const std::optional<fs::path>& data_dir) {
    if (auto folder = whisper::models::folder(settings.whisper_folder, data_dir)) return *folder;
    // No data folder: a folder of our own in the temporary folder, never a shared one.
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    folder /= "whisper-models";
    // Other users can write to the temporary folder and could put a link at this known name, so
    // links are refused and a folder that fails the check becomes an error, not a fallback.
    auto opened = files::open_private_folder(folder, files::FolderLinks::Refuse);
    if (!opened) return cw::err(i18n::tf("Transcribe.ModelFolderUnusable", {utf8::lossy(folder.native()), opened.error().message()}));
    return folder;
}

SpeechModel speech_model(const settings::Settings& settings, const fs::path& folder) {
    const auto row = whisper::models::find(settings.whisper_model_name);
    const std::string_view file = row ? (*row)->file : std::string_view("ggml-base.bin");
    // An unknown model name has already become the base model's file here. When the status gives
    // no answer, the base model is returned as not installed, which leads waiting_phase to ask for
    // a download unless a cloud service transcribes.
    if (auto state = whisper::models::status(file, folder))
        return {state->path, state->model, state->installed()};
    const auto base = whisper::models::find("ggml-base.bin");
    return {folder / "ggml-base.bin", base ? *base : nullptr, false};
}

std::string subtitle_summary(const actions::SubtitleOperation& op) {
    using K = actions::SubtitleOperation::Kind;
    switch (op.kind) {
    case K::Shift: return i18n::tf("Subtitle.Shift", {std::to_string(op.offset_ms)});
    case K::ChangeFps:
        return i18n::tf("Subtitle.ChangeFps", {fmt::format("{}", op.source_fps), fmt::format("{}", op.target_fps)});
    case K::Convert: return i18n::tf("Subtitle.Convert", {op.target_format});
    case K::Merge: return i18n::t("Subtitle.Merge");
    case K::Reencode: return i18n::t("Subtitle.Reencode");
    }
    // Reached only for a kind that none of the cases names, as each case returns.
    return i18n::t("Subtitle.Reencode");
}

Result<Target, std::string> translation_target(const std::optional<ChatTarget>& target) {
    const auto* entry = target && target->provider ? providers::catalog::find(*target->provider) : nullptr;
    // A found entry implies that target holds a value, so the lines below may dereference it
    // without another test.
    if (!entry) return cw::err(i18n::t("Chat.NoProvider"));
    const auto model = utf8::trim(target->model);
    if (model.empty()) return cw::err(i18n::tf("Chat.NoModel", {std::string(entry->name)}));
    // The trimmed model name is stored, so " m " becomes "m". The store stays empty here;
    // translate_card adds it.
    return Target{std::string(entry->id), std::string(model), target->base_url, target->ollama_base_url, entry, {}};
}

Card make(Work work, const Inputs& in, const Checks& checks) {
    // The request is moved through the visitor into its builder, so work must not be read after
    // this call.
    Card c = std::visit(
        [&](auto&& w) -> Card {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, executor::FfmpegRequest>) {
                log::info(kLog, "chat: ffmpeg action shown on a card, waiting for the user");
                return ffmpeg_card(std::move(w), in);
            } else if constexpr (std::is_same_v<W, executor::AssembleRequest>) {
                log::info(kLog, "chat: assemble action shown on a card, waiting for the user");
                return assemble_card(std::move(w), in, checks);
            } else if constexpr (std::is_same_v<W, TranscribeRequest>) {
                log::info(kLog, "chat: transcribe action shown on a card, waiting for the user");
                return transcribe_card(std::move(w), in);
            } else if constexpr (std::is_same_v<W, subtitle_edit::SubtitleRequest>) {
                log::info(kLog, "chat: subtitle_edit action shown on a card, waiting for the user");
                return subtitle_card(std::move(w), in);
            } else {
                log::info(kLog, "chat: translate_subtitles action shown on a card, waiting for the user");
                return translate_card(std::move(w), in, checks);
            }
        },
        std::move(work));
    c.start_at_once = in.jobs_idle;
    return c;
}

}  // namespace cw::chat::cards
