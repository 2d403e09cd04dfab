#include "support/children.h"

#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace cw::test {

void expect_no_children() {
    int st = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace cw::test
