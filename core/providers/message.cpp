/*
 * Gives each role its wire word and encodes picture bytes as base64 with OpenSSL.
 */
#include "core/providers/message.h"

#include <openssl/evp.h>

namespace cw::providers {

std::string_view role_word(Role r) {
    switch (r) {
        case Role::System: return "system";
        case Role::User: return "user";
        case Role::Assistant: return "assistant";
    }
    // Reached only by a value outside the enum.
    return "user";
}

std::string base64(std::string_view bytes) {
    // Four characters for every three bytes begun: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: encode in blocks that are a multiple of three bytes.
    constexpr std::size_t kBlock = 3 * (1 << 20);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::size_t n = std::min(kBlock, bytes.size() - at);
        // EVP_EncodeBlock also writes a NUL that its result does not count. The next block
        // overwrites it, and the last one falls on the string's own terminator.
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                            static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

}  // namespace cw::providers
