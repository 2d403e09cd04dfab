// A test HOME whose .asoundrc makes the ALSA device "default" one the test describes; the
// real-time test output (alsa_paced.c) is known there as the PCM type "cwpaced".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace cw::test {

class AlsaHome {
public:
    // `config` is the rest of the .asoundrc ("pcm.!default { ... }").
    explicit AlsaHome(const std::string& config);
    ~AlsaHome();
    AlsaHome(const AlsaHome&) = delete;
    AlsaHome& operator=(const AlsaHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes another configuration; ALSA reads it at the next open.
    void configure(const std::string& config);

private:
    TempDir dir_;
    std::string old_home_;
};

// "pcm.!default { type cwpaced ... }" with these limits.
std::string paced_default(const std::string& formats, int channels_min, int channels_max, int rate_min = 48000,
                          int rate_max = 48000);

// What the loaded test output counts: the monotonic time it last started (0 before), its
// underruns, and the first frame since then that was not silence (-1 before).
std::int64_t paced_start_ns();
std::int64_t paced_underruns();
std::int64_t paced_first_sound();
// The monotonic times (ns) at which sound began to be heard after a tenth of a second of
// silence, since the device was last opened (the first 256).
std::vector<std::int64_t> paced_onsets();
// Holds every close of the test output until let go (at most a minute); the closes begun and
// done so far (-1 before the output was first loaded).
void paced_hold_close(bool hold);
std::int64_t paced_closes_begun();
std::int64_t paced_closes_done();

}  // namespace cw::test
