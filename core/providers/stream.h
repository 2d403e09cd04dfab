// One exchange with a provider and the reading of its streamed answer. Every wire format
// plugs in here: it prepares the request and says how a failed send, an error status and
// each event or line of a success body read; the transport, the error-status path, the
// caps and the end rules are this one piece of code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/secret_text.h"

namespace cw::providers::stream {

inline constexpr std::chrono::seconds kChatTimeout{600};
inline constexpr std::size_t kErrorBodyCap = 65'536;
inline constexpr std::size_t kEventLimit = 1'048'576;

using TextFn = std::function<void(std::string_view fragment)>;
using ActivityFn = std::function<void()>;
using RetryDelay = std::optional<std::chrono::nanoseconds>;

// The longest wait a chat request reports, whatever a server asks (a Retry-After header or a
// delay in the body). Model lists keep the delay as read.
inline constexpr std::chrono::seconds kMaxRetryDelay{3600};
RetryDelay capped(RetryDelay delay);

struct StreamedAnswer {
    std::string text;
    std::vector<chat::tools::ToolCall> tool_calls;
    bool cut_by_length = false;
};

// A request and how its failures read.
struct Exchange {
    net::client::Request request;
    // A send that got no answer.
    std::function<ProviderError(const net::NetError&)> send_error;
    // A status outside 2xx, with at most kErrorBodyCap bytes of its body and the delay of
    // its Retry-After header.
    std::function<ProviderError(std::uint16_t status, std::string_view body, RetryDelay delay)> classify;
    // Tool requests: a 400, 404 or 422 whose body refuses tools is "a model that does not
    // support tools", whatever the wire.
    bool with_tools = false;

    Exchange() = default;
    // Built in place and never copied: a key travels in one of the request's header values,
    // wiped when the exchange goes.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange();
};

// What a success body is handed to, piece by piece.
struct Body {
    enum class Step { More, Done };
    virtual ~Body() = default;
    virtual Result<Step, ProviderError> piece(std::string_view piece) = 0;
    // The body ended before piece() said Done.
    virtual Result<void, ProviderError> end() = 0;
};

// Sends the exchange and runs its answer: Cancelled when `stop` fires at any wait.
Result<void, ProviderError> run(const net::HttpClient& client, const Exchange& exchange, Body& body,
                                std::stop_token stop);

// Appends `piece` to `into`, never past `cap`; false once the cap is reached.
bool read_capped(std::string& into, std::string_view piece, std::size_t cap);

// The state of one streamed answer as the wire readers update it.
struct Reading {
    TextFn on_text;
    ActivityFn on_activity;
    bool with_tools = false;

    std::string answer;
    chat::tools::ToolCallAssembler assembler;
    std::uint64_t calls = 0;   // calls seen so far, for wires that number them
    bool finished = false;     // a finish reason was seen (wires that end at the body's end)
    bool cut = false;          // the answer stopped at the length limit

    void text(std::string_view fragment) {
        if (on_text) on_text(fragment);
        answer.append(fragment);
    }
    void activity() {
        if (on_activity) on_activity();
    }
};

enum class Framing { Sse, Ndjson };
enum class Item { More, Complete };

// A wire's rules for the items of its answer.
struct WireRules {
    virtual ~WireRules() = default;
    // One server-sent event's data.
    virtual Result<Item, ProviderError> message(std::string_view data, Reading& r) = 0;
    // One NDJSON line.
    virtual Result<Item, ProviderError> line(const nlohmann::json& value, Reading& r) = 0;
    // The data "[DONE]": the answer is complete.
    virtual void done_marker(Reading&) {}
    // At the end of the body: whether what was read is a complete answer.
    virtual bool complete_at_end(const Reading&) const { return false; }
};

// Sends the exchange and reads its answer with the wire's rules; a rate limit's delay is
// capped at kMaxRetryDelay.
Result<StreamedAnswer, ProviderError> read_answer(const net::HttpClient& client, const Exchange& exchange,
                                                  Framing framing, WireRules& rules, const TextFn& on_text,
                                                  const ActivityFn& on_activity, std::stop_token stop);

// The origin of an address as a URL writes it: scheme, host and a port other than the default.
std::string origin_of(std::string_view url);

// The trimmed key of an endpoint, when one is given and not blank.
std::optional<std::string_view> given_key(const std::optional<secret_text::ApiKey>& key);
// Whether a header can carry the text: bytes 0x20 to 0x7E and tab only.
bool header_safe(std::string_view value);

}  // namespace cw::providers::stream
