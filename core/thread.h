// Named threads with the panic boundary.
#pragma once

#include <functional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/io_error.h"
#include "core/panic.h"
#include "core/result.h"

namespace cw::thread {

// Linux keeps at most 15 bytes of a thread's name.
inline constexpr std::size_t kKernelNameMax = 15;

// Names the calling thread: the whole name for logs and panic reports, the first
// 15 bytes (cut at a character boundary) for the kernel.
void set_current_name(std::string_view name);

// The calling thread's whole name; "main" for the unnamed main thread, "<unnamed>" otherwise.
std::string current_name();

// The name as the kernel gets it.
std::string kernel_name(std::string_view name);

// Starts a thread that names itself and runs body behind the panic boundary, or says why
// the system refused it (body is then dropped unrun). body may take a std::stop_token (the
// jthread's). An empty name leaves the thread unnamed, for helpers that belong to no
// module's work.
template <class F>
Result<std::jthread, IoError> start(std::string name, F body,
                                    std::source_location where = std::source_location::current()) {
    try {
        return std::jthread([name = std::move(name), body = std::move(body), where](std::stop_token st) mutable {
            if (!name.empty()) set_current_name(name);
            panic::guard(where, [&] {
                if constexpr (std::is_invocable_v<F&, std::stop_token>)
                    body(st);
                else
                    body();
            });
        });
    } catch (const std::system_error& e) {
        return cw::err(IoError::from_code(e.code()));
    }
}

// Starts a thread that is never joined.
template <class F>
Result<void, IoError> start_detached(std::string name, F body,
                                     std::source_location where = std::source_location::current()) {
    auto started = start(std::move(name), std::move(body), where);
    if (!started) return cw::err(std::move(started).error());
    started->detach();
    return {};
}

// start_detached behind a plain function type: the workers that answer on a channel take one
// of these so that tests can refuse the start.
using Launch = std::function<Result<void, IoError>(std::string name, std::function<void()> body)>;
Result<void, IoError> launch_detached(std::string name, std::function<void()> body);

}  // namespace cw::thread
