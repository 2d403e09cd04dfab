#include "core/chat/estimate.h"

namespace cw::chat::estimate {

bool video_encoder(std::string_view word) {
    return word == "-c" || word == "-codec" || word == "-vcodec" || word.starts_with("-c:v") ||
           word.starts_with("-codec:v");
}

}  // namespace cw::chat::estimate
