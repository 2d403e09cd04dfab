/*
 * Points HOME at a temporary directory whose .asoundrc names the test's own ALSA plugin, and puts
 * HOME back at the end. Once ALSA has loaded that plugin, the free functions find its exported
 * counters by symbol name in the same loaded copy. Before that, reads give -1 and writes do
 * nothing.
 */
#include "support/alsa_home.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

namespace cw::test {

namespace {

// The module's counter `name` and the `count` values from it; -1 each when not loaded.
std::vector<std::int64_t> counters(const char* name, std::size_t count = 1) {
    std::vector<std::int64_t> out(count, -1);
    // RTLD_NOLOAD yields a handle only if the module is already in the process, so asking never
    // loads it. The handle takes a reference, which dlclose gives back.
    void* module = ::dlopen(CLIPWRIGHT_ALSA_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return out;
    if (auto* value = static_cast<std::int64_t*>(::dlsym(module, name)))
        for (std::size_t i = 0; i < count; ++i) out[i] = __atomic_load_n(value + i, __ATOMIC_RELAXED);
    ::dlclose(module);
    return out;
}

std::int64_t counter(const char* name) { return counters(name)[0]; }

void set_counter(const char* name, std::int64_t v) {
    void* module = ::dlopen(CLIPWRIGHT_ALSA_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return;
    if (auto* value = static_cast<std::int64_t*>(::dlsym(module, name))) __atomic_store_n(value, v, __ATOMIC_RELAXED);
    ::dlclose(module);
}

}  // namespace

AlsaHome::AlsaHome(const std::string& config) : dir_("cw-alsa") {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    configure(config);
}

AlsaHome::~AlsaHome() {
    ::setenv("HOME", old_home_.c_str(), 1);
    ::snd_config_update_free_global();
}

// ALSA's cached configuration is dropped after the file is written, or the next open could still
// use the old one.
void AlsaHome::configure(const std::string& config) {
    write_bytes(dir_ / ".asoundrc", fmt::format("pcm_type.cwpaced {{ lib \"{}\" }}\n{}\n", CLIPWRIGHT_ALSA_PLUGIN, config));
    ::snd_config_update_free_global();
}

std::string paced_default(const std::string& formats, int channels_min, int channels_max, int rate_min, int rate_max) {
    return fmt::format("pcm.!default {{ type cwpaced formats \"{}\" channels_min {} channels_max {} rate_min {} rate_max {} }}",
                       formats, channels_min, channels_max, rate_min, rate_max);
}

std::int64_t paced_start_ns() { return counter("cw_paced_start_ns"); }
std::int64_t paced_underruns() { return counter("cw_paced_underruns"); }
std::int64_t paced_first_sound() { return counter("cw_paced_first_sound"); }

// A hold asked for before the plugin is loaded is lost.
void paced_hold_close(bool hold) { set_counter("cw_paced_hold_close", hold ? 1 : 0); }
std::int64_t paced_closes_begun() { return counter("cw_paced_closes_begun"); }
std::int64_t paced_closes_done() { return counter("cw_paced_closes_done"); }

// The count sizes the second read; the plugin stops it at 256, the length of its array. Both -1
// (not loaded) and 0 give an empty list.
std::vector<std::int64_t> paced_onsets() {
    const std::int64_t n = counter("cw_paced_onset_count");
    if (n <= 0) return {};
    return counters("cw_paced_onsets", static_cast<std::size_t>(n));
}

}  // namespace cw::test
