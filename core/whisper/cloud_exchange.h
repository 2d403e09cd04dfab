// The exchange with a cloud transcription service: the request address, the multipart form
// (built by hand), the upload with its limits and its cancellation, and the timed segments of
// the "verbose_json" answer turned into SubRip text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ffmpeg/run_error.h"
#include "core/net/client.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/secret_text.h"
#include "core/whisper/engine.h"

namespace cw::whisper::cloud {

using secret_text::ApiKey;

inline constexpr std::uint64_t kAnswerCap = 67'108'864;
// Values in one answer: hours of speech with their tokens and words stay far below.
inline constexpr std::size_t kMaxAnswerValues = 1'000'000;
inline constexpr std::chrono::seconds kUploadTimeout{600};
inline constexpr std::chrono::milliseconds kCancelPoll{50};

// "{base without trailing slashes}/audio/transcriptions".
std::string url(std::string_view base_url);

// Taken and incremented once per boundary, so two made at the same moment differ.
extern std::atomic<std::uint64_t> BOUNDARY_COUNTER;

// A fresh form boundary: "cwr-{pid}-{unix nanoseconds}-{counter}".
std::string boundary();

struct FilePart {
    std::string_view field;
    std::string_view file_name;
    std::string_view media_type;
    std::string_view bytes;
};

using TextParts = std::vector<std::pair<std::string, std::string>>;

// The multipart/form-data body: each text part, then the file part, then the closing line.
// Names and values go in as they are.
std::string multipart(std::string_view boundary, const TextParts& texts, const FilePart& file);

using Answer = Result<std::string, engine::TranscribeError>;

// One POST of the form, no retry: the answer text, or Failed with why. The answer is read
// whole (at most kAnswerCap bytes) before the status is looked at.
Answer post(std::string body, const net::HttpClient& client, std::string_view url, const ApiKey& key,
            std::string_view boundary, std::stop_token stop = runtime::current_stop_token());

// Waits for the upload, looking at the cancel token before the first wait and every
// kCancelPoll; a set token drops the upload (its transfer is aborted) and gives Cancelled.
Answer cancellable(runtime::Task<Answer> upload, const ffmpeg::run::CancelToken& cancel);

// The "segments" of a verbose_json answer as SubRip text (empty for no segments), or the
// error text. Every segment becomes one cue that reads back: its end is at least its start,
// and its text keeps no blank line.
Result<std::string, std::string> srt_from_verbose(std::string_view answer);

// "HH:MM:SS,mmm" of a time in seconds, rounded to the millisecond (not a number or
// negative: 0; hours not wrapped at 24; at most 999999:59:59,999).
std::string srt_time(double seconds);

}  // namespace cw::whisper::cloud
