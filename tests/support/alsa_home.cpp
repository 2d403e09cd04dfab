#include "support/alsa_home.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

namespace cw::test {

namespace {

std::int64_t counter(const char* name) {
    void* module = ::dlopen(CLIPWRIGHT_ALSA_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return -1;
    auto* value = static_cast<std::int64_t*>(::dlsym(module, name));
    const std::int64_t v = value ? __atomic_load_n(value, __ATOMIC_RELAXED) : -1;
    ::dlclose(module);
    return v;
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

}  // namespace cw::test
