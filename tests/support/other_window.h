// Another program's window on the tests' display (xmessage, class name "cw-other"), for tests
// where the window under test loses the focus to it; ended with the object.
#pragma once

#include <sys/types.h>

namespace cw::test {

inline constexpr const char* kOtherWindowName = "cw-other";

struct OtherWindow {
    pid_t pid = -1;
    OtherWindow();
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
};

}  // namespace cw::test
