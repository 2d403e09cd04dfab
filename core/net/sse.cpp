/*
 * Turns body bytes into events in two stages: the line splitter cuts complete lines out of the
 * pieces, and each line then updates the shared Fields. A blank line closes the event, putting it
 * in the output if it has data, and resets the per-event fields, while the last id, the limits and
 * done carry on. An error goes into the output at once and sets rejecting, which skips the rest of
 * that event. finish comes after the last push.
 */
#include "core/net/sse.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace cw::net::sse {
namespace {

// A string of exactly `capacity` (a reserve() below twice the old capacity would double it,
// past the data limit).
void grow(std::string& s, std::size_t capacity) {
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(s);
    s.swap(bigger);
}

// Built out of line: gcc 12 warns falsely about the message text of the other alternative.
[[gnu::noinline]] SseResult error_item(SseError::Kind kind, std::size_t limit = 0) {
    return err(SseError{kind, limit});
}

}  // namespace

// Swapping with an empty string gives the large buffer back, where drop_event keeps its capacity.
// in_event stays true so that finish reports Cut if no blank line follows.
void Fields::reject() {
    std::string().swap(data);
    event.reset();
    has_data = false;
    in_event = true;
    rejecting = true;
}

SseDecoder::SseDecoder(std::size_t line_limit, std::size_t data_limit) : lines_(line_limit) {
    fields_.line_limit = line_limit;
    fields_.data_limit = data_limit;
}

void SseDecoder::drop_event() {
    fields_.data.clear();
    fields_.event.reset();
    fields_.has_data = false;
    fields_.in_event = true;
    fields_.rejecting = true;
}

std::vector<SseResult> SseDecoder::push(std::string_view piece) {
    std::vector<SseResult> out;
    if (fields_.done) return out;
    lines_.feed(
        piece, [&](std::string_view l) { return line(l, out); },
        [&] {
            out.push_back(error_item(SseError::Kind::LineTooLong, fields_.line_limit));
            drop_event();
        });
    return out;
}

// One line without its terminator; false once the end marker has been seen.
bool SseDecoder::line(std::string_view l, std::vector<SseResult>& out) {
    Fields& f = fields_;
    if (l.empty()) {
        // An event without a data line yields nothing, yet an id it carried has already been
        // stored for later messages.
        if (!f.rejecting && f.has_data) {
            if (f.data == "[DONE]") {
                f.done = true;
                out.push_back(SseEvent{SseEvent::Kind::End, {}});
            } else {
                SseMessage m;
                m.data = f.data;
                if (f.event && !f.event->empty()) m.event = std::move(f.event);
                m.id = f.last_id;
                out.push_back(SseEvent{SseEvent::Kind::Message, std::move(m)});
            }
        }
        f.data.clear();
        f.event.reset();
        f.has_data = f.in_event = f.rejecting = false;
        return !f.done;
    }
    // Tested before the skip below, so bad bytes in a comment or a rejected event still give an
    // item.
    if (!utf8::is_valid(l)) {
        out.push_back(error_item(SseError::Kind::Unreadable));
        drop_event();
        return true;
    }
    if (f.rejecting || l.front() == ':') return true;

    std::string_view name = l, value;
    if (const void* colon = std::memchr(l.data(), ':', l.size())) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(colon) - l.data());
        name = l.substr(0, at);
        value = l.substr(at + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }

    if (name == "data") {
        // The extra 1 is the joining LF: "ab" held and "cd" arriving make 2 + 1 + 2 = 5. has_data
        // decides it, not the size, so an empty first data line still gets its LF.
        const std::size_t joined = f.data.size() + (f.has_data ? 1 : 0) + value.size();
        if (joined > f.data_limit) {
            out.push_back(error_item(SseError::Kind::DataTooLarge, f.data_limit));
            f.reject();
            return true;
        }
        // With capacity 100, limit 150 and joined 101, this grows to max(101, min(200, 150)) =
        // 150.
        if (joined > f.data.capacity()) grow(f.data, std::max(joined, std::min(f.data.capacity() * 2, f.data_limit)));
        if (f.has_data) f.data.push_back('\n');
        f.data.append(value);
        f.has_data = f.in_event = true;
    } else if (name == "event") {
        f.event = std::string(value);
        f.in_event = true;
    } else if (name == "id") {
        // An id holding a NUL is ignored and the old one stays; an empty id resets it to null.
        if (value.find('\0') == std::string_view::npos) {
            f.last_id = value.empty() ? nullptr : std::make_shared<const std::string>(value);
            f.in_event = true;
        }
    }
    return true;
}

std::optional<SseError> SseDecoder::finish() && {
    if (fields_.done) return std::nullopt;
    lines_.pending_cr = false;
    const bool cut = !lines_.buffer.empty() || lines_.discarding || fields_.in_event;
    lines_.release();
    if (cut) return SseError{SseError::Kind::Cut, 0};
    return std::nullopt;
}

}  // namespace cw::net::sse
