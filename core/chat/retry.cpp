#include "core/chat/retry.h"

namespace cw::chat::retry {

Failure Failure::from_run_error(const ffmpeg::run::RunError& error) {
    using K = ffmpeg::run::RunError::Kind;
    if (error.kind == K::Cancelled) return {Kind::Cancelled, {}, {}};
    return {Kind::Run, error.message(), error.kind == K::Exited ? error.lines : std::vector<std::string>{}};
}

}  // namespace cw::chat::retry
