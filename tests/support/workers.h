// The program's detached workers that outlive the test that started them and, while they
// run, read the environment or start children ("player-open", "player-feed", "cwr-markers",
// "ffmpeg-locate", and the key store's "legacy-keys" and "onboarding-check"). A test that changes the environment first lets them end: setenv moves the
// environment's table while such a thread reads it.
#pragma once

namespace cw::test {

// Waits until no thread of this process bears one of those names (at most a generous limit;
// false when some were still running then).
bool quiet_workers();

}  // namespace cw::test
