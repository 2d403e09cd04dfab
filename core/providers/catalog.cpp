/*
 * Holds a constant table of providers and settles which base address a request to an entry uses. A
 * typed address is trimmed, has its scheme checked by hand, and then goes to libcurl, which splits
 * it so that a normalised form can be put together from the parts. The entry's rule decides
 * between its table default and that check. Refusals travel as BaseUrlError values and become text
 * at the end, in English or in a chosen interface language. A last check joins the address rules
 * with the one on keys over plain http.
 */
#include "core/providers/catalog.h"

#include <curl/curl.h>

#include <array>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/net/client.h"
#include "core/utf8.h"

namespace cw::providers::catalog {
namespace {

using R = BaseUrlRule;
using K = KeyNeed;
using W = Wire;
using A = Auth;
using std::nullopt;

// Initialisers follow the field order of ProviderSpec, so a field added or moved there shifts
// every row. The array size is fixed at 16: a missing row would compile and leave an entry with an
// empty id at the end, while an extra one fails to compile.
constexpr std::array<ProviderSpec, 16> kEntries{{
    {0, "openai", "OpenAI", "https://api.openai.com/v1", "https://platform.openai.com/api-keys", "gpt-4o",
     R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {1, "anthropic", "Anthropic", "https://api.anthropic.com/v1", "https://console.anthropic.com/settings/keys",
     "claude-sonnet-4-5", R::Fixed, K::KeyRequired, W::AnthropicMessages, A::XApiKey},
    {2, "gemini", "Gemini", "https://generativelanguage.googleapis.com/v1beta",
     "https://aistudio.google.com/app/apikey", "gemini-2.5-flash", R::Fixed, K::KeyRequired, W::Gemini,
     A::XGoogApiKey},
    {3, "grok", "Grok", "https://api.x.ai/v1", "https://console.x.ai", "grok-3", R::Fixed, K::KeyRequired,
     W::OpenAiChat, A::BearerRequired},
    {4, "ollama", "Ollama", "http://127.0.0.1:11434", nullopt, "llama3.1", R::OllamaSetting, K::Keyless,
     W::OllamaNative, A::NoAuth},
    {nullopt, "ollama_cloud", "Ollama Cloud", "https://ollama.com/v1", "https://ollama.com/settings/keys", nullopt,
     R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "https://openrouter.ai/keys", nullopt,
     R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "huggingface", "Hugging Face", "https://router.huggingface.co/v1",
     "https://huggingface.co/settings/tokens", nullopt, R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "mistral", "Mistral", "https://api.mistral.ai/v1", "https://console.mistral.ai/api-keys",
     "mistral-small-latest", R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "deepseek", "DeepSeek", "https://api.deepseek.com", "https://platform.deepseek.com/api_keys",
     "deepseek-chat", R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "groq", "Groq", "https://api.groq.com/openai/v1", "https://console.groq.com/keys", nullopt, R::Fixed,
     K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "together", "Together AI", "https://api.together.xyz/v1", "https://api.together.ai/settings/api-keys",
     nullopt, R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "fireworks", "Fireworks AI", "https://api.fireworks.ai/inference/v1",
     "https://fireworks.ai/account/api-keys", nullopt, R::Fixed, K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "cerebras", "Cerebras", "https://api.cerebras.ai/v1", "https://cloud.cerebras.ai", nullopt, R::Fixed,
     K::KeyRequired, W::OpenAiChat, A::BearerRequired},
    {nullopt, "lmstudio", "LM Studio", "http://127.0.0.1:1234/v1", nullopt, nullopt, R::Custom, K::Keyless,
     W::OpenAiChat, A::NoAuth},
    {nullopt, "openai_compatible", "OpenAI-compatible (custom)", "http://127.0.0.1:8000/v1", nullopt, nullopt,
     R::Custom, K::KeyOptional, W::OpenAiChat, A::BearerIfGiven},
}};

// Plain ASCII ranges keep the result independent of the C locale, and bytes of a UTF-8 sequence
// match neither this test nor the next.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme as a URL parser reads it: a letter, then letters, digits, "+", "-" or ".", then ":".
std::optional<std::string_view> leading_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return nullopt;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return s.substr(0, i);
        // A "/" ends the search here: "example.com/a:b" gives none, since its colon belongs to the
        // path.
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return nullopt;
    }
    return nullopt;
}

BaseUrlError failed_parse(std::string_view text) {
    auto at = text.find("://");
    if (at == std::string_view::npos) return {BaseUrlError::Kind::MissingScheme};
    auto rest = text.substr(at + 3);
    if (rest.empty() || rest[0] == '/') return {BaseUrlError::Kind::NoHost};
    return {BaseUrlError::Kind::NotAUrl};
}

// Reads one component as an owned string. A component the URL lacks and a failed read both come
// back as none, so callers cannot tell them apart.
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
    char* p = nullptr;
    if (curl_url_get(h, which, &p, flags) != CURLUE_OK || !p) return nullopt;
    std::string s = p;
    // libcurl allocated the buffer, so it must go back through curl_free, after the copy has been
    // made.
    curl_free(p);
    return s;
}

// An http or https address: parsed, checked for host and user information, serialised.
Result<std::string, BaseUrlError> normalise_http(const std::string& text, const std::string& scheme) {
    CURLU* h = curl_url();
    if (!h) return err(BaseUrlError{BaseUrlError::Kind::NotAUrl});
    // Releases the handle on every return below, the early refusals included.
    struct Free {
        CURLU* h;
        ~Free() { curl_url_cleanup(h); }
    } free_h{h};
    if (curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_URLENCODE) != CURLUE_OK) return err(failed_parse(text));
    auto host = part(h, CURLUPART_HOST);
    if (!host || host->empty()) return err(BaseUrlError{BaseUrlError::Kind::NoHost});
    auto user = part(h, CURLUPART_USER);
    // An empty user name passes, whereas a password component refuses the address as soon as
    // libcurl reports one, even an empty one.
    if ((user && !user->empty()) || part(h, CURLUPART_PASSWORD)) return err(BaseUrlError{BaseUrlError::Kind::UserInfo});
    std::string out = scheme + "://" + utf8::ascii_lower(*host);
    // The flag leaves out a port equal to the scheme's default, so ":80" on http disappears while
    // ":8000" stays.
    if (auto port = part(h, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
    out += part(h, CURLUPART_PATH).value_or("/");
    if (auto q = part(h, CURLUPART_QUERY)) out += "?" + *q;
    // Paths are appended to the base address: after a fragment they would never be sent.
    if (text.find('#') != std::string::npos) return err(BaseUrlError{BaseUrlError::Kind::Fragment});
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new Kind lacks its sentence.
// refusal_in below needs the same addition.
std::string BaseUrlError::message() const {
    switch (kind) {
        case Kind::Empty: return "the server address is empty";
        case Kind::MissingScheme: return "the server address must start with http:// or https://";
        case Kind::UnsupportedScheme:
            return fmt::format("the scheme \"{}:\" is not allowed: only http:// and https:// are", scheme);
        case Kind::NoHost: return "the server address has no host";
        case Kind::UserInfo: return "the server address must not carry a user name or a password";
        case Kind::NotAUrl: return "the server address is not a valid URL";
        case Kind::Fragment: return "the server address must not carry a fragment (#...)";
    }
    return {};
}

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const ProviderSpec> entries() { return kEntries; }

// Compares ids one by one, without trimming or case folding. The pointer leads into the static
// table: callers may keep it and must not free it.
const ProviderSpec* find(std::string_view id) {
    for (const auto& e : kEntries)
        if (e.id == id) return &e;
    return nullptr;
}

// The scheme is judged before libcurl sees the text, so that a forbidden or forgotten scheme gets
// its own reason instead of a general parse failure.
Result<std::string, BaseUrlError> validate_custom_base_url(std::string_view input) {
    std::string_view text = utf8::trim(input);
    if (text.empty()) return err(BaseUrlError{BaseUrlError::Kind::Empty});
    auto scheme_text = leading_scheme(text);
    if (!scheme_text) return err(failed_parse(text));
    std::string scheme = utf8::ascii_lower(*scheme_text);
    if (scheme != "http" && scheme != "https") {
        if (text.find("://") != std::string_view::npos)
            return err(BaseUrlError{BaseUrlError::Kind::UnsupportedScheme, scheme});
        // "localhost:11434" reads as the scheme "localhost": a host and port typed without one.
        auto after = text.substr(scheme_text->size() + 1);
        // Cuts off a path before the digit test: "localhost:11434/v1" leaves "11434" and is
        // reported as MissingScheme. Without a "/", find returns npos and substr takes the whole
        // rest.
        auto port = after.substr(0, after.find('/'));
        // Starts false for an empty port, so "localhost:" is reported as an unsupported scheme and
        // not as a missing one.
        bool digits = !port.empty();
        for (char c : port) digits = digits && is_digit(c);
        if (digits) return err(BaseUrlError{BaseUrlError::Kind::MissingScheme});
        return err(BaseUrlError{BaseUrlError::Kind::UnsupportedScheme, scheme});
    }
    // The copy provides the terminating zero that libcurl's C interface needs, which a view cannot
    // promise.
    return normalise_http(std::string(text), scheme);
}

// Fixed entries ignore both arguments. The Ollama setting has no fallback, so a blank one yields
// the Empty error, whereas a blank or absent custom address selects the table default. Table
// defaults are returned as written, without passing through validation.
Result<std::string, BaseUrlError> ProviderSpec::base_url(std::string_view ollama_address,
                                                         std::optional<std::string_view> custom_address) const {
    switch (base_url_rule) {
        case BaseUrlRule::Fixed: return std::string(default_base_url);
        case BaseUrlRule::OllamaSetting: return validate_custom_base_url(ollama_address);
        case BaseUrlRule::Custom:
            if (custom_address && !utf8::trim(*custom_address).empty()) return validate_custom_base_url(*custom_address);
            return std::string(default_base_url);
    }
    return std::string(default_base_url);
}

// The returned view points into `custom_base_url`, so that string must outlive it; passing a
// temporary would leave the view dangling after the call's full expression.
std::optional<std::string_view> user_address(const ProviderSpec& spec, const std::optional<std::string>& custom_base_url) {
    if (spec.id != kCustomId || !custom_base_url) return nullopt;
    return std::string_view(*custom_base_url);
}

// An address that parse_url cannot read gives false, so false alone does not mean the address is
// usable. custom_refusal_in therefore asks after base_url has accepted the address.
bool key_in_clear(std::string_view address) {
    auto url = net::client::parse_url(address);
    return url && url->scheme == "http" && !net::client::is_loopback(*url);
}

// Turns the error into a sentence in `lang`, with one text key per Kind. UnsupportedScheme is the
// one case with a value to insert.
std::string refusal_in(std::string_view lang, const BaseUrlError& e) {
    using K = BaseUrlError::Kind;
    switch (e.kind) {
        case K::Empty: return std::string(i18n::t_in(lang, "Settings.UrlEmpty"));
        case K::MissingScheme: return std::string(i18n::t_in(lang, "Settings.UrlMissingScheme"));
        case K::UnsupportedScheme: {
            // The scheme is the user's text: a value to fill in, never part of the pattern.
            const std::array<std::string_view, 1> args{e.scheme};
            return i18n::fill(i18n::t_in(lang, "Settings.UrlScheme"), args);
        }
        case K::NoHost: return std::string(i18n::t_in(lang, "Settings.UrlNoHost"));
        case K::UserInfo: return std::string(i18n::t_in(lang, "Settings.UrlUserInfo"));
        case K::NotAUrl: return std::string(i18n::t_in(lang, "Settings.UrlNotAUrl"));
        case K::Fragment: return std::string(i18n::t_in(lang, "Settings.UrlFragment"));
    }
    // Reached only by a `kind` outside the enumeration; a general sentence is then shown instead
    // of an empty one.
    return std::string(i18n::t_in(lang, "Settings.InvalidUrl"));
}

std::optional<std::string> custom_refusal_in(std::string_view lang, std::string_view address, std::string_view key) {
    const ProviderSpec* custom = find(kCustomId);
    if (!custom) return nullopt;
    auto base = custom->base_url("", address);
    if (!base) return refusal_in(lang, base.error());
    // A key made of blanks counts as no key, so it does not trigger the https demand.
    if (!utf8::trim(key).empty() && key_in_clear(*base)) return std::string(i18n::t_in(lang, "Settings.KeyNeedsHttps"));
    return nullopt;
}

}  // namespace cw::providers::catalog
