/*
 * Shows an xmessage window from a forked child process and ends and reaps that child on
 * destruction.
 */
#include "support/other_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cw::test {

OtherWindow::OtherWindow() {
    pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::execlp("xmessage", "xmessage", "-name", kOtherWindowName, "-geometry", "+900+700", "other window",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

OtherWindow::~OtherWindow() {
    // After a failed fork pid is -1, and kill(-1) would signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace cw::test
