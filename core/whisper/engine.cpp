#include "core/whisper/engine.h"

#include "core/utf8.h"

namespace cw::whisper::engine {

std::optional<Language> Language::parse(std::string_view text) {
    std::string t = utf8::ascii_lower(utf8::trim(text));
    if (t.empty()) return std::nullopt;
    if (t == "auto") return Language{Kind::Auto, {}};
    if (t.size() < 2 || t.size() > 3) return std::nullopt;
    for (char c : t)
        if (c < 'a' || c > 'z') return std::nullopt;
    return Language{Kind::Code, t};
}

}  // namespace cw::whisper::engine
