#include "core/providers/ollama.h"

#include "core/providers/json_get.h"
#include "core/providers/stream.h"

namespace cw::providers::ollama {
namespace {

using nlohmann::json;
namespace jg = json_get;

bool digit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at `s[at]`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!digit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

Result<std::string, ProviderError> api_url(const Endpoint& endpoint, std::string_view name) {
    if (endpoint.spec.wire != catalog::Wire::OllamaNative)
        return err(ProviderError::unreadable("a provider that does not speak Ollama's native API"));
    std::string_view base = endpoint.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return openai_compat::prepare::address(std::string(base) + "/api/" + std::string(name));
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se || s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (s[at] == '.') {
        std::size_t start = ++at;
        std::int64_t scale = 100'000'000;
        while (at < s.size() && digit(s[at])) {
            nanos += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = (s[at] == '-' ? -1 : 1) * (*oh * 60 + *om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    return sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*se) + nanoseconds(nanos) - minutes(offset);
}

std::optional<OllamaModel> read_model(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const json* name = jg::at(element, "name");
    if (!name) name = jg::at(element, "model");
    auto text = jg::filled(name);
    if (!text) return std::nullopt;
    OllamaModel m;
    m.name = std::string(*text);
    m.size = jg::count(jg::at(element, "size")).value_or(0);
    if (auto when = jg::text(jg::at(element, "modified_at"))) m.modified_at = parse_rfc3339(*when);
    return m;
}

ProviderError send_error(const net::NetError& e, std::string_view url) {
    if (e.connect_failed) return ProviderError::ollama_down(stream::origin_of(url));
    return ProviderError::from(e);
}

}  // namespace cw::providers::ollama
