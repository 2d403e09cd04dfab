// The instruments of scripted runs: the time limits, the search for a painted interface text,
// the click on such a text, the three waits (picture, answer, cut) and the question put to the
// chat. They read the views' state and the kit's records of this frame; the scenarios' steps
// (steps.h) are made of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/script/script.h"
#include "app/script/mouse.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/records.h"
#include "app/ui/shell/shell.h"

namespace cw::app::script {

using Instant = std::chrono::steady_clock::time_point;

// The limits, in whole seconds, and where each is measured from.
inline constexpr std::chrono::seconds kPictureLimit{30};         // step_started
inline constexpr std::chrono::seconds kAnswerLimit{30};          // asked_at
inline constexpr std::chrono::seconds kPlaybackLimit{30};        // playing_since
inline constexpr std::chrono::seconds kSeekLimit{30};            // asked_at
inline constexpr std::chrono::seconds kCardLimit{60};            // asked_at
inline constexpr std::chrono::seconds kReadBackLimit{90};        // asked_at
inline constexpr std::chrono::seconds kCompareButtonLimit{20};   // compare_since
inline constexpr std::chrono::seconds kComparePicturesLimit{20}; // compare_clicked_at
inline constexpr std::chrono::seconds kCompareClickAgain{2};     // compare_last_click

inline constexpr const char* kVideoVariable = "CLIPWRIGHT_SCRIPT_VIDEO";
inline constexpr const char* kServerVariable = "CLIPWRIGHT_SCRIPT_LLM_URL";

// Whether the whole seconds from `start` to `now` are at least `limit`; a `now` before the
// start counts as no time at all.
bool limit_reached(Instant start, Instant now, std::chrono::seconds limit);

// What the kit painted so far this frame.
struct Painted {
    std::span<const ui::records::Text> texts;
    std::span<const ui::records::Widget> widgets;
    std::span<const ui::records::Texture> textures;

    static Painted this_frame();
};

// What a step reads and acts on: the three views, the configured FFmpeg folder, this frame's
// paint records, the run's pointer and the window's repaints.
struct World {
    ui::PlayerView& player;
    ui::FilesView& files;
    ui::ChatView& chat;
    std::optional<std::filesystem::path> ffmpeg_folder;
    Painted painted;
    Mouse& mouse;
    ui::shell::Waker waker;
};

// The screen points (centres) of every text of the background layer equal to the label byte
// for byte whose centre lies inside its clip rectangle, edges included, in paint order.
std::vector<Point> drawn_texts(const Painted& painted, std::string_view label);

enum class Click { NothingToClick, Wait, Clicked };
// Clicks the label's last painted place when it sat at the same point at the previous check
// and an enabled widget of the background layer senses clicks there (the latest one drawn
// that contains it). Clicked: the four pointer events are queued; the answer is then a Wait.
Click click_label(Script& script, const Painted& painted, Mouse& mouse, std::string_view label);

// A turn of the chat is under way: running, or held until the video has opened.
bool turn_under_way(const ui::ChatView& chat);
// The chat's newest action card; none without one.
ui::ActionCard* last_card(ui::ChatView& chat);

StepResult wait_for_picture(const ui::player_view::PlayerStatus& status, Instant start, Instant now);
StepResult wait_for_answer(bool turn_running, std::span<const ui::message::Message> messages, Instant start,
                           Instant now);
// Presses Run on the chat's last card when it is ready, then waits for "cut.mp4" in the list.
StepResult wait_for_cut(ui::ChatView& chat, std::span<const ui::files_view::Row> listed, bool& clicked, Instant start,
                        Instant now);
// Points the chat at the scripted server and sends the question. Done: the question was taken.
StepResult ask_to(const ui::shell::Waker& waker, ui::ChatView& chat, const std::optional<std::string>& server,
                  std::string_view question);

// The scripted chat server's address: missing when unset, not UTF-8 or empty.
std::optional<std::string> server_address();
// The "full" scenario's video, as raw bytes; none when unset.
std::optional<std::filesystem::path> script_video();

}  // namespace cw::app::script
