/*
 * Keeps each thread's full name in thread-local storage and gives the kernel a shortened copy.
 */
#include "core/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

namespace cw::thread {
namespace {
thread_local std::optional<std::string> t_name;
}

std::string kernel_name(std::string_view name) {
    if (name.size() <= kKernelNameMax) return std::string(name);
    // name[n] is the first byte left out. With 14 ASCII bytes and a two-byte letter, name[15] is a
    // continuation byte, so n drops to 14.
    std::size_t n = kKernelNameMax;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // keep whole characters
    return std::string(name.substr(0, n));
}

void set_current_name(std::string_view name) {
    t_name = std::string(name);
    pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

std::string current_name() {
    if (t_name) return *t_name;
    // On Linux the main thread's id equals the process id.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
    return "<unnamed>";
}

Result<void, IoError> launch_detached(std::string name, std::function<void()> body) {
    return start_detached(std::move(name), std::move(body));
}

}  // namespace cw::thread
