// Checks on the child processes of the test program.
#pragma once

namespace cw::test {

// Every child of this process has been reaped (none running, no zombie).
void expect_no_children();

}  // namespace cw::test
