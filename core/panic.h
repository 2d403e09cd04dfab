// Panics: an exception that escapes a thread or task body. The boundary catches it and
// reports it through the installed hook (the log file installs one; the default writes
// to standard error).
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/stack_trace.h"

namespace cw::panic {

struct Report {
    std::string thread;    // whole name; "main" or "<unnamed>" when the thread has none
    std::string location;  // "file:line:column"
    std::string message;   // the exception's text, or the fixed non-text message
    // The stack where the exception was thrown, when that is known; else where the report
    // was made.
    stack_trace::Frames frames;
};

using Hook = std::function<void(const Report&)>;

// The text used when what escaped carries no text.
inline constexpr std::string_view kNonTextPayload = "panic payload of a non-text type";

// Installs a hook and returns the one it replaces (empty for the default).
Hook set_hook(Hook hook);

// Writes the report the way the platform does without a hook.
void default_hook(const Report& r);

// The text of the exception in flight or given; kNonTextPayload when it has none.
std::string message_of(std::exception_ptr e);

std::string location_text(const std::source_location& loc);

// Reports a panic on the calling thread through the current hook.
void report(const std::source_location& where, std::string_view message);

// Runs body; an escaping exception is reported and swallowed. Returns false on panic.
template <class F>
bool guard(const std::source_location& where, F&& body) {
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        report(where, message_of(std::current_exception()));
        return false;
    }
}

// std::set_terminate handler that reports whatever still escapes before the process ends.
void install_terminate_handler();

}  // namespace cw::panic
