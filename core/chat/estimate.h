// Time and size estimates of an action's run. For now only the word test the ffmpeg run
// loop needs to find the video encoder of a command.
#pragma once

#include <string_view>

namespace cw::chat::estimate {

// "-c", "-codec", "-vcodec", and any word beginning with "-c:v" or "-codec:v".
bool video_encoder(std::string_view word);

}  // namespace cw::chat::estimate
