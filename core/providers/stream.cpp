/*
 * Runs one HTTP exchange and turns its body into a finished answer or one error. read_answer()
 * sets up a Reading and a Reader, and run() sends the request and feeds the body to the Reader
 * piece by piece. The Reader decodes pieces into events or lines and gives them to the wire's
 * rules, which update the shared Reading and say when the answer is complete. A status outside 2xx
 * bypasses the Reader: its body is collected up to a cap and classified instead.
 */
#include "core/providers/stream.h"

#include <limits>
#include <variant>

#include "core/net/ndjson.h"
#include "core/net/sse.h"
#include "core/utf8.h"

namespace cw::providers::stream {
namespace {

using net::client::Flow;

// A status outside 2xx while its body is being collected.
struct ErrorAnswer {
    std::uint16_t status = 0;
    RetryDelay delay;
    std::string body;
};

// The reading loop: a decoder, the byte count against the cap, and the wire's rules.
class Reader final : public Body {
public:
    // The decoder is put in place here, so the variant leaves monostate before piece() or end()
    // reads it. `rules` and `r` are held by reference and must outlive the Reader.
    Reader(Framing f, WireRules& rules, Reading& r, std::uint64_t cap) : rules_(rules), r_(r), cap_(cap) {
        if (f == Framing::Sse)
            decoder_.emplace<net::SseDecoder>(kEventLimit, kEventLimit);
        else
            decoder_.emplace<net::NdjsonDecoder>(kEventLimit);
    }

    Result<Step, ProviderError> piece(std::string_view p) override {
        // The sum sticks at the maximum instead of wrapping, since a wrapped count would look
        // small and slip under the cap. A body of exactly cap_ bytes still passes.
        count_ = p.size() > std::numeric_limits<std::uint64_t>::max() - count_ ? std::numeric_limits<std::uint64_t>::max()
                                                                               : count_ + p.size();
        if (count_ > cap_) return err(ProviderError::network(net::NetError::too_large(cap_)));
        if (auto* sse = std::get_if<net::SseDecoder>(&decoder_)) {
            for (auto& item : sse->push(p)) {
                auto step = sse_item(item);
                // An error or Complete ends the reading at once: if the second of three events in
                // a piece completes the answer, the third never reaches the rules.
                if (!step || *step == Item::Complete) return done(std::move(step));
            }
        } else {
            for (auto& item : std::get<net::NdjsonDecoder>(decoder_).push(p)) {
                auto step = ndjson_item(item);
                if (!step || *step == Item::Complete) return done(std::move(step));
            }
        }
        return Step::More;
    }

    // Finishing consumes the decoder, so this runs at most once and after the last piece. A
    // half-received event is an error for SSE, while NDJSON may still yield items here, and one of
    // them can complete the answer. Otherwise complete_at_end() decides, and by default it says
    // no.
    Result<void, ProviderError> end() override {
        if (auto* sse = std::get_if<net::SseDecoder>(&decoder_)) {
            if (std::move(*sse).finish())
                return err(ProviderError::unreadable("an event stream cut in the middle of an event"));
        } else {
            for (auto& item : std::move(std::get<net::NdjsonDecoder>(decoder_)).finish()) {
                auto step = ndjson_item(item);
                if (!step) return err(std::move(step).error());
                if (*step == Item::Complete) return {};
            }
        }
        if (rules_.complete_at_end(r_)) return {};
        return err(ProviderError::unreadable("the stream ended before the answer did"));
    }

private:
    static Result<Step, ProviderError> done(Result<Item, ProviderError> step) {
        if (!step) return err(std::move(step).error());
        return Step::Done;
    }

    Result<Item, ProviderError> sse_item(const net::SseResult& item) {
        if (!item) return err(ProviderError::unreadable("an unreadable event stream"));
        if (item->kind == net::SseEvent::Kind::End) {
            rules_.done_marker(r_);
            return Item::Complete;
        }
        return rules_.message(item->message.data, r_);
    }

    Result<Item, ProviderError> ndjson_item(const net::NdjsonResult& item) {
        if (!item) return err(ProviderError::unreadable("an unreadable NDJSON stream"));
        return rules_.line(*item, r_);
    }

    WireRules& rules_;
    Reading& r_;
    std::uint64_t cap_;
    std::uint64_t count_ = 0;
    std::variant<std::monostate, net::SseDecoder, net::NdjsonDecoder> decoder_;
};

// No delay is reported when the header is missing or has characters outside visible ASCII. The
// current time is passed because Retry-After may be a date instead of a number of seconds.
RetryDelay retry_delay(const net::client::Head& head) {
    auto v = head.header("retry-after");
    if (!v || !error::is_visible_ascii(*v)) return std::nullopt;
    return error::parse_retry_after(*v, std::chrono::system_clock::now());
}

}  // namespace

// Wipes the value of every header, since nothing in the request marks which one holds the key.
Exchange::~Exchange() {
    for (auto& [name, value] : request.headers) secret_text::wipe(value);
}

RetryDelay capped(RetryDelay delay) {
    if (delay && *delay > kMaxRetryDelay) return kMaxRetryDelay;
    return delay;
}

bool read_capped(std::string& into, std::string_view piece, std::size_t cap) {
    // The size test also keeps the subtraction from wrapping. With a cap of 10 and 8 bytes held, a
    // 5-byte piece adds 2 and the result is false; a piece that fills the cap exactly gives false
    // too.
    if (into.size() < cap) into.append(piece.substr(0, cap - into.size()));
    return into.size() < cap;
}

// The callbacks record what happened in local variables, and the checks after the send rank those
// outcomes. The exchange needs both send_error and classify set, because calling an empty
// std::function throws.
Result<void, ProviderError> run(const net::HttpClient& client, const Exchange& ex, Body& body,
                                std::stop_token stop) {
    if (stop.stop_requested()) return err(ProviderError::cancelled());
    std::optional<ErrorAnswer> refused;
    std::optional<ProviderError> failure;
    bool success_head = false;
    bool done = false;

    auto on_head = [&](const net::client::Head& head) {
        if (head.status >= 200 && head.status <= 299)
            success_head = true;
        else
            refused = ErrorAnswer{head.status, retry_delay(head), {}};
        return Flow::Continue;
    };
    auto on_piece = [&](std::string_view p) {
        if (refused) return read_capped(refused->body, p, kErrorBodyCap) ? Flow::Continue : Flow::Stop;
        auto step = body.piece(p);
        if (!step) {
            failure = std::move(step).error();
            return Flow::Stop;
        }
        if (*step == Body::Step::Done) {
            done = true;
            return Flow::Stop;
        }
        return Flow::Continue;
    };
    auto sent = client.send(ex.request, on_head, on_piece, stop);
    // Comes first, so a stop during the send wins over a refusal, a failure and even an answer
    // already complete.
    if (stop.stop_requested()) return err(ProviderError::cancelled());
    if (refused) {
        // A failure while reading an error body is not reported: what arrived is classified.
        const auto s = refused->status;
        // With tools, a 404 whose body refuses them gets this error; a 404 with another body, or a
        // 500, goes to classify.
        if (ex.with_tools && (s == 400 || s == 404 || s == 422) && chat::tools::body_refuses_tools(refused->body))
            return err(ProviderError::not_sent("a model that does not support tools"));
        return err(ex.classify(s, refused->body, refused->delay));
    }
    // Tested before `sent`, so the reader's own error is reported and not whatever the send
    // returned after being stopped.
    if (failure) return err(std::move(*failure));
    if (!sent) {
        // Once a 2xx head has arrived the server did answer, so a later break is not worded by
        // send_error, which is for sends without an answer.
        if (success_head) return err(ProviderError::from(sent.error()));
        return err(ex.send_error(sent.error()));
    }
    if (done) return {};
    return body.end();
}

Result<StreamedAnswer, ProviderError> read_answer(const net::HttpClient& client, const Exchange& exchange,
                                                  Framing framing, WireRules& rules, const TextFn& on_text,
                                                  const ActivityFn& on_activity, std::stop_token stop) {
    // Declared before the Reader, which refers to it, and so destroyed after it.
    Reading reading;
    reading.on_text = on_text;
    reading.on_activity = on_activity;
    reading.with_tools = exchange.with_tools;
    Reader reader(framing, rules, reading, client.limits().max_bytes);
    auto r = run(client, exchange, reader, std::move(stop));
    if (!r) {
        ProviderError e = std::move(r).error();
        // A wait of 7200 seconds becomes 3600 here; run() itself passes the delay on as classify
        // gave it.
        if (e.kind == ProviderError::Kind::RateLimited) e.retry_after = capped(e.retry_after);
        return err(std::move(e));
    }
    StreamedAnswer a;
    a.text = std::move(reading.answer);
    a.tool_calls = std::move(reading.assembler).finish();
    a.cut_by_length = reading.cut;
    return a;
}

// Path and query are dropped. Port 443 is left out for https but kept for http, and 8443 is kept
// for both. An address that does not parse comes back unchanged.
std::string origin_of(std::string_view url) {
    auto u = net::client::parse_url(url);
    if (!u) return std::string(url);
    std::string out = u->scheme + "://" + u->host;
    std::uint16_t default_port = u->scheme == "https" ? 443 : 80;
    if (u->port && *u->port != default_port) out += ":" + std::to_string(*u->port);
    return out;
}

// The result is a view and not a copy, so the key must stay alive while it is used. A key of
// spaces alone counts as none.
std::optional<std::string_view> given_key(const std::optional<secret_text::ApiKey>& key) {
    if (!key) return std::nullopt;
    std::string_view t = utf8::trim(key->view());
    if (t.empty()) return std::nullopt;
    return t;
}

bool header_safe(std::string_view value) { return error::is_visible_ascii(value); }

}  // namespace cw::providers::stream
