/*
 * Notes the stack of each throw that comes through here and turns return addresses into readable
 * text. The __cxa_throw at the end walks the stack into a small per-thread ring of plain records
 * before handing the throw on to the runtime. at_throw() searches that ring, so it must run on the
 * thread that threw; capture() uses the same walk at once. describe() asks libbacktrace for lines,
 * then for a symbol, then dladdr, and prints the bare address when none of them knows a name.
 */
#include "core/stack_trace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace cw::stack_trace {
namespace {

// Collects return addresses once the frame of `after` has gone by (the walking code's own
// frames are not the caller's business).
struct Walk {
    const void* after;
    bool passed;
    std::uintptr_t* out;
    std::size_t n;
};

// Frames up to and including that of `after` are dropped; if that function is never met, nothing
// is stored and n stays 0.
_Unwind_Reason_Code step(_Unwind_Context* c, void* arg) {
    auto* w = static_cast<Walk*>(arg);
    const std::uintptr_t ip = _Unwind_GetIP(c);
    if (ip == 0) return _URC_END_OF_STACK;
    if (!w->passed) {
        w->passed = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip)) == w->after;
        return _URC_NO_REASON;
    }
    if (w->n == kMaxFrames) return _URC_END_OF_STACK;
    w->out[w->n++] = ip;
    return _URC_NO_REASON;
}

std::size_t walk(const void* after, std::uintptr_t* out) {
    Walk w{after, false, out, 0};
    _Unwind_Backtrace(step, &w);
    return w.n;
}

// The last throws of each thread, as plain data: a throw runs no constructor here.
struct Thrown {
    const void* object;
    std::size_t n;
    std::uintptr_t frames[kMaxFrames];
};
constexpr std::size_t kKept = 4;
thread_local Thrown t_thrown[kKept];
thread_local std::size_t t_count;

backtrace_state* debug_info() {
    // Built once, with the 1 letting several threads share it. Errors are swallowed here, so the
    // state may be null, which describe() checks for.
    static backtrace_state* state = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return state;
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

struct Lines {
    std::string* out;
    std::size_t number;
    bool named = false;
};

void ignore_error(void*, const char*, int) {}

int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* l = static_cast<Lines*>(data);
    // Without a function name `named` stays false and describe() tries the symbol tables.
    // Returning 0 lets libbacktrace go on to the other functions inlined at this address.
    if (!function) return 0;
    l->named = true;
    *l->out += fmt::format("\n  {:>2}: {}", l->number, demangled(function));
    if (file) *l->out += fmt::format("\n             at {}:{}", file, line);
    return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
    if (name) *static_cast<std::string*>(data) = demangled(name);
}

}  // namespace

// Inlined into its caller, this would have no frame of its own for step() to recognise.
[[gnu::noinline]] Frames capture() {
    std::uintptr_t frames[kMaxFrames];
    return Frames(frames, frames + walk(reinterpret_cast<const void*>(&capture), frames));
}

std::optional<Frames> at_throw(std::exception_ptr e) {
    if (!e) return std::nullopt;
    const void* object = nullptr;  // known for std::exception payloads only
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        // The cast gives the address of the whole thrown object, as __cxa_throw was handed it; &x
        // may point at a base inside it.
        object = dynamic_cast<const void*>(&x);
    } catch (...) {
    }
    for (std::size_t i = 0; i < kKept && i < t_count; ++i) {
        // With t_count at 6 the slots are visited in the order 1, 0, 3, 2.
        const Thrown& t = t_thrown[(t_count - 1 - i) % kKept];  // the newest first
        if (object && t.object != object) continue;
        return Frames(t.frames, t.frames + t.n);
    }
    return std::nullopt;
}

std::string describe(const Frames& frames) {
    std::string out;
    backtrace_state* state = debug_info();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::uintptr_t pc = frames[i] - 1;  // inside the call, not after it
        Lines lines{&out, i};
        if (state) backtrace_pcinfo(state, pc, on_line, ignore_error, &lines);
        if (lines.named) continue;
        std::string name;
        if (state) backtrace_syminfo(state, pc, on_symbol, ignore_error, &name);
        Dl_info info{};
        if (name.empty() && ::dladdr(reinterpret_cast<void*>(pc), &info)) {
            if (info.dli_sname) name = demangled(info.dli_sname);
            else if (info.dli_fname) name = fmt::format("{:#x} in {}", frames[i], info.dli_fname);
        }
        if (name.empty()) name = fmt::format("{:#x}", frames[i]);
        out += fmt::format("\n  {:>2}: {}", i, name);
    }
    return out;
}

}  // namespace cw::stack_trace

// Every throw passes here first: the stack is noted while it is still there, then the
// runtime's own __cxa_throw goes on as usual.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    using namespace cw::stack_trace;
    // The fifth throw takes slot 0 again, over the oldest record.
    Thrown& t = t_thrown[t_count++ % kKept];
    t.object = object;
    t.n = walk(reinterpret_cast<const void*>(&__cxa_throw), t.frames);
    using Throw = void (*)(void*, void*, void (*)(void*));
    // RTLD_NEXT looks past this definition, so the lookup does not come back to this function.
    static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!next) std::abort();
    next(object, type, destroy);
    __builtin_unreachable();
}
