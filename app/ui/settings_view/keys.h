// The API keys between the settings window and the key store, never on the window's thread: one
// "settings-key-read" thread per read of the shown provider's stored key, one
// "settings-key-write" thread per saved change. Writes of one provider are ordered by
// generations under that provider's lock, so the newest request always wins and the refusal
// of a write that a newer one replaced is never reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/secrets.h"

namespace cw::app::ui::settings_view {

using secret_text::ApiKey;

// Asks the window for a frame; callable from any thread (the window's waker).
using Repaint = std::function<void()>;

// What a read found for a provider (its id is a catalogue id).
struct KeyReadAnswer {
    enum class Outcome { NoAnswer, NoKey, Key };  // NoAnswer: the key store failed
    std::string_view provider;
    Outcome outcome = Outcome::NoAnswer;
    std::optional<ApiKey> key{};  // Key
};

// One provider's write order: the newest generation requested and the lock its writes take.
struct KeySlot {
    std::atomic<std::uint64_t> generation{0};
    std::mutex lock;
};

// Every provider's slot for the whole run (entries are never removed), ordered by the bytes of
// the id, and the window's repaint once the frame pass has handed it over.
struct KeyOrder {
    std::map<std::string_view, std::shared_ptr<KeySlot>> slots;
    std::optional<Repaint> context;
};

// Refused: the keyring failed or no thread answered; the others name what the user can mend.
enum class WriteAnswer { Stored, Refused, FileUnusable, KeyRefused };

// The notice's text for a refused write: the reason and the way out.
std::string_view refusal_key(WriteAnswer why);
// Every text refusal_key gives.
inline constexpr std::string_view kRefusalKeys[] = {"Settings.KeyNotSaved", "Settings.KeyNotSavedFile",
                                                    "Settings.KeyNotSavedRefused"};

// What a write thread holds to answer: dropping it drops the sender first (which closes the
// channel when nothing was sent), then asks the window for a frame.
struct KeyReport {
    std::optional<Sender<WriteAnswer>> sender;
    std::optional<Repaint> context;

    KeyReport(Sender<WriteAnswer> s, std::optional<Repaint> c) : sender(std::move(s)), context(std::move(c)) {}
    KeyReport(KeyReport&& o) noexcept
        : sender(std::exchange(o.sender, std::nullopt)), context(std::exchange(o.context, std::nullopt)) {}
    KeyReport& operator=(KeyReport&&) = delete;
    KeyReport(const KeyReport&) = delete;
    ~KeyReport();
};

// A refused write; current while no newer write of its provider was requested.
struct KeyTicket {
    std::shared_ptr<KeySlot> slot;
    std::uint64_t generation = 0;
    WriteAnswer why = WriteAnswer::Refused;

    bool current() const { return slot && slot->generation.load() == generation; }
};

struct KeyWritePoll;

// One saved change whose write has not been looked at since it settled.
struct PendingKeyWrite {
    Receiver<WriteAnswer> answer;
    std::shared_ptr<KeySlot> slot;
    std::uint64_t generation = 0;

    // Never blocks; the write is handed back while it is pending.
    static KeyWritePoll poll(PendingKeyWrite write);
};

struct KeyWritePoll {
    enum class Kind { Pending, Settled, Refused };
    Kind kind = Kind::Settled;
    std::optional<PendingKeyWrite> pending;  // Pending
    std::optional<KeyTicket> ticket;         // Refused
};

// A provider id and its new key; none deletes the stored key.
using KeyChange = std::pair<std::string_view, std::optional<ApiKey>>;

// Starts one write per change, in order; one PendingKeyWrite per change, also for a write whose
// thread could not start (it polls as refused).
std::vector<PendingKeyWrite> write_keys(KeyOrder& order, std::shared_ptr<secrets::SecretStore> store,
                                        std::vector<KeyChange> changes);

// Starts the read of a provider's stored key; none when no thread could start (logged).
std::optional<Receiver<KeyReadAnswer>> start_read(std::shared_ptr<secrets::SecretStore> store,
                                                  std::string_view provider, std::optional<Repaint> context);

// The write tickets that are still current, then the refusals among the writes (pending ones
// stay in `writes`, in order; settled ones go). `tickets` is left empty.
std::vector<KeyTicket> collect_refused(std::vector<KeyTicket>& tickets, std::vector<PendingKeyWrite>& writes);

// Keeps the tickets that are still current.
void drop_stale(std::vector<KeyTicket>& tickets);

}  // namespace cw::app::ui::settings_view
