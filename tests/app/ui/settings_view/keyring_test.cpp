// The settings window against a real Secret Service: gnome-keyring-daemon in a D-Bus session of
// its own, in a child run of this test program (support/keyring_session.h). Keys are made up.
#include <gtest/gtest.h>

#include "tests/app/ui/settings_view/frames.h"
#include "app/ui/settings_view/settings_view.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/skip.h"

namespace cw::app::ui::settings_view {
namespace {

using test::SettingsFrames;

std::optional<std::string> stored(secrets::SecretStore& s, std::string_view provider) {
    auto r = s.get(provider);
    EXPECT_TRUE(r) << r.error().message();
    if (!r || !r.value()) return std::nullopt;
    return std::string(r.value()->view());
}

std::string bullets(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\u2022";
    return s;
}

void pick_provider(SettingsFrames& f, std::string_view to) {
    f.pick(f.view.provider->name, to);
    ASSERT_EQ(f.view.provider->name, to);
}

// What the application does with a Save: one write per change, each settled.
void write_and_settle(KeyOrder& order, const std::shared_ptr<secrets::SecretStore>& store, Action::Save& save) {
    for (PendingKeyWrite& w : write_keys(order, store, std::move(save.key_changes))) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        KeyWritePoll p = PendingKeyWrite::poll(std::move(w));
        while (p.kind == KeyWritePoll::Kind::Pending && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            p = PendingKeyWrite::poll(std::move(*p.pending));
        }
        EXPECT_EQ(p.kind, KeyWritePoll::Kind::Settled);
    }
}

Action::Save click_save(SettingsFrames& f) {
    f.click_text("Save");
    EXPECT_TRUE(f.last && std::holds_alternative<Action::Save>(f.last->what));
    if (!f.last) return {};
    return std::move(std::get<Action::Save>(f.last->what));
}

}  // namespace

TEST(SettingsKeyring, KeysThroughTheSecretService) {
    if (!test::inside_session()) {
        auto r = test::rerun_in_session(test::kKeyringSetup);
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output;
        test::expect_inner_pass(r);
        return;
    }
    test::log_capture();
    auto store = std::make_shared<secrets::SecretStore>(std::nullopt);  // the keyring alone
    const std::string openai_key = "sk-made-up-openai-1";
    ASSERT_TRUE(store->set("openai", ApiKey(openai_key)));
    ASSERT_TRUE(store->set("anthropic", ApiKey("sk-made-up-anthropic")));
    ASSERT_EQ(store->choice(), secrets::SecretStore::Choice::Keyring);
    KeyOrder order;

    SettingsFrames f;
    f.view.key_store = store;
    f.view.tab = Tab::Provider;
    settings::Settings s;
    s.active_provider = "openai";
    f.view.reload(f.wake, s);

    // The stored key reads back, shown as bullets; Show reveals it.
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    EXPECT_EQ(f.view.key_text, openai_key);
    EXPECT_FALSE(f.view.key_edited);
    EXPECT_TRUE(f.painted(bullets(openai_key.size())));
    EXPECT_FALSE(f.painted(openai_key));
    f.click_text("Show");
    f.frame();
    EXPECT_TRUE(f.painted(openai_key));

    // A, B, A: A's typed text comes back without a read; B's field starts empty.
    f.click(f.key_field_point());
    f.press(SDLK_END);
    f.type("2");
    ASSERT_EQ(f.view.key_text, openai_key + "2");
    pick_provider(f, "Gemini");
    EXPECT_FALSE(f.view.key_shown) << "a switch masks the field";
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    EXPECT_EQ(f.view.key_text, "");
    f.click(f.key_field_point());
    f.type("sk-made-up-gemini");
    pick_provider(f, "OpenAI");
    EXPECT_FALSE(f.view.key_read);
    EXPECT_EQ(f.view.key_text, openai_key + "2");

    // Save hands A and B over in byte order; the owner's writes store both.
    Action::Save save = click_save(f);
    ASSERT_EQ(save.key_changes.size(), 2u);
    EXPECT_EQ(save.key_changes[0].first, "gemini");
    EXPECT_EQ(save.key_changes[1].first, "openai");
    write_and_settle(order, store, save);
    EXPECT_EQ(stored(*store, "gemini"), "sk-made-up-gemini");
    EXPECT_EQ(stored(*store, "openai"), openai_key + "2");

    // A field of spaces deletes the stored key.
    pick_provider(f, "Anthropic");
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    ASSERT_EQ(f.view.key_text, "sk-made-up-anthropic");
    f.click(f.key_field_point());
    f.press(SDLK_END);
    for (std::size_t i = 0; i < std::string("sk-made-up-anthropic").size(); ++i) f.press(SDLK_BACKSPACE);
    f.type("   ");
    ASSERT_EQ(f.view.key_text, "   ");
    save = click_save(f);
    ASSERT_EQ(save.key_changes.size(), 1u);
    EXPECT_FALSE(save.key_changes[0].second);
    write_and_settle(order, store, save);
    EXPECT_EQ(stored(*store, "anthropic"), std::nullopt);
    // Saving again without typing writes nothing.
    save = click_save(f);
    EXPECT_TRUE(save.key_changes.empty());

    // Two quick saves of one provider: the second key is the one stored.
    pick_provider(f, "OpenAI");
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    f.click(f.key_field_point());
    f.press(SDLK_END);
    f.type("a");
    Action::Save first = click_save(f);
    f.click(f.key_field_point());
    f.press(SDLK_END);
    f.type("b");
    Action::Save second = click_save(f);
    auto a = write_keys(order, store, std::move(first.key_changes));
    auto b = write_keys(order, store, std::move(second.key_changes));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    std::vector<PendingKeyWrite> both;
    both.push_back(std::move(a[0]));
    both.push_back(std::move(b[0]));
    std::vector<KeyTicket> none;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!both.empty() && std::chrono::steady_clock::now() < give_up) {
        EXPECT_TRUE(collect_refused(none, both).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(stored(*store, "openai"), openai_key + "2ab");
    EXPECT_TRUE(test::model::log_free_of("sk-made-up"));
}

}  // namespace cw::app::ui::settings_view
