// Call stacks for panic reports: taken now, or as they were when the exception in flight
// was thrown (by the time a boundary catches it the stack is unwound), and written with
// demangled function names, files and lines from the program's debugging information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace cw::stack_trace {

// Return addresses, innermost first.
using Frames = std::vector<std::uintptr_t>;

inline constexpr std::size_t kMaxFrames = 64;

// The calling thread's stack, from the caller of capture() outward.
Frames capture();

// The stack at the throw of `e` when this thread threw it lately (the last few throws of
// each thread are kept); nothing otherwise.
std::optional<Frames> at_throw(std::exception_ptr e);

// One numbered line per frame with the function's name ("cw::x::f(int)"), followed by
// "at file:line" when known; frames of an inlined call share their number.
std::string describe(const Frames& frames);

}  // namespace cw::stack_trace
