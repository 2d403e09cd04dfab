// The plain values every provider request shares: a conversation message with its attached
// pictures, and the request of one streamed answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cw::providers {

// One attached picture: its media type and the encoded file, raw (never kept in base64).
struct ImageData {
    std::string mime_type;
    std::string bytes;

    static ImageData make(std::string_view mime_type, std::string bytes) {
        return {std::string(mime_type), std::move(bytes)};
    }
    bool operator==(const ImageData&) const = default;
};

enum class Role { System, User, Assistant };

// "system", "user" or "assistant".
std::string_view role_word(Role r);

struct ChatMessage {
    Role role = Role::User;
    std::string content;
    std::vector<ImageData> images;

    ChatMessage clone() const { return *this; }
    bool operator==(const ChatMessage&) const = default;
};

// The model name and the messages, the system prompt first when there is one.
struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
};

// Standard base64 (RFC 4648 alphabet, padded), as the wire formats write picture bytes.
std::string base64(std::string_view bytes);

}  // namespace cw::providers
