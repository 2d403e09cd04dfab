// Incremental server-sent events decoder: fed the pieces of a body in order, it yields each
// event as soon as its closing blank line arrives. Problems are items of the output, in
// stream order; decoding goes on with the next event.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/line_splitter.h"
#include "core/result.h"

namespace cw::net::sse {

// The limit every user gives for one line and for one event's data: 1 MiB.
inline constexpr std::size_t kDefaultLimit = 1'048'576;

struct SseMessage {
    std::string data;                          // the event's data lines joined with LF
    std::optional<std::string> event;          // absent when none or empty was given
    std::shared_ptr<const std::string> id;     // the stream's last event id; null when unset

    bool operator==(const SseMessage& o) const {
        return data == o.data && event == o.event &&
               (id && o.id ? *id == *o.id : id == o.id);
    }
};

struct SseEvent {
    enum class Kind { Message, End };  // End: the stream sent the data "[DONE]"
    Kind kind = Kind::Message;
    SseMessage message;                // Message only

    bool operator==(const SseEvent&) const = default;
};

struct SseError {
    enum class Kind { LineTooLong, Unreadable, DataTooLarge, Cut };
    Kind kind = Kind::Unreadable;
    std::size_t limit = 0;             // LineTooLong: the line limit; DataTooLarge: the data limit

    bool operator==(const SseError&) const = default;
};

using SseResult = Result<SseEvent, SseError>;

// The event under construction and the stream's settings.
struct Fields {
    std::string data;
    std::optional<std::string> event;
    std::shared_ptr<const std::string> last_id;
    std::size_t line_limit = 0;
    std::size_t data_limit = 0;
    bool has_data = false;
    bool in_event = false;
    bool rejecting = false;
    bool done = false;

    // Drops the event under construction and skips the rest of it up to the next blank line.
    void reject();
};

class SseDecoder {
public:
    explicit SseDecoder(std::size_t line_limit = kDefaultLimit, std::size_t data_limit = kDefaultLimit);

    // Any run of bytes, possibly empty. After "[DONE]" everything is ignored.
    std::vector<SseResult> push(std::string_view piece);
    // Once, after the last piece: Cut when the stream ended inside a line or an event.
    std::optional<SseError> finish() &&;

    bool done() const { return fields_.done; }

private:
    bool line(std::string_view line, std::vector<SseResult>& out);
    void drop_event();

    LineSplitter lines_;
    Fields fields_;
};

}  // namespace cw::net::sse

namespace cw::net {
using sse::SseDecoder;
using sse::SseError;
using sse::SseEvent;
using sse::SseMessage;
using sse::SseResult;
}  // namespace cw::net
