// ApiKey: key text that wipes its bytes (the unused capacity included) when it is dropped.
#pragma once

#include <string>
#include <string_view>

namespace cw::secret_text {

// Sets every byte of the string's buffer, capacity included, to zero and empties it.
void wipe(std::string& s);

class ApiKey {
public:
    explicit ApiKey(std::string_view text);
    explicit ApiKey(const char* text) : ApiKey(std::string_view(text)) {}
    // Takes the buffer over; whatever stays behind in the source is wiped.
    explicit ApiKey(std::string&& text);
    ~ApiKey();

    // Copies are explicit only, so that no stray copy of a key is made by accident.
    ApiKey(const ApiKey&) = delete;
    ApiKey& operator=(const ApiKey&) = delete;
    ApiKey(ApiKey&& other) noexcept;
    ApiKey& operator=(ApiKey&& other) noexcept;
    ApiKey clone() const { return ApiKey(view()); }

    std::string_view view() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace cw::secret_text
