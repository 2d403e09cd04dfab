// The provider catalogue: the sixteen AI services the program can talk to, in their fixed
// order, how each is addressed, whether it needs a key, its wire format and how the key
// travels. Entries are static constants handed around by reference.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cw::providers::catalog {

enum class BaseUrlRule { Fixed, OllamaSetting, Custom };
enum class KeyNeed { Keyless, KeyRequired, KeyOptional };
enum class Wire { OpenAiChat, AnthropicMessages, Gemini, OllamaNative };
enum class Auth { NoAuth, BearerRequired, BearerIfGiven, XApiKey, XGoogApiKey };

// The error of a user-given server address.
struct BaseUrlError {
    enum class Kind { Empty, MissingScheme, UnsupportedScheme, NoHost, UserInfo, NotAUrl, Fragment };
    Kind kind = Kind::NotAUrl;
    std::string scheme{};  // UnsupportedScheme

    std::string message() const;
    bool operator==(const BaseUrlError&) const = default;
};

struct ProviderSpec {
    // The number by which the earlier edition's settings named this provider (first five only).
    std::optional<unsigned> legacy_number;
    std::string_view id;
    std::string_view name;
    std::string_view default_base_url;  // no trailing "/"
    std::optional<std::string_view> key_page;
    std::optional<std::string_view> default_model;
    BaseUrlRule base_url_rule = BaseUrlRule::Fixed;
    KeyNeed key_need = KeyNeed::KeyRequired;
    Wire wire = Wire::OpenAiChat;
    Auth auth = Auth::BearerRequired;

    // The base address of a request to this entry: the default, the Ollama address setting
    // or a user-given address, by the entry's rule.
    Result<std::string, BaseUrlError> base_url(std::string_view ollama_address,
                                               std::optional<std::string_view> custom_address) const;
};

// The sixteen entries in catalogue order, "openai" first.
std::span<const ProviderSpec> entries();

// The entry with exactly this id (case-sensitive), or null.
const ProviderSpec* find(std::string_view id);

// Checks a server address typed by the user; the normalised address (no trailing "/").
Result<std::string, BaseUrlError> validate_custom_base_url(std::string_view text);

// The id of the entry whose server the user names (the settings' custom address).
inline constexpr std::string_view kCustomId = "openai_compatible";
// The address setting that `base_url` takes for this entry: the stored custom address for the
// custom entry, none for every other one (LM Studio keeps its local default).
std::optional<std::string_view> user_address(const ProviderSpec& spec, const std::optional<std::string>& custom_base_url);

// True when a key sent to this address would cross the network readable by anyone on the way:
// plain http to a host that is not this machine (localhost, 127.0.0.0/8, ::1). Such a request
// is never sent with a key.
bool key_in_clear(std::string_view address);

// The sentence of a refused server address in the interface language `lang`.
std::string refusal_in(std::string_view lang, const BaseUrlError& e);
// Why the custom server cannot be asked at `address` with `key` (an address refused, or a key
// that would cross the network in the clear), in `lang`; none when it can.
std::optional<std::string> custom_refusal_in(std::string_view lang, std::string_view address, std::string_view key);

}  // namespace cw::providers::catalog

namespace cw::providers {
using catalog::ProviderSpec;
}  // namespace cw::providers
