#include "core/providers/ollama.h"

#include "core/providers/json_get.h"
#include "core/net/ndjson.h"
#include "core/numeric.h"
#include "core/providers/stream.h"
#include "core/utf8.h"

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

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '/';
}

struct Rules final : stream::WireRules {
    Result<stream::Item, ProviderError> message(std::string_view, stream::Reading&) override {
        return err(ProviderError::unreadable("an unreadable NDJSON stream"));
    }
    Result<stream::Item, ProviderError> line(const json& value, stream::Reading& r) override {
        auto outcome = read_chat_line(value, r.answer, r.on_text, r.on_activity);
        if (!outcome) return err(std::move(outcome).error());
        if (*outcome == ChatLine::GoOn) return stream::Item::More;
        r.cut = *outcome == ChatLine::DoneCut;
        return stream::Item::Complete;
    }
};

// The lines of a pull answer, up to the first that reports success.
class PullBody final : public stream::Body {
public:
    explicit PullBody(const ProgressFn& on_progress) : on_progress_(on_progress) {}
    Result<Step, ProviderError> piece(std::string_view p) override { return lines(decoder_.push(p)); }
    Result<void, ProviderError> end() override {
        auto step = lines(std::move(decoder_).finish());
        if (!step) return err(std::move(step).error());
        if (*step == Step::Done) return {};
        return err(ProviderError::unreadable("the download's stream ended before its success"));
    }

private:
    Result<Step, ProviderError> lines(const std::vector<net::NdjsonResult>& items) {
        for (const auto& item : items) {
            if (!item) return err(ProviderError::unreadable("an unreadable NDJSON stream"));
            auto ok = read_pull_line(*item, on_progress_);
            if (!ok) return err(std::move(ok).error());
            if (*ok) return Step::Done;
        }
        return Step::More;
    }
    const ProgressFn& on_progress_;
    net::NdjsonDecoder decoder_{stream::kEventLimit};
};

// The parts every request to the server shares.
void common(stream::Exchange& ex, std::string url, std::string body) {
    ex.request.url = std::move(url);
    ex.request.body = std::move(body);
    ex.request.content_type = "application/json";
    ex.request.headers = {{"Accept", "application/x-ndjson"}};
    ex.send_error = [u = ex.request.url](const net::NetError& e) { return send_error(e, u); };
    ex.classify = openai_compat::classify;
}

}  // namespace

Result<std::string, ProviderError> validate_model_name(std::string_view input) {
    std::string_view name = utf8::trim(input);
    bool ok = !name.empty() && name.size() <= kMaxModelName && name.find("..") == std::string_view::npos;
    for (char c : name) ok = ok && name_char(c);
    for (std::size_t start = 0; ok && start <= name.size();) {
        auto slash = name.find('/', start);
        auto piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        ok = !piece.empty() && piece != ".";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!ok) return err(ProviderError::not_sent("a model name that could change the server's path"));
    return std::string(name);
}

json chat_body(std::string_view model, const std::vector<ChatMessage>& messages) {
    json list = json::array();
    for (const auto& m : messages) {
        json msg = {{"role", role_word(m.role)}, {"content", m.content}};
        if (!m.images.empty()) {
            json images = json::array();
            for (const auto& img : m.images) images.push_back(base64(img.bytes));
            msg["images"] = std::move(images);
        }
        list.push_back(std::move(msg));
    }
    return {{"model", model}, {"messages", std::move(list)}, {"stream", true}};
}

ProviderError stream_error(const json& error) {
    std::string_view text;
    if (auto t = jg::text(&error)) text = *t;
    else if (auto m = jg::text(jg::at(error, "message"))) text = *m;
    std::string lower = utf8::ascii_lower(text);
    if (lower.find("not found") != std::string::npos || lower.find("does not exist") != std::string::npos)
        return ProviderError::model_not_found();
    return ProviderError::provider_failed(500);
}

Result<ChatLine, ProviderError> read_chat_line(const json& line, std::string& answer, const stream::TextFn& on_text,
                                               const stream::ActivityFn& on_activity) {
    if (!line.is_object()) return ChatLine::GoOn;
    if (const json* e = jg::at(line, "error"); e && !e->is_null()) return err(stream_error(*e));
    const json* message = jg::at(line, "message");
    if (jg::filled(jg::at(message, "thinking")) && on_activity) on_activity();
    if (auto text = jg::filled(jg::at(message, "content"))) {
        if (on_text) on_text(*text);
        answer.append(*text);
    }
    if (!jg::is_true(jg::at(line, "done"))) return ChatLine::GoOn;
    auto reason = jg::text(jg::at(line, "done_reason"));
    return reason && *reason == "length" ? ChatLine::DoneCut : ChatLine::Done;
}

Result<bool, ProviderError> read_pull_line(const json& line, const ProgressFn& on_progress) {
    if (!line.is_object()) return false;
    if (const json* e = jg::at(line, "error"); e && !e->is_null()) return err(stream_error(*e));
    auto status = jg::text(jg::at(line, "status"));
    if (!status) return false;
    if (on_progress)
        on_progress({std::string(*status), jg::count(jg::at(line, "completed")), jg::count(jg::at(line, "total"))});
    return *status == "success";
}

Result<void, ProviderError> pull(const net::HttpClient& client, const Endpoint& endpoint, std::string_view model,
                                 const ProgressFn& on_progress, std::stop_token stop) {
    auto url = api_url(endpoint, "pull");
    if (!url) return err(std::move(url).error());
    auto name = validate_model_name(model);
    if (!name) return err(std::move(name).error());
    auto bytes = openai_compat::prepare::serialise(json{{"model", *name}, {"stream", true}});
    if (!bytes) return err(std::move(bytes).error());
    stream::Exchange ex;
    common(ex, std::move(url).value(), std::move(bytes).value());
    ex.request.timeout = kPullTimeout;
    PullBody body(on_progress);
    return stream::run(client, ex, body, std::move(stop));
}

Result<stream::StreamedAnswer, ProviderError> send_chat(const net::HttpClient& client, const Endpoint& endpoint,
                                                        const ChatRequest& request, const stream::TextFn& on_text,
                                                        const stream::ActivityFn& on_activity, std::stop_token stop) {
    auto url = api_url(endpoint, "chat");
    if (!url) return err(std::move(url).error());
    auto name = validate_model_name(request.model);
    if (!name) return err(std::move(name).error());
    auto bytes = openai_compat::prepare::serialise(chat_body(*name, request.messages));
    if (!bytes) return err(std::move(bytes).error());
    stream::Exchange ex;
    common(ex, std::move(url).value(), std::move(bytes).value());
    ex.request.timeout = stream::kChatTimeout;
    Rules rules;
    return stream::read_answer(client, ex, stream::Framing::Ndjson, rules, on_text, on_activity, std::move(stop));
}

Result<stream::StreamedAnswer, ProviderError> stream_chat_with(const net::HttpClient& client, const Endpoint& endpoint,
                                                               const ChatRequest& request, std::stop_token stop,
                                                               const stream::TextFn& on_text,
                                                               const stream::ActivityFn& on_activity) {
    if (stop.stop_requested()) return err(ProviderError::cancelled());
    return send_chat(client, endpoint, request, on_text, on_activity, std::move(stop));
}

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
    // Whole seconds fit easily (years 0 to 9999); their nanoseconds hold only 1677 to 2262.
    std::int64_t secs = std::int64_t(sys_days(ymd).time_since_epoch().count()) * 86400 + *h * 3600 + *mi * 60 + *se -
                        std::int64_t(offset) * 60;
    if (secs < 0 && nanos > 0) {  // keeps the product in range at the lower edge
        secs += 1;
        nanos -= 1'000'000'000;
    }
    auto scaled = checked_mul<std::int64_t>(secs, 1'000'000'000);
    auto total = scaled ? checked_add<std::int64_t>(*scaled, nanos) : std::nullopt;
    if (!total) return std::nullopt;
    return sys_time<nanoseconds>(nanoseconds(*total));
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
    if (e.connect_failed()) return ProviderError::ollama_down(stream::origin_of(url));
    return ProviderError::from(e);
}

}  // namespace cw::providers::ollama
