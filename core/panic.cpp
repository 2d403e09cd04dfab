/*
 * Keeps one process-wide hook behind a mutex and sends panic reports to it, or to standard error
 * when none is set. report gathers the thread name, place, message and stack on the calling
 * thread; the terminate handler feeds it the exception in flight and then aborts.
 */
#include "core/panic.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/thread.h"

namespace cw::panic {
namespace {
std::mutex g_mu;
Hook g_hook;
}  // namespace

Hook set_hook(Hook hook) {
    std::lock_guard lk(g_mu);
    std::swap(g_hook, hook);
    return hook;
}

void default_hook(const Report& r) {
    std::fprintf(stderr, "thread '%s' panicked at %s:\n%s\n", r.thread.c_str(), r.location.c_str(),
                 r.message.c_str());
}

std::string message_of(std::exception_ptr e) {
    if (!e) return std::string(kNonTextPayload);
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? std::string(s) : std::string(kNonTextPayload);
    } catch (...) {
        return std::string(kNonTextPayload);
    }
}

std::string location_text(const std::source_location& loc) {
    return std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column());
}

void report(const std::source_location& where, std::string_view message) {
    // Needs the exception still in flight, so call report from inside the catch block; otherwise
    // the stack is that of this call.
    auto thrown = stack_trace::at_throw(std::current_exception());
    Report r{thread::current_name(), location_text(where), std::string(message),
             thrown ? std::move(*thrown) : stack_trace::capture()};
    // The hook is copied and run outside the lock, so a hook may itself call set_hook or report
    // without deadlock.
    Hook h;
    {
        std::lock_guard lk(g_mu);
        h = g_hook;
    }
    if (h)
        h(r);
    else
        default_hook(r);
}

void install_terminate_handler() {
    std::set_terminate([] {
        report(std::source_location::current(), message_of(std::current_exception()));
        std::abort();
    });
}

}  // namespace cw::panic
