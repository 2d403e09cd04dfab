// Starting a turn on the window's thread: the user's send with its refusals and its deferral
// while the video opens, and the start of the task with everything it needs gathered from
// the view. Nothing here blocks; all reading and waiting happens in the task.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace {

// Bounds how many created files the system prompt carries, however long the conversation gets.
constexpr std::size_t kMaxFilesMade = 5;

// Hours, minutes, seconds and milliseconds, the rest of the nanoseconds cut off: 3725 s and
// 45,000,000 ns give 01:02:05.045. A zero duration counts as not known.
std::string duration_text(const ffmpeg::probe::Duration& d) {
    if (d.is_zero()) return "unknown";
    return fmt::format("{:02}:{:02}:{:02}.{:03}", d.secs / 3600, d.secs / 60 % 60, d.secs % 60, d.nanos / 1'000'000);
}

// The file name and the picture's text go through line_safe, as both end up inside a single line
// of the prompt.
std::string made_line(const MadeFile& f) {
    const std::string name = f.path.has_filename() ? f.path.filename().native() : std::string();
    std::string picture = "no picture";
    if (f.picture)
        picture = f.picture_text ? "picture " + chat::prompt::line_safe(*f.picture_text) : "picture of unknown size";
    const std::string sound =
        f.audio_tracks ? fmt::format("sound ({} audio track(s))", f.audio_tracks) : std::string("no sound");
    return fmt::format("- \"{}\": duration {}, {}, {}\n", chat::prompt::line_safe(name), duration_text(f.duration),
                       picture, sound);
}

std::vector<std::string> labels_of(const auto& tracks) {
    std::vector<std::string> out;
    out.reserve(tracks.size());
    for (const auto& t : tracks) out.push_back(t.label);
    return out;
}

}  // namespace

// Walks the cards from the last to the first and stops at five distinct files. Cards without a
// made file do not count towards the five.
std::string files_made_text(const std::vector<Anchored>& cards) {
    std::vector<fs::path> listed;
    std::string lines;
    for (auto it = cards.rbegin(); it != cards.rend() && listed.size() < kMaxFilesMade; ++it) {
        if (!it->card) continue;
        auto made = it->card->made_file();
        if (!made) continue;
        // A path written by several cards is listed once, with the facts of its latest card.
        if (std::any_of(listed.begin(), listed.end(), [&](const fs::path& p) { return paths::same_components(p, made->path); }))
            continue;
        listed.push_back(made->path);
        lines += made_line(*made);
    }
    if (lines.empty()) return {};
    return "\nFILES THE ACTION CARDS CREATED (measured with ffprobe after the run, newest first; tell the user when "
           "one is not what they asked for)\n" +
           lines;
}

// Returns true once the message is in the list, even when start_turn then only adds an error note.
// On false the attachments are still in place, because every refusal comes before they are taken.
bool ChatView::send_with(Repaint repaint, std::string_view typed, bool with_images) {
    const std::string trimmed(utf8::trim(typed));
    if (trimmed.empty() && (!with_images || attachments.empty())) return false;
    if (turn || session->is_streaming() || pending_send) return false;
    if (history_loading()) {
        const std::string notice = i18n::t("Chat.HistoryLoading");
        // Repeated sends during loading add the notice once, as long as it is still the last
        // message.
        if (messages.empty() || messages.back().role != Role::Notice || messages.back().text != notice)
            messages.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.HistoryLoading")));
        return false;
    }
    std::vector<providers::ImageData> images;
    if (with_images) images = attachments.take_images();
    // A send of pictures alone shows a label in its bubble, while the turn itself still gets the
    // empty text.
    Message user = Message::make(Role::User, trimmed.empty() ? attached_label(images.size()) : trimmed);
    if (inputs.video_opening) {
        Message notice = Message::note(Role::Notice, i18n::Text::of("Chat.VideoOpening"));
        messages.push_back(user);
        messages.push_back(notice);
        just_restored = false;
        // The list holds copies of both messages and the pending send holds the originals. They
        // share their ids, so the deferred send can be matched with the rows already shown.
        pending_send = PendingSend{trimmed, std::move(images), {std::move(user), std::move(notice)}};
        return true;
    }
    just_restored = false;
    messages.push_back(std::move(user));
    capture_guard.clear();
    start_turn(std::move(repaint), trimmed, std::move(images), std::nullopt);
    // start_turn leaves turn empty when it could not start, and then there is nothing to attach
    // the question to.
    if (turn) turn->question = trimmed;
    forget_preview();
    return true;
}

// Collects everything the task will use, so that it need not read the view from its own thread.
// The caller must have checked that the target has a model, which is dereferenced here.
TurnInputs ChatView::turn_inputs(const Target& t, std::string request, std::vector<providers::ImageData> images,
                                 bool tools, std::unique_ptr<Reporter> reporter) const {
    TurnInputs in;
    in.session = session;
    in.tool_memory = tool_memory;
    in.catalog = TurnInput{ffmpeg_path, catalog_cache};
    in.loaded_video = loaded_video;
    in.display_gpu = inputs.display_gpu;
    // Without facts in.video stays empty, and the catalogue is then read only when tools are
    // offered.
    if (inputs.video_facts) {
        chat::prompt::VideoContext v;
        v.metadata = inputs.video_facts->metadata.clone();
        v.position = capture_position.as_nanoseconds();
        v.audio_tracks = labels_of(inputs.video_facts->audio);
        v.subtitle_tracks = labels_of(inputs.video_facts->subtitles);
        v.included_companions = inputs.companions.included;
        v.pending_files = inputs.companions.pending;
        v.folder_listed = inputs.companions_scanned;
        if (inputs.markers.start) v.marker_start = inputs.markers.start->as_nanoseconds();
        if (inputs.markers.end) v.marker_end = inputs.markers.end->as_nanoseconds();
        in.video = std::move(v);
        in.facts = inputs.video_facts;
    }
    in.files_made = files_made_text(cards);
    in.whisper_model = inputs.whisper.model_name;
    in.whisper_folder = inputs.whisper.folder;
    in.address = t.address;
    in.model = *t.model;
    in.endpoint = t.endpoint;
    in.spec = t.spec;
    in.keys = t.keys;
    in.text = std::move(request);
    in.images = std::move(images);
    in.tools = tools;
    in.read_catalog = in.video.has_value() || tools;
    in.reporter = std::move(reporter);
    return in;
}

// Adds the error note and leaves turn empty when there is no provider, no model or no running
// task. The caller makes sure that no other turn is running.
void ChatView::start_turn(Repaint repaint, std::string request, std::vector<providers::ImageData> images,
                          std::optional<Retry> retry) {
    if (!target || !target->spec) {
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.NoProvider")));
        return;
    }
    const Target t = *target;
    const providers::ProviderSpec& spec = *t.spec;
    if (!t.model) {
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.NoModel", {std::string(spec.name)})));
        return;
    }
    auto out = vision::outgoing(spec.id, *t.model, std::move(request), std::move(images));
    if (out.notice) messages.push_back(Message::note(Role::Notice, std::move(*out.notice)));

    auto [tx, rx] = make_channel<Event>();
    // The native Ollama wire gets no tools, nor does a provider and model pair that tool_memory
    // holds as refusing them.
    const bool tools =
        spec.wire != providers::catalog::Wire::OllamaNative && !tool_memory->refused(spec.id, *t.model);
    // Counted now for the log line below, because the text and the images are moved into the
    // inputs next.
    const std::size_t chars = utf8::count(out.text);
    const std::size_t image_count = out.images.size();
    TurnInputs in = turn_inputs(t, std::move(out.text), std::move(out.images), tools,
                                std::make_unique<Reporter>(std::move(tx), repaint));

    // The lambda is mutable because the inputs own the reporter through a unique_ptr and can only
    // be moved on, not copied.
    auto task = runtime::spawn([in = std::move(in)](std::stop_token stop) mutable { run_turn(std::move(in), stop); });
    if (!task) {
        log::warn(kTarget, "chat: the network runtime did not start: {}", task.error().message());
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.Error", {task.error().message()})));
        return;
    }
    log::info(kTarget, "chat: {} sent to {} ({} chars, {} image(s))", retry ? "ffmpeg retry" : "turn", spec.name, chars,
              image_count);
    // The empty reply is added only after the task has started, so a failed start leaves no blank
    // bubble. It is the last message at this point, and running.reply keeps its index.
    messages.push_back(Message::make(Role::Assistant, ""));
    turn_retry = std::move(retry);
    Turn running;
    running.events = std::move(rx);
    running.task.emplace(std::move(*task));
    running.video = loaded_video ? loaded_video : asked_video;
    running.provider_name = spec.name;
    running.reply = messages.size() - 1;
    turn.emplace(std::move(running));
}

// Starts at most one waiting retry, the oldest, and only when no turn is running; the others wait
// for a later call.
void ChatView::send_waiting_repair(Repaint repaint) {
    if (turn || session->is_streaming() || retries.empty()) return;
    Retry retry = std::move(retries.front());
    retries.pop_front();
    // The text is copied because the retry itself moves into the turn with its message still in
    // it.
    std::string text = retry.message;
    start_turn(std::move(repaint), std::move(text), {}, std::move(retry));
}

// Only asks for the stop: turn stays set, and the flag makes a second call do nothing. Both the
// task and the session are cancelled, since the task may be between steps or inside a request.
void ChatView::stop_turn() {
    if (!turn || turn->stopped) return;
    turn->stopped = true;
    if (turn->task) turn->task->cancel();
    session->cancel();
}

}  // namespace cw::app::ui::chat_view
