// The two cards checked by threads of their own before anything runs. An assembly has every
// input probed, the inputs named for the command and the whole lowered to one ffmpeg request,
// which is checked like any command; a translation has its subtitle file read and cut into
// model requests. With them, the sentences of an assembly's errors.
#pragma once

#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/chat/card_check.h"
#include "core/chat/cards.h"
#include "core/ffmpeg/assemble.h"

namespace cw::chat::card_assemble {

using card_check::Checked;
using Duration = std::chrono::nanoseconds;

// The assembly's record; none when the check was cancelled during a probe.
std::optional<Checked> assembled(const cards::AssembleCheck& job, const CancelFlag& cancel,
                                 Duration probe_deadline = ffmpeg::probe::kDeadline);
// The body of an assembly card's "cwr-ffmpeg-check" thread: sends the record, or nothing
// when cancelled.
void check_assemble(cards::AssembleCheck job, Sender<Checked> tx, CancelFlag cancel);

// The numbers of spoken cues and of model requests of a subtitle file, or the card's refusal.
cards::Counts translation_counts(const std::filesystem::path& input);
// The body of a translation card's "cwr-translate-check" thread.
void read_translation(std::filesystem::path input, Sender<cards::Counts> tx);

// The card's sentence for an assembly error, in the interface language.
std::string assemble_error_text(const ffmpeg::assemble::AssembleError& error);

// The two bodies, with the window's repaint, for the dispatcher's cards.
cards::Checks checks(std::function<void()> repaint);

}  // namespace cw::chat::card_assemble
