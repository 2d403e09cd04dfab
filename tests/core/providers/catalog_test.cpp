#include "core/providers/catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace cw::providers::catalog {
namespace {

using K = BaseUrlError::Kind;

TEST(ProviderCatalog, FindIsExactAndEveryEntryIsConsistent) {
    ASSERT_NE(find("openai"), nullptr);
    EXPECT_EQ(find("openai"), &entries()[0]);
    EXPECT_EQ(find("OpenAI"), nullptr);
    EXPECT_EQ(find(""), nullptr);
    ASSERT_NE(find("groq"), find("grok"));
    EXPECT_EQ(find("groq")->name, "Groq");
    EXPECT_EQ(find("grok")->name, "Grok");

    std::set<std::string_view> ids;
    int openai_wire = 0;
    for (const auto& e : entries()) {
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        EXPECT_FALSE(e.default_base_url.ends_with("/")) << e.id;
        // Each default address is already in the form validation gives.
        auto v = validate_custom_base_url(e.default_base_url);
        ASSERT_TRUE(v) << e.id;
        EXPECT_EQ(*v, e.default_base_url);
        bool local = e.key_need == KeyNeed::Keyless || e.id == "openai_compatible";
        EXPECT_EQ(e.default_base_url.starts_with("http://127.0.0.1:"), local) << e.id;
        EXPECT_EQ(e.key_page.has_value(), !local) << e.id;
        if (e.wire == Wire::OpenAiChat) ++openai_wire;
    }
    EXPECT_EQ(entries().size(), 16u);
    EXPECT_EQ(openai_wire, 13);
    EXPECT_EQ(find("ollama")->legacy_number, 4u);
    EXPECT_EQ(find("ollama_cloud")->legacy_number, std::nullopt);
    EXPECT_EQ(find("anthropic")->auth, Auth::XApiKey);
    EXPECT_EQ(find("gemini")->default_base_url, "https://generativelanguage.googleapis.com/v1beta");
    EXPECT_EQ(find("openai_compatible")->auth, Auth::BearerIfGiven);
    EXPECT_EQ(find("lmstudio")->default_base_url, "http://127.0.0.1:1234/v1");
}

struct AddressCase {
    const char* text;
    std::optional<std::string> normalised;
    K kind = K::Empty;
    std::string scheme = {};
};

class ValidateAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ValidateAddress, GivesTheNormalFormOrItsError) {
    const auto& c = GetParam();
    auto r = validate_custom_base_url(c.text);
    if (c.normalised) {
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, *c.normalised);
    } else {
        ASSERT_FALSE(r) << c.text << " gave " << *r;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().scheme, c.scheme) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateAddress,
    ::testing::Values(AddressCase{"   ", std::nullopt, K::Empty}, AddressCase{"", std::nullopt, K::Empty},
                      AddressCase{"localhost", std::nullopt, K::MissingScheme},
                      AddressCase{"192.168.1.2:8000", std::nullopt, K::MissingScheme},
                      AddressCase{"localhost:11434", std::nullopt, K::MissingScheme},
                      AddressCase{"localhost:8000/v1", std::nullopt, K::MissingScheme},
                      AddressCase{"localhost:", std::nullopt, K::UnsupportedScheme, "localhost"},
                      AddressCase{"ftp://example", std::nullopt, K::UnsupportedScheme, "ftp"},
                      AddressCase{"FTP://x", std::nullopt, K::UnsupportedScheme, "ftp"},
                      AddressCase{"http://", std::nullopt, K::NoHost},
                      AddressCase{"http://[::1", std::nullopt, K::NotAUrl},
                      AddressCase{"https://user:secret@example.com/v1", std::nullopt, K::UserInfo},
                      AddressCase{"https://user@example.com", std::nullopt, K::UserInfo},
                      // The paths appended after a fragment would never reach the server.
                      AddressCase{"http://127.0.0.1:8000/v1#models", std::nullopt, K::Fragment},
                      AddressCase{"https://example.com/v1#", std::nullopt, K::Fragment},
                      AddressCase{"  HTTP://LocalHost:11434/ ", "http://localhost:11434"},
                      AddressCase{"http://localhost:8000/v1/", "http://localhost:8000/v1"},
                      AddressCase{"http://localhost:11434///", "http://localhost:11434"},
                      AddressCase{"http://127.0.0.1:80/", "http://127.0.0.1"},
                      AddressCase{"https://example.com:443/api", "https://example.com/api"},
                      AddressCase{"http://192.168.1.20:8080/v1", "http://192.168.1.20:8080/v1"},
                      AddressCase{"http://[::1]:11434", "http://[::1]:11434"}));

TEST(ProviderCatalog, SentencesOfAddressErrors) {
    EXPECT_EQ((BaseUrlError{K::UnsupportedScheme, "ftp"}.message()),
              "the scheme \"ftp:\" is not allowed: only http:// and https:// are");
    EXPECT_EQ((BaseUrlError{K::MissingScheme, {}}.message()), "the server address must start with http:// or https://");
    EXPECT_EQ((BaseUrlError{K::UserInfo, {}}.message()), "the server address must not carry a user name or a password");
}

TEST(ProviderCatalog, BaseUrlFollowsTheEntrysRule) {
    EXPECT_EQ(*find("openai")->base_url("http://elsewhere:1", "http://custom:2"), "https://api.openai.com/v1");
    EXPECT_EQ(*find("ollama")->base_url("http://192.168.1.5:11434/", std::nullopt), "http://192.168.1.5:11434");
    auto blank = find("ollama")->base_url("  ", std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, K::Empty);
    const auto* lm = find("lmstudio");
    EXPECT_EQ(*lm->base_url("", std::nullopt), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(*lm->base_url("", "  "), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(*lm->base_url("", "http://box:1234/v1/"), "http://box:1234/v1");
    EXPECT_EQ(lm->base_url("", "box:1234").error().kind, K::MissingScheme);
}

// The stored custom address belongs to the custom entry alone: LM Studio keeps its local
// default, and an absent setting leaves the custom entry at its own.
TEST(ProviderCatalog, TheUserAddressIsTheCustomEntrysOnly) {
    const std::optional<std::string> stored = "http://127.0.0.1:9911/v1/";
    const auto* custom = find("openai_compatible");
    EXPECT_EQ(user_address(*custom, stored), std::optional<std::string_view>("http://127.0.0.1:9911/v1/"));
    EXPECT_EQ(*custom->base_url("", user_address(*custom, stored)), "http://127.0.0.1:9911/v1");
    EXPECT_EQ(*custom->base_url("", user_address(*custom, std::nullopt)), "http://127.0.0.1:8000/v1");
    for (const char* id : {"lmstudio", "openai", "ollama"}) EXPECT_EQ(user_address(*find(id), stored), std::nullopt) << id;
    EXPECT_EQ(*find("lmstudio")->base_url("", user_address(*find("lmstudio"), stored)), "http://127.0.0.1:1234/v1");
}

TEST(ProviderCatalog, AKeyIsInTheClearOnlyOverPlainHttpToAnotherMachine) {
    struct Case {
        const char* address;
        bool in_clear;
    } cases[] = {
        {"http://192.168.1.20:8000/v1", true},
        {"http://models.example:8000/v1", true},
        {"http://localhost.example/v1", true},
        {"http://128.0.0.1/v1", true},
        {"http://[::2]:8000", true},
        {"http://127.0.0.1:8000/v1", false},
        {"http://127.45.6.7/v1", false},
        {"http://localhost:8000/v1", false},
        {"http://LocalHost:8000/v1", false},
        {"http://[::1]:8000/v1", false},
        {"https://models.example/v1", false},
        {"https://192.168.1.20/v1", false},
        {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(key_in_clear(c.address), c.in_clear) << c.address;
}

}  // namespace
}  // namespace cw::providers::catalog
