// The program's detached workers that outlive the test that started them and, while they
// run, read the environment, start children or use process-wide libraries ("player-open",
// "player-feed", "cwr-markers", "ffmpeg-locate", the pickers' "file-picker", "cwr-hw-probe",
// "legacy-keys", "onboarding-check", "cwr-undo", "cwr-compare-probe", the key store's reads and
// writes, the settings' re-import, the asked folders, the open checks, the history loads, the
// compare seeks, the subtitle reads and the dropped pictures' reads). A test that changes the
// environment first lets them end: setenv moves the environment's table while such a thread
// reads it; and a test process lets them end before its statics go.
#pragma once

#include <string_view>

namespace cw::test {

// Waits until no thread of this process bears one of those names (at most a generous limit;
// false when some were still running then).
bool quiet_workers();
// Waits until no thread of this process bears that name.
bool quiet_workers_named(std::string_view name);
// The same, and also the history writers left to finish their queues and a glyph atlas being
// built: for a test process about to destroy its statics.
bool quiet_workers_at_exit();

}  // namespace cw::test
