#include "app/ui/settings_view/keys.h"

#include <system_error>

#include "core/log.h"
#include "core/thread.h"

namespace cw::app::ui::settings_view {
namespace {

constexpr const char* kTarget = "Clipwright::ui::settings_view";

// What one write thread holds. Dropped unstarted (the thread could not start), the key is
// wiped and the report closes the channel and wakes the window.
struct WriteJob {
    KeyReport report;
    std::optional<ApiKey> key;
    std::shared_ptr<KeySlot> slot;
    std::uint64_t generation = 0;
    std::shared_ptr<secrets::SecretStore> store;
    std::string_view provider;
};

// What the notice can tell of a failed write: the keyring locked or silent (the most common),
// the key file that stands in for a keyring, or an entry the keyring would not take.
WriteAnswer answer_of(const secrets::SecretError& e) {
    using Kind = secrets::SecretError::Kind;
    switch (e.kind) {
        case Kind::FileUnusable:
        case Kind::Damaged: return WriteAnswer::FileUnusable;
        case Kind::Refused: return WriteAnswer::KeyRefused;
        default: return WriteAnswer::Refused;
    }
}

void run_write(WriteJob job) {
    std::unique_lock lock(job.slot->lock);
    // A newer write of this provider was requested: it is the one that counts.
    if (job.slot->generation.load() != job.generation) return;
    secrets::DoneResult done = job.key ? job.store->set(job.provider, *job.key) : job.store->delete_(job.provider);
    if (!done) log::warn(kTarget, "settings: the key of {} could not be written: {}", job.provider, done.error().message());
    if (job.report.sender) job.report.sender->send(done ? WriteAnswer::Stored : answer_of(done.error()));
    {
        KeyReport gone = std::move(job.report);
    }
    lock.unlock();
    job.key.reset();
}

}  // namespace

std::string_view refusal_key(WriteAnswer why) {
    switch (why) {
        case WriteAnswer::FileUnusable: return kRefusalKeys[1];
        case WriteAnswer::KeyRefused: return kRefusalKeys[2];
        default: return kRefusalKeys[0];
    }
}

KeyReport::~KeyReport() {
    sender.reset();
    if (context && *context) (*context)();
}

KeyWritePoll PendingKeyWrite::poll(PendingKeyWrite w) {
    KeyWritePoll out;
    if (w.slot->generation.load() != w.generation) return out;  // superseded: never reported
    Recv<WriteAnswer> r = w.answer.try_recv();
    if (r.status == RecvStatus::Empty) {
        out.kind = KeyWritePoll::Kind::Pending;
        out.pending.emplace(std::move(w));
        return out;
    }
    if (r.ok() && *r.value == WriteAnswer::Stored) return out;
    // Refused, or the thread ended (or never started) without answering.
    out.kind = KeyWritePoll::Kind::Refused;
    out.ticket = KeyTicket{w.slot, w.generation, r.ok() ? *r.value : WriteAnswer::Refused};
    return out;
}

std::vector<PendingKeyWrite> write_keys(KeyOrder& order, std::shared_ptr<secrets::SecretStore> store,
                                        std::vector<KeyChange> changes) {
    std::vector<PendingKeyWrite> out;
    out.reserve(changes.size());
    for (auto& [provider, key] : changes) {
        std::shared_ptr<KeySlot>& slot = order.slots[provider];
        if (!slot) slot = std::make_shared<KeySlot>();
        const std::uint64_t generation = slot->generation.fetch_add(1) + 1;
        auto [tx, rx] = make_channel<WriteAnswer>();
        auto job = std::make_shared<WriteJob>(
            WriteJob{KeyReport(std::move(tx), order.context), std::move(key), slot, generation, store, provider});
        auto started = thread::start_detached("settings-key-write", [job]() mutable {
            WriteJob mine = std::move(*job);
            job.reset();
            run_write(std::move(mine));
        });
        if (!started)
            log::warn(kTarget, "settings: the key of {} could not be written, no thread ({})", provider,
                      started.error().message());
        job.reset();  // unstarted: the key is wiped, the channel closes, the window wakes
        out.push_back(PendingKeyWrite{std::move(rx), slot, generation});
    }
    return out;
}

std::optional<Receiver<KeyReadAnswer>> start_read(std::shared_ptr<secrets::SecretStore> store,
                                                  std::string_view provider, std::optional<Repaint> context) {
    auto [tx, rx] = make_channel<KeyReadAnswer>();
    auto started = thread::start_detached(
        "settings-key-read", [store = std::move(store), provider, tx = std::move(tx), context = std::move(context)] {
            KeyReadAnswer answer{provider};
            secrets::GetResult got = store->get(provider);
            if (!got) {
                log::warn(kTarget, "settings: the key of {} could not be read: {}", provider, got.error().message());
            } else if (got.value()) {
                answer.outcome = KeyReadAnswer::Outcome::Key;
                answer.key = std::move(got.value());
            } else {
                answer.outcome = KeyReadAnswer::Outcome::NoKey;
            }
            // Nobody waiting any more: the answer, and the key in it, are dropped and wiped.
            if (tx.send(std::move(answer)) && context && *context) (*context)();
        });
    if (!started) {
        log::warn(kTarget, "settings: the key could not be read, no thread ({})", started.error().message());
        return std::nullopt;
    }
    return std::move(rx);
}

std::vector<KeyTicket> collect_refused(std::vector<KeyTicket>& tickets, std::vector<PendingKeyWrite>& writes) {
    std::vector<KeyTicket> out = std::exchange(tickets, {});
    drop_stale(out);
    std::vector<PendingKeyWrite> polled = std::exchange(writes, {});
    for (PendingKeyWrite& w : polled) {
        KeyWritePoll p = PendingKeyWrite::poll(std::move(w));
        if (p.kind == KeyWritePoll::Kind::Pending) writes.push_back(std::move(*p.pending));
        else if (p.kind == KeyWritePoll::Kind::Refused) out.push_back(std::move(*p.ticket));
    }
    return out;
}

void drop_stale(std::vector<KeyTicket>& tickets) {
    std::erase_if(tickets, [](const KeyTicket& t) { return !t.current(); });
}

}  // namespace cw::app::ui::settings_view
