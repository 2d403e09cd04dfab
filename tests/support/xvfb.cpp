#include "support/xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>

namespace cw::test {

struct XvfbServer {
    pid_t pid = -1;
    std::string display;

    explicit XvfbServer(const char* screen = "1920x1080x24") { start(screen); }
    ~XvfbServer() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    void start(const char* screen) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_t parent = ::getpid();
        pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            int out = ::dup(fds[1]);  // without close-on-exec
            std::string fd = std::to_string(out);
            // No key repeats: on a busy machine the release that xdotool sends right after a press
            // can come later than the usual repeat delay, and the key would count twice.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset", "-ardelay", "30000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
            return;
        }
        display = ":" + number;
    }
};

const std::string& xvfb_display() {
    static XvfbServer server;
    return server.display;
}

Xvfb::Xvfb(const std::string& screen) : server_(std::make_unique<XvfbServer>((screen + "x24").c_str())) {}
Xvfb::~Xvfb() = default;
const std::string& Xvfb::display() const { return server_->display; }

namespace {
std::string made(const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    return p.string();
}
}  // namespace

namespace {

// SDL unloads the GL libraries when a window's video ends, and Mesa and llvmpipe's compiler keep
// blocks for the life of the process; once unloaded, those blocks could not be told from leaks of
// ours. In the sanitizer build they stay loaded, so that the reports name them and the
// suppressions of tests/support/sanitizers.cpp apply.
void keep_gl_loaded() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool kept = [] {
        for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    (void)kept;
#endif
}

}  // namespace

WindowEnv::WindowEnv()
    : display_("DISPLAY", xvfb_display()),
      home_var_("HOME", home_.path().string()),
      config_("XDG_CONFIG_HOME", made(home_ / ".config")),
      data_("XDG_DATA_HOME", made(home_ / ".local/share")),
      cache_("XDG_CACHE_HOME", made(home_ / ".cache")),
      state_("XDG_STATE_HOME", made(home_ / ".local/state")),
      runtime_("XDG_RUNTIME_DIR", made(home_ / "runtime")) {
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    keep_gl_loaded();
}

namespace {

// Whether a window manager has announced itself on the root window, through a window that
// still exists (the root's property outlives a manager that ended).
bool wm_running() {
    return std::system("id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}'); "
                       "[ -n \"$id\" ] && xprop -id \"$id\" _NET_WM_NAME >/dev/null 2>&1") == 0;
}

}  // namespace

WindowManager::WindowManager() {
    if (xvfb_display().empty()) return;
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("DISPLAY", xvfb_display().c_str(), 1);
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (wm_running()) {
            ok_ = true;
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(50'000);
    }
}

WindowManager::~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace cw::test
