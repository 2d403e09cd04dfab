// Sound output over ALSA: the device's configurations, the choice of a 48 kHz one, an
// output stream whose own thread asks the sink for each period and converts it to the
// device's sample format and channel count, and the errors it reports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/player/audio_pipe_clock.h"
#include "core/result.h"

namespace cw::app::platform::audio {

inline constexpr std::string_view kTarget = "Clipwright::platform::audio";
inline constexpr std::uint32_t kRate = 48'000;
// An explicit buffer and period: some plugins' defaults are huge.
inline constexpr unsigned kBufferMicros = 40'000;
inline constexpr unsigned kPeriodMicros = 10'000;
inline constexpr std::chrono::seconds kWaitTimeout{5};
// A device without room for a period this long has stopped playing. Longer than the
// player's own two seconds for sound that stands still past the picture's end, so that
// the media ends there first and the card is only given up when it stays stuck.
inline constexpr std::chrono::seconds kStallTimeout{3};

// In the order of preference.
enum class SampleFormat { F32, I16, I32, F64, U16, U32, I8, U8 };
inline int rank(SampleFormat f) { return static_cast<int>(f); }
std::size_t bytes_of(SampleFormat f);

struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0, max_rate = 0;
    SampleFormat format = SampleFormat::F32;
    std::uint64_t min_buffer = 0, max_buffer = 0;  // frames
};

struct AudioError {
    enum class Kind {
        DeviceNotAvailable, HostUnavailable, StreamInvalidated, DeviceBusy, InvalidInput, PermissionDenied,
        ResourcesExhausted, UnsupportedConfig, BufferUnderrun, Backend, Other
    };
    Kind kind = Kind::Other;
    std::string text;

    bool device_gone() const {
        return kind == Kind::DeviceNotAvailable || kind == Kind::HostUnavailable || kind == Kind::StreamInvalidated;
    }
    std::string message() const { return text; }
};

// The range to open: 48 kHz inside it, a channel count, one of the eight formats; stereo
// first, then the lowest rank, then the earliest listed.
std::optional<ConfigRange> choose(const std::vector<ConfigRange>& ranges);

// Writes the conversion of x into one sample of the format at `into`.
void write_sample(SampleFormat f, float x, void* into);
// Writes the format's silence.
void write_silence(SampleFormat f, void* into);

// The data callback's work for one device buffer of `samples` samples: the sink fills the
// stereo scratch, which is mixed down (mono), copied (stereo) or padded with silence
// (more channels) into the device's format.
struct DataCallback {
    std::unique_ptr<player::audio_pipe::PcmSink> sink;
    std::vector<float> scratch;
    unsigned channels = 2;
    SampleFormat format = SampleFormat::F32;

    void operator()(void* buffer, std::size_t samples, std::uint64_t ahead);
};

using ErrorCallback = std::function<void(const AudioError&)>;

// An output stream on an ALSA device; dropping it stops the device and ends its thread.
class Stream {
public:
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) = delete;
    ~Stream();

    Result<void, AudioError> start();
    unsigned channels() const;
    SampleFormat format() const;
    std::uint64_t period_frames() const;

    struct Impl;

private:
    friend Result<Stream, AudioError> build(const std::string& device, const ConfigRange& config, DataCallback data,
                                            ErrorCallback error);
    explicit Stream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The device's output configurations, one range per format and channel count.
Result<std::vector<ConfigRange>, AudioError> supported_ranges(const std::string& device);

// Builds the stream for the configuration's format at 48 kHz.
Result<Stream, AudioError> build(const std::string& device, const ConfigRange& config, DataCallback data,
                                 ErrorCallback error);

// What stays alive while the output is open: the clock first, the stream after it, so
// that the stream is dropped first.
struct AudioOutput {
    player::audio_pipe::AudioClock clock;
    Stream stream;
};

// Chooses a configuration, builds the stream with a new sink and clock, and starts it.
Result<AudioOutput, std::string> open(const std::string& device);
// The ALSA device named "default".
Result<AudioOutput, std::string> open_default();

}  // namespace cw::app::platform::audio
