#include "core/chat/history_store.h"

#include <openssl/evp.h>

#include <system_error>

#include "core/utf8.h"

namespace cw::chat::history_store {

std::string video_key(const fs::path& media) {
    std::error_code ec;
    fs::path canonical = fs::canonical(media, ec);
    return utf8::lossy(ec ? media.native() : canonical.native());
}

fs::path HistoryStore::file_of(const fs::path& folder, std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < size; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return folder / (name + ".json");
}

}  // namespace cw::chat::history_store
