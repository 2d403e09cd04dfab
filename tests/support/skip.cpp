/*
 * Decides what becomes of a test that cannot run: outside CI it skips, under CI it fails unless
 * its full name matches the compiled-in list. The result and its heading both ask may_skip, so
 * they agree.
 */
#include "support/skip.h"

#include <fnmatch.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace cw::test {

namespace {

// CLIPWRIGHT_MAY_SKIP: gtest patterns joined by ':' (tests/CMakeLists.txt).
bool listed(const std::string& name) {
    std::string_view list = CLIPWRIGHT_MAY_SKIP;
    while (!list.empty()) {
        const auto end = list.find(':');
        // For the last pattern end is npos, and substr then takes the rest; an empty piece, as
        // between two colons, matches nothing.
        const std::string pattern(list.substr(0, end));
        if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

bool may_skip() {
    if (!in_ci()) return true;
    // With no test running, as in a suite-wide set-up, info is null and the answer under CI is a
    // failure.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info && listed(std::string(info->test_suite_name()) + "." + info->name());
}

}  // namespace

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

::testing::TestPartResult::Type unmet_result() {
    return may_skip() ? ::testing::TestPartResult::kSkip : ::testing::TestPartResult::kFatalFailure;
}

const char* unmet_heading() {
    return may_skip() ? "" : "CI=true: scripts/setup.sh installs all this test needs, yet it cannot run:";
}

}  // namespace cw::test
