#include "core/secret_text.h"

#include <openssl/crypto.h>

namespace cw::secret_text {

void wipe(std::string& s) {
    // capacity() excludes the terminator's byte; the buffer always holds capacity() + 1.
    OPENSSL_cleanse(s.data(), s.capacity() + 1);
    s.clear();
}

ApiKey::ApiKey(std::string_view text) {
    text_.reserve(text.size());  // one allocation: no grown-out buffer left behind
    text_.assign(text);
}

ApiKey::ApiKey(std::string&& text) : text_(std::move(text)) { wipe(text); }

ApiKey::~ApiKey() { wipe(text_); }

ApiKey::ApiKey(ApiKey&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }

ApiKey& ApiKey::operator=(ApiKey&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

}  // namespace cw::secret_text
