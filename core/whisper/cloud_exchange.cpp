/*
 * Builds the multipart form of a transcription request, posts it and turns the JSON answer into
 * SubRip text. The boundary given to multipart must be the one given to post, because the lines
 * between the parts and the Content-Type header have to agree. post hands back the raw answer,
 * which srt_from_verbose then parses. cancellable waits for an upload that runs as a task, so that
 * the caller can leave early.
 */
#include "core/whisper/cloud_exchange.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/numeric.h"
#include "core/providers/stream.h"
#include "core/utf8.h"

namespace cw::whisper::cloud {

using engine::TranscribeError;

namespace {

// 999999:59:59,999, the latest time a SubRip reader takes.
constexpr std::uint64_t kLatestMs = 999'999ull * 3'600'000 + 3'599'999;

// The trimmed text without its blank lines: a blank line would end the cue's block.
std::string without_blank_lines(std::string_view text) {
    std::string out;
    std::string_view rest = utf8::trim(text);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // The last line has no newline and is handled apart: npos + 1 wraps to 0, so the same text
        // would be read again without end. As a whole, "a\n \nb" becomes "a\nb".
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (utf8::trim(line).empty()) continue;
        if (!out.empty()) out += '\n';
        out.append(line);
    }
    return out;
}

}  // namespace

std::atomic<std::uint64_t> BOUNDARY_COUNTER{0};

std::string url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return fmt::format("{}/audio/transcriptions", base_url);
}

std::string boundary() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the boundary. The pid
    // then tells processes apart and the counter tells calls apart.
    auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("cwr-{}-{}-{}", ::getpid(), ns, BOUNDARY_COUNTER.fetch_add(1));
}

std::string multipart(std::string_view boundary, const TextParts& texts, const FilePart& file) {
    std::string body;
    // The file makes up nearly all of the body, so reserving its size avoids copying it again as
    // the string grows. The 512 bytes are only an allowance for the part headers; longer texts
    // still fit, since the string can grow.
    body.reserve(file.bytes.size() + 512);
    for (const auto& [name, value] : texts)
        body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                        boundary, file.field, file.file_name, file.media_type);
    body += file.bytes;
    // The leading line break belongs to the delimiter, not to the file, so the file's bytes arrive
    // unchanged. The two dashes after the boundary mark the end of the form.
    body += fmt::format("\r\n--{}--\r\n", boundary);
    return body;
}

Answer post(std::string body, const net::HttpClient& client, std::string_view address, const ApiKey& key,
            std::string_view boundary, std::stop_token stop) {
    // Parsed only as a check, so that a bad address fails before a request is built; the request
    // takes the address as given.
    auto parsed = net::client::parse_url(address);
    if (!parsed) return err(TranscribeError::failed("the transcription address is not a URL: " + parsed.error()));

    net::client::Request req;
    req.url = std::string(address);
    req.body = std::move(body);
    req.content_type = fmt::format("multipart/form-data; boundary={}", boundary);
    req.timeout = kUploadTimeout;
    req.headers.emplace_back("Accept", "application/json");
    std::string authorization = "Bearer ";
    authorization += utf8::trim(key.view());
    // Checked before the string is moved into the headers, because it may be empty afterwards.
    const bool fits = providers::stream::header_safe(authorization);
    req.headers.emplace_back("Authorization", std::move(authorization));
    // Overwrites the header values on every return from here on, including the refusal of the key
    // just below. It is declared after the request and so destroyed before it, while the reference
    // still holds.
    struct Wipe {
        net::client::Request& r;
        ~Wipe() {
            for (auto& h : r.headers) secret_text::wipe(h.second);
        }
    } wipe{req};
    if (!fits) return err(TranscribeError::failed("the API key holds characters a header cannot carry"));

    std::string answer;
    bool too_large = false;
    auto on_piece = [&](std::string_view piece) {
        // The answer never grows past the cap, so the subtraction cannot wrap. With 67,108,860
        // bytes held, a piece of 4 is still taken and a piece of 5 stops the transfer.
        if (piece.size() > kAnswerCap - answer.size()) {
            too_large = true;
            return net::client::Flow::Stop;
        }
        answer.append(piece);
        return net::client::Flow::Continue;
    };
    auto sent = client.send(req, [](const net::client::Head&) { return net::client::Flow::Continue; }, on_piece, stop);
    if (!sent) return err(TranscribeError::failed(sent.error().message()));
    // Without the flag an answer cut off at the cap could pass for a whole one.
    if (too_large) return err(TranscribeError::failed(net::NetError::too_large(kAnswerCap).message()));
    if (sent->status < 200 || sent->status > 299)
        return err(TranscribeError::failed(fmt::format("the transcription service answered HTTP {}", sent->status)));
    if (!utf8::is_valid(answer))
        return err(TranscribeError::failed("the transcription service answered text that is not UTF-8"));
    return answer;
}

Answer cancellable(runtime::Task<Answer> upload, const ffmpeg::run::CancelToken& cancel) {
    for (;;) {
        // The token is looked at before the result, so a cancel wins over an answer that is
        // already waiting. A wait that merely times out goes round again.
        if (cancel.is_cancelled()) return err(TranscribeError::of(TranscribeError::Kind::Cancelled));
        auto got = upload.wait_for(kCancelPoll);
        if (got.status == RecvStatus::Value) return std::move(*got.value);
        if (got.status == RecvStatus::Disconnected)
            return err(TranscribeError::failed("the upload ended without an answer"));
    }
}

std::string srt_time(double seconds) {
    // Every comparison with a NaN is false, so it needs its own test.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // Rounding comes before the split into fields, so that a carry reaches the minutes: 59.9996
    // gives 60,000 ms and "00:01:00,000". The cast saturates, so a huge value ends at kLatestMs.
    const auto ms = std::min(saturating_cast<std::uint64_t>(std::round(seconds * 1000.0)), kLatestMs);
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

Result<std::string, std::string> srt_from_verbose(std::string_view answer) {
    // Deep nesting is refused by the reader, so an answer cannot exhaust the stack, and so is a
    // flood of tiny values, whose tree and subtitle blocks would take gigabytes.
    json_strict::Options options;
    options.refuse_bom = false;
    options.refuse_duplicates = false;
    options.max_values = kMaxAnswerValues;
    auto parsed = json_strict::parse(answer, options);
    // Too many values gets its own message, because such an answer may still be well-formed JSON.
    if (!parsed && parsed.error().kind == json_strict::JsonError::Kind::TooMany)
        return err(fmt::format("the transcription service answered more than {} JSON values", kMaxAnswerValues));
    if (!parsed) return err(std::string("the transcription service answered something that is not JSON"));
    const nlohmann::json& root = *parsed;
    // The key must be known to exist before the const [] is used, which has no defined result for
    // a missing one. An empty array passes and gives an empty text.
    if (!root.is_object() || !root.contains("segments") || !root["segments"].is_array())
        return err(std::string("the transcription service answered no segments"));

    // A missing or non-numeric time counts as 0, so an odd segment still becomes a cue. A start of
    // 5.2 without an end gives a cue from 5.2 to 5.2.
    auto seconds = [](const nlohmann::json& seg, const char* key) {
        if (!seg.is_object()) return 0.0;
        auto it = seg.find(key);
        return it != seg.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    std::string srt;
    std::size_t number = 0;
    for (const auto& seg : root["segments"]) {
        std::string text;
        if (seg.is_object()) {
            auto it = seg.find("text");
            if (it != seg.end() && it->is_string()) text = without_blank_lines(it->get_ref<const std::string&>());
        }
        // A cue ending before its start is one the reader leaves out.
        const double start = seconds(seg, "start");
        const double end = std::max(seconds(seg, "end"), start);
        // Cues are numbered from 1, and the empty line after the text closes each block.
        srt += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, srt_time(start), srt_time(end), text);
    }
    return srt;
}

}  // namespace cw::whisper::cloud
