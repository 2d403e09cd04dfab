// The steps of the eleven built-in scenarios, and the building blocks they share. Every check
// of a step is evaluated again on every frame, in order; the first that is not done gives the
// frame's result, so a step is done only on a frame where all its checks hold. Progress lives
// in the fields of `Script`.
#pragma once

#include <string_view>

#include "app/script/script.h"
#include "app/script/checks.h"

namespace cw::app::script {

inline constexpr std::string_view kCutQuestion = "Cut the video from 1:00 to 2:00";
inline constexpr std::string_view kSeekQuestion = "Seek the video to two seconds";
inline constexpr std::string_view kRetryQuestion = "Cut the first second of the video";

// One frame of the run's current step.
StepResult run_step(Script& s, World& w, Instant now);

// The building blocks.
StepResult picture(Script& s, const World& w, Instant now);
StepResult playing(Script& s, World& w, Instant now);
StepResult asking(Script& s, World& w, std::string_view question, Instant now);
StepResult answer(const Script& s, const World& w, Instant now);
StepResult seek_shown(const Script& s, const World& w, Instant now);
StepResult cut(Script& s, World& w, Instant now);
// The "chat-seek" read-back of the video's conversation from its history.
StepResult read_back(Script& s, World& w, Instant now);

}  // namespace cw::app::script
