// The settings window's key writes and reads on their own threads, against real key stores:
// the encrypted key file where no keyring answers (the Secret Service itself is in
// keyring_test.cpp), one that cannot be written, and none at all.
#include "app/ui/settings_view/keys.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/seccomp.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui::settings_view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No session bus can be found or started: the key store falls back on its file.
struct NoBus {
    test::TempDir dir{"cw-settings-keys"};
    test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    test::EnvVar display{"DISPLAY", ""};
    test::EnvVar runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
};

// Polls until the write settles; a write that never settles fails the test after a minute.
KeyWritePoll settle(PendingKeyWrite w) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        KeyWritePoll p = PendingKeyWrite::poll(std::move(w));
        if (p.kind != KeyWritePoll::Kind::Pending || std::chrono::steady_clock::now() > give_up) return p;
        w = std::move(*p.pending);
        std::this_thread::sleep_for(2ms);
    }
}

std::vector<KeyChange> one(std::string_view provider, std::optional<std::string_view> key) {
    std::vector<KeyChange> c;
    c.emplace_back(provider, key ? std::optional<ApiKey>(ApiKey(*key)) : std::nullopt);
    return c;
}

std::optional<std::string> stored(secrets::SecretStore& s, std::string_view provider) {
    auto r = s.get(provider);
    if (!r || !r.value()) return std::nullopt;
    return std::string(r.value()->view());
}

}  // namespace

// A write's poll by its generation and its channel: a write that a newer one replaced is never
// reported, whatever it answered.
TEST(SettingsKeys, PollByGenerationAndAnswer) {
    enum class Answer { None, Stored, Refused, Closed };
    struct Case {
        const char* name;
        bool superseded;
        Answer answer;
        KeyWritePoll::Kind expected;
    } cases[] = {
        {"pending", false, Answer::None, KeyWritePoll::Kind::Pending},
        {"stored", false, Answer::Stored, KeyWritePoll::Kind::Settled},
        {"refused", false, Answer::Refused, KeyWritePoll::Kind::Refused},
        {"ended without an answer", false, Answer::Closed, KeyWritePoll::Kind::Refused},
        {"superseded, pending", true, Answer::None, KeyWritePoll::Kind::Settled},
        {"superseded, stored", true, Answer::Stored, KeyWritePoll::Kind::Settled},
        {"superseded, refused", true, Answer::Refused, KeyWritePoll::Kind::Settled},
        {"superseded, ended", true, Answer::Closed, KeyWritePoll::Kind::Settled},
    };
    for (const Case& c : cases) {
        auto slot = std::make_shared<KeySlot>();
        const std::uint64_t generation = slot->generation.fetch_add(1) + 1;
        auto [tx, rx] = make_channel<WriteAnswer>();
        if (c.answer == Answer::Stored) tx.send(WriteAnswer::Stored);
        if (c.answer == Answer::Refused) tx.send(WriteAnswer::Refused);
        if (c.answer != Answer::None) tx.reset();
        if (c.superseded) slot->generation.fetch_add(1);
        KeyWritePoll p = PendingKeyWrite::poll(PendingKeyWrite{std::move(rx), slot, generation});
        EXPECT_EQ(p.kind, c.expected) << c.name;
        EXPECT_EQ(p.pending.has_value(), c.expected == KeyWritePoll::Kind::Pending) << c.name;
        ASSERT_EQ(p.ticket.has_value(), c.expected == KeyWritePoll::Kind::Refused) << c.name;
        if (p.ticket) {
            EXPECT_TRUE(p.ticket->current()) << c.name;
            slot->generation.fetch_add(1);  // the next write of the provider is requested
            EXPECT_FALSE(p.ticket->current()) << c.name;
        }
        if (p.pending) {
            // Handed back unchanged: it answers on the next look.
            tx.send(WriteAnswer::Refused);
            EXPECT_EQ(PendingKeyWrite::poll(std::move(*p.pending)).kind, KeyWritePoll::Kind::Refused) << c.name;
        }
    }
}

// Dropping a report closes the channel first, then wakes the window; a moved-from one does
// neither.
TEST(SettingsKeys, AReportClosesItsChannelThenWakes) {
    auto [tx, rx] = make_channel<WriteAnswer>();
    auto closed_when_woken = std::make_shared<std::optional<bool>>();
    auto rx_state = std::make_shared<Receiver<WriteAnswer>>(std::move(rx));
    int wakes = 0;
    {
        KeyReport report(std::move(tx), Repaint([&] {
                             ++wakes;
                             *closed_when_woken = rx_state->try_recv().status == RecvStatus::Disconnected;
                         }));
        KeyReport moved = std::move(report);
    }
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(*closed_when_woken, std::optional<bool>(true));
}

// Two writes of one provider in quick succession: the second key is the one stored, and the
// first never reports anything, whichever thread ran first.
TEST(SettingsKeys, TheNewestWriteOfAProviderWins) {
    NoBus env;
    auto store = std::make_shared<secrets::SecretStore>(env.dir.path() / "keys.v2.dat");
    KeyOrder order;
    for (int round = 0; round < 20; ++round) {
        const std::string first = "sk-made-up-first-" + std::to_string(round);
        const std::string second = "sk-made-up-second-" + std::to_string(round);
        auto a = write_keys(order, store, one("openai", first));
        auto b = write_keys(order, store, one("openai", second));
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].generation, a[0].generation + 1);
        EXPECT_EQ(settle(std::move(b[0])).kind, KeyWritePoll::Kind::Settled);
        EXPECT_EQ(settle(std::move(a[0])).kind, KeyWritePoll::Kind::Settled);
        EXPECT_EQ(stored(*store, "openai"), second) << "round " << round;
    }
    // Another provider has its own slot, in byte order of the ids.
    auto c = write_keys(order, store, one("anthropic", "sk-made-up-a"));
    EXPECT_EQ(c[0].generation, 1u);
    EXPECT_EQ(settle(std::move(c[0])).kind, KeyWritePoll::Kind::Settled);
    ASSERT_EQ(order.slots.size(), 2u);
    EXPECT_EQ(order.slots.begin()->first, "anthropic");
    // A change without a key deletes the stored one.
    auto d = write_keys(order, store, one("openai", std::nullopt));
    EXPECT_EQ(settle(std::move(d[0])).kind, KeyWritePoll::Kind::Settled);
    EXPECT_EQ(stored(*store, "openai"), std::nullopt);
}

// No keyring and a key file that cannot be written: the write is refused with a warning that
// names the provider and never the key; a newer write of the provider makes the refusal stale.
TEST(SettingsKeys, AStoreThatCannotWriteRefuses) {
    NoBus env;
    test::LogCapture& logs = test::fresh_log_capture();
    std::ofstream(env.dir.path() / "data") << "a file where the data folder should be";
    auto store = std::make_shared<secrets::SecretStore>(env.dir.path() / "data" / "keys.v2.dat");
    KeyOrder order;
    std::atomic<int> woken{0};
    order.context = [&woken] { woken.fetch_add(1); };
    auto writes = write_keys(order, store, one("openai", "sk-made-up-refused"));
    KeyWritePoll p = settle(std::move(writes[0]));
    ASSERT_EQ(p.kind, KeyWritePoll::Kind::Refused);
    ASSERT_TRUE(p.ticket);
    EXPECT_TRUE(p.ticket->current());
    // The write answers first and wakes the window after: the wake may come a moment later.
    EXPECT_TRUE(test::wait_until([&] { return woken.load() >= 1; })) << "the write woke the window";
    EXPECT_TRUE(logs.has_prefix(log::Level::Warn, "settings: the key of openai could not be written: "));
    EXPECT_TRUE(test::model::log_free_of("sk-made-up-refused"));

    // The collected refusals: the ticket while current, then gone once a newer write exists.
    std::vector<KeyTicket> tickets{*p.ticket};
    std::vector<PendingKeyWrite> none;
    EXPECT_EQ(collect_refused(tickets, none).size(), 1u);
    EXPECT_TRUE(tickets.empty());
    tickets = {*p.ticket};
    auto newer = write_keys(order, store, one("openai", "sk-made-up-again"));
    drop_stale(tickets);
    EXPECT_TRUE(tickets.empty()) << "asking again withdraws the old refusal at once";
    std::vector<PendingKeyWrite> pending = std::move(newer);
    std::vector<KeyTicket> collected;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (collected.empty() && !pending.empty() && std::chrono::steady_clock::now() < give_up) {
        collected = collect_refused(tickets, pending);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(collected.size(), 1u) << "the newer write is refused in its turn";
    EXPECT_TRUE(pending.empty());
}

// A read answers the stored key, no key, or no answer when the store fails, and wakes the
// window; nobody waiting any more, it wakes nobody.
TEST(SettingsKeys, ReadsAnswerWhatTheStoreHolds) {
    NoBus env;
    auto store = std::make_shared<secrets::SecretStore>(env.dir.path() / "keys.v2.dat");
    ASSERT_TRUE(store->set("openai", ApiKey("sk-made-up-stored")));
    std::ofstream(env.dir.path() / "blocked") << "not a folder";
    auto broken = std::make_shared<secrets::SecretStore>(env.dir.path() / "blocked" / "keys.v2.dat");
    struct Case {
        const char* name;
        std::shared_ptr<secrets::SecretStore> store;
        std::string_view provider;
        KeyReadAnswer::Outcome outcome;
        std::optional<std::string> key;
    } cases[] = {
        {"stored", store, "openai", KeyReadAnswer::Outcome::Key, "sk-made-up-stored"},
        {"none stored", store, "gemini", KeyReadAnswer::Outcome::NoKey, std::nullopt},
        {"the store fails", broken, "openai", KeyReadAnswer::Outcome::NoAnswer, std::nullopt},
    };
    test::LogCapture& logs = test::fresh_log_capture();
    for (const Case& c : cases) {
        std::atomic<int> wakes{0};
        auto rx = start_read(c.store, c.provider, Repaint([&wakes] { wakes.fetch_add(1); }));
        ASSERT_TRUE(rx) << c.name;
        Recv<KeyReadAnswer> r = rx->recv_timeout(60s);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r.value->provider, c.provider) << c.name;
        EXPECT_EQ(r.value->outcome, c.outcome) << c.name;
        EXPECT_EQ(r.value->key ? std::optional<std::string>(std::string(r.value->key->view())) : std::nullopt, c.key)
            << c.name;
        for (int i = 0; i < 1000 && wakes.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(wakes.load(), 1) << c.name;
    }
    EXPECT_TRUE(
        logs.has_prefix(log::Level::Warn, "settings: the key of openai could not be read: the encrypted key file cannot be used: "));
    EXPECT_TRUE(test::model::log_free_of("sk-made-up-stored"));
}

// Where no thread can start, the write polls as refused (with its warning) and the read is
// not pending.
TEST(SettingsKeys, WithoutThreadsWritesAreRefusedAndNoReadIsPending) {
    NoBus env;
    auto store = std::make_shared<secrets::SecretStore>(env.dir.path() / "keys.v2.dat");
    int code = test::run_refusing({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}}, [&] {
        test::LogCapture& logs = test::fresh_log_capture();
        KeyOrder order;
        int wakes = 0;
        order.context = [&wakes] { ++wakes; };
        auto writes = write_keys(order, store, one("openai", "sk-made-up-nothread"));
        if (writes.size() != 1) return 2;
        KeyWritePoll p = PendingKeyWrite::poll(std::move(writes[0]));
        if (p.kind != KeyWritePoll::Kind::Refused) return 3;
        if (wakes != 1) return 4;
        if (logs.count_containing("settings: the key of openai could not be written, no thread (") != 1) return 5;
        if (start_read(store, "openai", std::nullopt)) return 6;
        if (logs.count_containing("settings: the key could not be read, no thread (") != 1) return 7;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace cw::app::ui::settings_view
