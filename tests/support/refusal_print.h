// Refusals print as their sentences in test failures.
#pragma once

#include <ostream>

#include "core/ffmpeg/gate.h"

namespace cw::ffmpeg::gate {
inline void PrintTo(const Refusal& r, std::ostream* os) { *os << '"' << r.message() << '"'; }
}  // namespace cw::ffmpeg::gate
