// Program commands: carried out for the palette and for the model, and, for the model,
// answered in the chat where it asked (at once, or once a folder check or the settings writer
// answers, or once the video it asked to open is shown or replaced). Also the operations the
// pass shares with them: opening the settings window at a tab, pointing the chat at the
// provider and model the settings name, and the findings shown on the position slider.
#include <algorithm>
#include <system_error>

#include "app/application/app.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/legacy.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using chat::app_actions::AppAction;
using Kind = AppAction::Kind;
using ui::message::Message;
using ui::message::Role;
using ui::player_view::Transport;

constexpr const char* kTarget = "Clipwright::app";

// The cast relies on both enums listing the same tabs in the same order; a tab added to one must
// be added at the same position in the other.
ui::settings_view::Tab tab_of(chat::app_actions::SettingsTab t) {
    return static_cast<ui::settings_view::Tab>(static_cast<int>(t));
}

// Whether the place belongs to the conversation now shown.
bool shown_here(const ui::ChatView& chat, const ReplyPlace& place) {
    // A conversation is recognised by the id of its first message. An empty one matches no place.
    const auto& messages = chat.conversation();
    return !messages.empty() && messages.front().id == place.first;
}

}  // namespace

std::vector<ui::transport::Finding> findings_of(const ui::chat_view::VideoMeasures& measures) {
    // A measured time is never negative; one that is counts as the start.
    auto at = [](std::chrono::nanoseconds d) {
        const auto n = std::max<std::int64_t>(d.count(), 0);
        // Splits nanoseconds into whole seconds and the rest: 1,500,000,000 becomes 1 s and
        // 500,000,000 ns, and -5 becomes zero in both parts.
        return ui::transport::Duration{static_cast<std::uint64_t>(n / 1'000'000'000),
                                       static_cast<std::uint32_t>(n % 1'000'000'000)};
    };
    std::vector<ui::transport::Finding> out;
    for (const auto& entry : measures.entries)
        for (const auto& m : entry.values)
            out.push_back({at(m.start), m.end ? std::optional(at(*m.end)) : std::nullopt});
    return out;
}

// Carries out a command without answering in the chat; take_model_commands adds the answers for
// those the model asked for. Each case ends in the repaint at the bottom.
void App::run_app_action(const shell::Waker& waker, const AppAction& action) {
    log::info(kTarget, "command: {}", action.name());
    ui::PlayerView& player = main->player;
    switch (action.kind) {
    case Kind::SetTheme:
    case Kind::SetLanguage:
    case Kind::SetProvider:
    case Kind::SetModel:
        // Changing and saving are separate steps because the model's commands use the same change
        // but save through a call that reports back.
        change_setting(action);
        send_settings();
        break;
    case Kind::OpenFolder:
        if (action.path) main->files.navigate(fs::path(*action.path), waker);
        else pick_browse_folder(waker);
        break;
    case Kind::OpenVideo:
        if (action.path) open(waker, fs::path(*action.path));
        else pick_file(waker);
        break;
    case Kind::RefreshFiles:
        if (main->files.folder) main->files.navigate(fs::path(*main->files.folder), waker);
        break;
    // Transport commands are only queued on the player here, not carried out.
    case Kind::PlayPause: player.queued.push_back({Transport::Kind::Toggle}); break;
    case Kind::SeekForward: player.queued.push_back({Transport::Kind::Forward}); break;
    case Kind::SeekBack: player.queued.push_back({Transport::Kind::Rewind}); break;
    case Kind::StopPlayback: player.queued.push_back({Transport::Kind::Stop}); break;
    case Kind::OpenSettings:
        if (!settings_view) break;
        // An open window only switches tabs. Going through open_settings_at would reload it from
        // the settings and replace what it currently holds.
        if (!settings_view->open) {
            open_settings_at(tab_of(action.tab));
        } else {
            settings_view->tab = tab_of(action.tab);
            if (action.tab == chat::app_actions::SettingsTab::About && !settings_view->about.checking())
                settings_view->about.clear_result();
        }
        break;
    case Kind::CloseSettings:
        if (settings_view) settings_view->close();
        break;
    case Kind::ClearConversation: clear_conversation(); break;
    case Kind::UndoLast: main->chat.undo_last(); break;
    }
    waker.repaint();
}

// Changes the settings in memory and applies language, provider and model at once. Saving is left
// to the caller.
void App::change_setting(const AppAction& action) {
    switch (action.kind) {
    case Kind::SetTheme:
        // Any value other than light or dark falls back to auto.
        settings.theme = action.value == "light" ? "light" : action.value == "dark" ? "dark" : "auto";
        break;
    case Kind::SetLanguage:
        settings.language = action.value;
        i18n::set_language(settings.language);
        break;
    case Kind::SetProvider:
        settings.active_provider = action.value;
        retarget_chat();
        break;
    case Kind::SetModel:
        // The model is stored under the provider active at this moment, so a command that switches
        // provider has to run before the one that picks its model.
        settings.provider_models.insert_or_assign(settings.active_provider, action.value);
        retarget_chat();
        break;
    default: break;
    }
}

void App::clear_conversation() {
    // The chat may refuse. For the model, take_model_commands notices the refusal because messages
    // are still there.
    if (!main->chat.clear_conversation())
        log::info(kTarget, "the conversation is not cleared: an answer, a capture or a command is running");
}

// Remembers where an answer belongs: the first message identifies the conversation, and the anchor
// is the shown reply if there is one, otherwise the last message. An empty conversation has no
// place.
std::optional<ReplyPlace> App::reply_place() const {
    const ui::ChatView& chat = main->chat;
    const auto& messages = chat.conversation();
    if (messages.empty()) return std::nullopt;
    ReplyPlace place{messages.front().id, messages.back().id};
    if (const auto carried = chat.shown_reply()) place.anchor = *carried;
    return place;
}

void App::take_model_commands(const shell::Waker& waker) {
    if (!chat_actions || chat_actions->app_queue.empty()) return;
    // The queue is emptied before any command runs, and the place is taken once for the whole
    // batch, since commands and their notes can change the conversation's messages.
    std::vector<AppAction> queue = std::exchange(chat_actions->app_queue, {});
    const std::optional<ReplyPlace> place = reply_place();
    for (const AppAction& action : queue) {
        const std::string summary = action.summary();
        switch (action.kind) {
        case Kind::PlayPause:
        case Kind::SeekForward:
        case Kind::SeekBack:
        case Kind::StopPlayback:
        // These get no note in the chat.
        case Kind::UndoLast: run_app_action(waker, action); break;
        case Kind::SetTheme:
        case Kind::SetLanguage:
        case Kind::SetProvider:
        case Kind::SetModel:
            log::info(kTarget, "command: {}", action.name());
            change_setting(action);
            waker.repaint();
            // The writer gets a copy of the settings as they stand after this change, so two
            // changes in one batch are saved and answered separately. With no writer, the change
            // is reported at once as kept for this session only.
            if (writer) asked_settings.push_back({place, writer->send_reporting(settings.clone(), [waker] {
                                                      waker.repaint();
                                                  }),
                                                  summary});
            else report_setting(place, summary, false);
            break;
        case Kind::OpenSettings:
        case Kind::CloseSettings:
            run_app_action(waker, action);
            report_action(place, "app_command", {true, summary});
            break;
        case Kind::ClearConversation:
            run_app_action(waker, action);
            // A successful clear leaves no conversation to answer in, so only a refusal is
            // reported.
            if (!main->chat.conversation().empty())
                report_action(place, "clear_conversation", {false, i18n::Text::of("Action.ConversationKept")});
            break;
        case Kind::OpenVideo:
            if (action.path) {
                const fs::path file(*action.path);
                // Order matters here. An earlier open that has already ended gets its real outcome
                // first, then one still pending for another file is reported as replaced, and only
                // then is the new file recorded. Asking again for a file still opening adds a
                // second waiter, and both get the same outcome.
                settle_model_open();
                replace_model_open(file);
                main->chat.model_opens(file);
                model_open = file;
                model_open_waiters.push_back(place);
            }
            run_app_action(waker, action);
            break;
        case Kind::RefreshFiles: {
            // Copied before the command runs, so the check below concerns the folder that was
            // shown when the model asked.
            const std::optional<fs::path> folder = main->files.folder;
            run_app_action(waker, action);
            if (!folder) report_action(place, "refresh_files", {false, i18n::Text::of("FileBrowser.Empty")});
            else check_asked_folder(waker, *folder, "refresh_files", summary, place);
            break;
        }
        case Kind::OpenFolder:
            run_app_action(waker, action);
            // Without a path the user gets a picker, and no outcome is reported.
            if (action.path) check_asked_folder(waker, fs::path(*action.path), "open_folder", summary, place);
            break;
        }
    }
}

void App::report_action(const std::optional<ReplyPlace>& place, std::string_view name, CommandOutcome outcome) {
    log::info(kTarget, "chat: action {} {}", name, outcome.ok ? "done" : "failed");
    i18n::Text text = i18n::Text::of(outcome.ok ? "Chat.ActionDone" : "Chat.ActionFailed",
                                     {std::string(name), std::move(outcome.text)});
    ui::ChatView& chat = main->chat;
    Message note = Message::note(outcome.ok ? Role::Done : Role::Failed, std::move(text));
    // With no place to return to, the note goes at the end of the chat. If another conversation is
    // shown by now, the outcome is only logged, so it doesn't turn up in an unrelated exchange.
    if (!place) {
        chat.add_message(std::move(note));
        return;
    }
    if (!shown_here(chat, *place)) {
        log::info(kTarget, "chat: the conversation that asked for {} is no longer shown, its outcome is not either",
                  name);
        return;
    }
    chat.place_note(place->anchor, std::move(note));
}

// A change that couldn't be saved still counts as done, because it is in effect for this session;
// the note adds that it wasn't stored.
void App::report_setting(const std::optional<ReplyPlace>& place, std::string summary, bool saved) {
    if (saved) {
        report_action(place, "app_command", {true, std::move(summary)});
        return;
    }
    if (writer && writer->refusals) {
        const bool gone = !place || !shown_here(main->chat, *place);
        // If the asking conversation is no longer shown, report_action will drop the note, so the
        // refusal is raised through the writer's own channel. Otherwise the note tells the user,
        // and the failure is marked as raised with its separate notice off. A missing place counts
        // as tellable, since its note is appended to the chat.
        if (gone && place) {
            writer->refusals->raise();
        } else {
            std::lock_guard lk(writer->refusals->mu);
            if (writer->refusals->failed) {
                writer->refusals->raised = true;
                writer->refusals->notice = false;  // the chat's note below tells it
            }
        }
    }
    i18n::Text kept = i18n::Text::join({std::move(summary), i18n::Text::of("Settings.SavedSessionOnly")}, " \u2014 ");
    report_action(place, "app_command", {true, std::move(kept)});
}

// Tests whether the folder can be listed on a thread of its own, so a slow drive doesn't hold up
// the window. The answer is collected by take_asked_folders.
void App::check_asked_folder(const shell::Waker& waker, fs::path folder, std::string_view command,
                             std::string summary, std::optional<ReplyPlace> place) {
    auto [tx, rx] = make_channel<bool>();
    auto started =
        thread::start_detached("cwr-asked-folder", [tx = std::move(tx), folder = std::move(folder), waker]() mutable {
            std::error_code ec;
            { fs::directory_iterator listing(folder, ec); }
            (void)tx.send(!ec);
            // The sender is released before the repaint, so the pass it wakes finds the channel
            // finished.
            tx.reset();
            waker.repaint();
        });
    if (!started)
        log::warn(kTarget, "the folder asked for could not be checked, no thread ({})", started.error().message());
    asked_folders.push_back({std::move(place), std::move(rx), std::move(summary), command});
}

void App::take_asked_folders() {
    // Requests without an answer yet are put back in their original order. A check that ended
    // without sending a result is reported as unreadable, like a folder that couldn't be listed.
    std::vector<AskedFolder> asked = std::exchange(asked_folders, {});
    for (AskedFolder& a : asked) {
        Recv<bool> r = a.check.try_recv();
        if (r.status == RecvStatus::Empty) {
            asked_folders.push_back(std::move(a));
            continue;
        }
        if (r.ok() && *r.value) report_action(a.place, "app_command", {true, std::move(a.summary)});
        else report_action(a.place, a.command, {false, i18n::Text::of("FileBrowser.Unreadable")});
    }
}

// Does nothing while the outcome is open, that is, while a check is pending or the player is still
// opening. Otherwise it compares what is shown now with what the model asked for and answers
// everyone waiting.
void App::settle_model_open() {
    if (!model_open || open_check) return;
    std::optional<fs::path> now_shown;
    std::optional<i18n::Text> failure;
    if (preview) {
        // A preview hides the player's state, so its working file counts as the video shown.
        now_shown = preview->working;
    } else {
        const ui::PlayerView& player = main->player;
        const ui::player_view::PlayerStatus status = player.status();
        switch (status.kind) {
        case ui::player_view::PlayerStatus::Kind::Empty: failure = i18n::Text::of("Player.Unreadable"); break;
        case ui::player_view::PlayerStatus::Kind::Opening: return;
        case ui::player_view::PlayerStatus::Kind::Shown:
            if (player.media) now_shown = player.media->path;
            else failure = i18n::Text::of("Card.VideoChanged");
            break;
        case ui::player_view::PlayerStatus::Kind::Failed: failure = status.text; break;
        }
    }
    // A video that is shown but isn't the one asked for counts as a failure: if a.mp4 was asked
    // for and b.mp4 is on screen, the answer is that the video changed.
    if (now_shown && !paths::same_components(*now_shown, *model_open)) failure = i18n::Text::of("Card.VideoChanged");
    const fs::path asked = std::move(*model_open);
    model_open.reset();
    if (!failure) {
        report_model_open({true, AppAction{Kind::OpenVideo, {}, asked.string(), {}}.summary()});
        return;
    }
    log::info(kTarget, "chat: action open_video failed: {}", shown(asked));
    main->chat.model_open_failed(asked);
    report_model_open({false, std::move(*failure)});
}

void App::replace_model_open(const fs::path& path) {
    // Opening the same file again replaces nothing, so its waiters keep waiting.
    if (!model_open || paths::same_components(*model_open, path)) return;
    // Gives the earlier open its true outcome if it has one by now. That empties the waiter list,
    // and the report below then reaches nobody; only an open still undecided is told that the
    // video changed.
    settle_model_open();
    report_model_open({false, i18n::Text::of("Card.VideoChanged")});
}

void App::report_model_open(CommandOutcome outcome) {
    // The list is emptied first, so each waiter is answered once.
    std::vector<std::optional<ReplyPlace>> waiting = std::exchange(model_open_waiters, {});
    for (const auto& place : waiting) {
        report_action(place, outcome.ok ? "app_command" : "open_video", outcome);
    }
}

void App::open_settings_at(ui::settings_view::Tab tab) {
    if (!settings_view) return;
    ui::SettingsView& v = *settings_view;
    v.key_store = secrets;
    v.reload([w = waker] { w.repaint(); }, settings);
    v.tab = tab;
    // Without a writer the window gets no settings path, and without a path, for whatever reason,
    // it is marked as run-only.
    v.settings_path = writer ? settings_path : std::nullopt;
    v.run_only = !v.settings_path;
    v.legacy_path = legacy::legacy_file(legacy_dirs);
    // An earlier result on the About tab is cleared, unless a check is still running.
    if (tab == ui::settings_view::Tab::About && !v.about.checking()) v.about.clear_result();
}

void App::retarget_chat() {
    ui::ChatView& chat = main->chat;
    chat.retarget(ui::chat_view::Target::from_settings(settings));
    // The keys are attached after the retarget, so they go to the chat once it has its new target.
    if (secrets) chat.attach_keys(secrets);
}

}  // namespace cw::app
