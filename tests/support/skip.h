// A test that cannot run on this machine. Outside CI it skips with its reason; with CI=true,
// where scripts/setup.sh has installed every tool (Xvfb, ffmpeg, xdotool, openbox, ...), it
// fails instead, unless tests/CMakeLists.txt lists it in CLIPWRIGHT_MAY_SKIP with a reason CI
// can never meet (root, a GPU). Every skip in the tests goes through here:
//     if (!env.ok()) CW_SKIP() << "Xvfb could not start";
#pragma once

#include <gtest/gtest.h>

namespace cw::test {

// Whether this run is CI's (CI=true, as CI services set it).
bool in_ci();
// For the running test that cannot run: a skip, or under CI a failure unless it is listed.
::testing::TestPartResult::Type unmet_result();
// The text before the reason: empty for a skip, CI's rule for a failure.
const char* unmet_heading();

}  // namespace cw::test

// Ends the test (or the fixture's SetUp, or a helper returning void) as one that cannot run
// here; the reason is streamed after it, as after GTEST_SKIP().
#define CW_SKIP() \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::cw::test::unmet_heading(), ::cw::test::unmet_result())
