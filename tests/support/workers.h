// The program's detached workers that outlive the test that started them and, while they
// run, read the environment, start children or use process-wide libraries ("player-open",
// "player-feed", "cwr-markers", "ffmpeg-locate", the pickers' "file-picker", "cwr-hw-probe",
// "legacy-keys", "onboarding-check", "cwr-undo", "cwr-compare-probe", the key store's reads and
// writes, the settings' re-import, the asked folders and the open checks). A test that changes the
// environment first lets them end: setenv moves the environment's table while such a thread
// reads it; and a test process lets them end before its statics go.
#pragma once

namespace cw::test {

// Waits until no thread of this process bears one of those names (at most a generous limit;
// false when some were still running then).
bool quiet_workers();

}  // namespace cw::test
