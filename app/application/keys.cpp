// The earlier edition's API keys imported once, the first start's key check and the page it
// opens, and the notices that say a key or the settings could not be saved. The import and
// the check run on detached threads that answer once and then wait for the window's repaint,
// which the first pass that finds no answer hands them.
#include <algorithm>
#include <system_error>

#include "app/application/app.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/providers/catalog.h"
#include "core/thread.h"

namespace cw::app {

namespace {

namespace catalog = providers::catalog;
using ui::settings_view::KeyTicket;
using ui::settings_view::KeyWritePoll;
using ui::settings_view::PendingKeyWrite;

constexpr const char* kTarget = "Clipwright::app";
constexpr const char* kCheckThread = "onboarding-check";

// A provider whose requests cannot go without a key (not the ones that need none or send one
// only when given).
bool requires_key(const catalog::ProviderSpec& p) {
    return p.auth == catalog::Auth::BearerRequired || p.auth == catalog::Auth::XApiKey ||
           p.auth == catalog::Auth::XGoogApiKey;
}

// An id the catalogue does not know falls back to its first entry, so callers get a valid
// reference in either case.
const catalog::ProviderSpec& active_entry(const settings::Settings& s) {
    if (const auto* p = catalog::find(s.active_provider)) return *p;
    return catalog::entries().front();  // "openai"
}

// The first-start key check's body: the imported ids, then every catalogue provider that
// requires a key and whose key the store holds.
void check_keys(Sender<std::vector<std::string>> answer, Receiver<Repaint> context, std::vector<std::string> ids,
                std::shared_ptr<secrets::SecretStore> store) {
    for (const catalog::ProviderSpec& p : catalog::entries()) {
        if (!requires_key(p)) continue;
        // A key that cannot be read is logged and skipped, so its provider counts as holding none
        // and the rest are still checked.
        secrets::GetResult got = store->get(p.id);
        if (!got) {
            log::warn(kTarget, "the key of {} could not be read for the first start: {}", p.id, got.error().message());
            continue;
        }
        if (got.value()) ids.emplace_back(p.id);  // the key itself is wiped as `got` goes
    }
    // The answer goes out before the wait, so the frame requested by the repaint finds it already
    // in the channel. If the window took the answer first, it has dropped its sender and the wait
    // ends without a repaint.
    answer.send(std::move(ids));
    Recv<Repaint> repaint = context.recv();
    if (repaint.ok() && *repaint.value) (*repaint.value)();
}

}  // namespace

bool App::toast_live() const { return ui::toast::showing(toast, monotonic()); }

// A page that was never created counts as closed.
bool App::pages_closed() const {
    return !(settings_view && settings_view->open) && !(onboarding && onboarding->open) && !(log && log->open);
}

void App::start_legacy_import() { legacy_keys = LegacyKeys::start(settings, legacy_dirs); }

void App::start_onboarding_check() {
    // Here `started` is the member; the local of the same name declared below hides it for the
    // rest of the function.
    if (onboarding_check || script || exit_after_first_frame || started || settings.onboarding_seen || !secrets)
        return;
    auto [answer_tx, answer_rx] = make_channel<std::vector<std::string>>();
    auto [context_tx, context_rx] = make_channel<Repaint>();
    // The thread gets its own copy of the ids and a share of the store, so it touches nothing of
    // App while it runs.
    auto started = thread::start_detached(kCheckThread, [answer = std::move(answer_tx), context = std::move(context_rx),
                                                         ids = providers_with_keys, store = secrets]() mutable {
        check_keys(std::move(answer), std::move(context), std::move(ids), std::move(store));
    });
    if (!started) {
        log::warn(kTarget, "the first start's key check did not run, no thread ({})", started.error().message());
        return;
    }
    onboarding_check = OnboardingCheck{std::move(answer_rx), std::move(context_tx)};
}

void App::take_legacy_keys(const ui::shell::Waker& waker) {
    if (!legacy_keys) return;
    std::optional<Recv<legacy_keys::Outcome>> taken = legacy_keys->take(waker);
    if (!taken) return;
    Recv<legacy_keys::Outcome>& got = *taken;
    // The answer already sits in the local `taken`, so `got` stays valid. The reset also drops an
    // unused repaint sender, which releases the waiting thread.
    legacy_keys.reset();
    if (got.ok() && got.value->kind == legacy_keys::Outcome::Kind::Imported) {
        settings.legacy_keys_imported = true;
        // The list is replaced by what the import stored, leaving out ids the catalogue does not
        // have.
        providers_with_keys.clear();
        for (const std::string& id : got.value->stored)
            if (const auto* p = catalog::find(id)) providers_with_keys.emplace_back(p->id);
        send_settings();
    }
    // Started after any answer, failed ones included, and only once providers_with_keys is filled,
    // since the check copies that list.
    start_onboarding_check();
}

void App::take_onboarding_check(const ui::shell::Waker& waker) {
    if (!onboarding_check) return;
    Recv<std::vector<std::string>> got = onboarding_check->providers.try_recv();
    if (got.status == RecvStatus::Empty) {
        hand_over(onboarding_check->context, waker);
        return;
    }
    onboarding_check.reset();
    // A thread that ended without an answer is treated as having found no keys.
    std::vector<std::string> holding = got.ok() ? std::move(*got.value) : std::vector<std::string>{};
    // Tested again because these may have changed while the thread was reading the store.
    if (script || exit_after_first_frame || started || settings.onboarding_seen) return;
    std::vector<std::string> imported = std::exchange(providers_with_keys, {});
    const catalog::ProviderSpec& active = active_entry(settings);
    // The page opens if keys were imported, or if no provider holds a key and the active one
    // requires it. With nothing imported and one stored key it stays closed.
    if (imported.empty() && !(holding.empty() && requires_key(active))) return;

    // The answer starts with the imported ids: a provider is counted once however it came.
    std::sort(holding.begin(), holding.end());
    // std::unique removes only neighbouring duplicates, hence the sort before it.
    holding.erase(std::unique(holding.begin(), holding.end()), holding.end());
    log::info(kTarget, "first start: the guided page opens ({} providers hold a key)", holding.size());
    ui::OnboardingView page;
    page.store = secrets;
    page.begin(std::move(imported), settings.ollama_base_url, settings.active_provider, settings.custom_base_url);
    onboarding = std::move(page);
    waker.repaint();
}

bool App::says_keys_refused() const {
    for (std::string_view key : ui::settings_view::kRefusalKeys)
        if (ui::toast::says(toast, key, monotonic())) return true;
    return false;
}

void App::say_keys_refused(std::vector<KeyTicket> tickets) {
    // Tickets gather only while a refusal is on screen; once that toast is gone, a new refusal
    // starts a fresh list. The text gives the reason of the newest ticket.
    if (!says_keys_refused()) refusal_tickets.clear();
    for (KeyTicket& t : tickets) refusal_tickets.push_back(std::move(t));
    const ui::settings_view::WriteAnswer why =
        refusal_tickets.empty() ? ui::settings_view::WriteAnswer::Refused : refusal_tickets.back().why;
    notify(std::string(i18n::text_at(i18n::CURRENT.load(), ui::settings_view::refusal_key(why))));
}

bool App::says_settings_unusable() const {
    return ui::toast::says(toast, "Settings.UnusableAtStart", monotonic()) ||
           ui::toast::says(toast, "Settings.SavedSessionOnly", monotonic());
}

void App::drop_stale_key_refusals() {
    ui::settings_view::drop_stale(write_tickets);
    // Without this return, a list that was empty all along would look like one that has just gone
    // stale, and a refusal toast still showing would be removed.
    if (refusal_tickets.empty()) return;
    ui::settings_view::drop_stale(refusal_tickets);
    if (refusal_tickets.empty() && says_keys_refused()) toast.reset();
}

void App::take_key_writes() {
    if (key_write) {
        // poll() consumes the pending write, so an unfinished one has to be put back from the
        // result.
        KeyWritePoll p = PendingKeyWrite::poll(std::move(*key_write));
        key_write.reset();
        if (p.kind == KeyWritePoll::Kind::Pending) {
            key_write = std::move(p.pending);
        } else if (p.kind == KeyWritePoll::Kind::Refused) {
            // A copy is kept before the ticket is moved out below. It is said once no page is open
            // and no settings notice is showing.
            write_tickets.push_back(*p.ticket);
            if (!says_settings_unusable()) say_keys_refused({std::move(*p.ticket)});
        }
    }
    if (settings_view && !settings_view->open)
        for (KeyTicket& t : settings_view->take_refused_keys()) write_tickets.push_back(std::move(t));
    if (!write_tickets.empty() && pages_closed() && !says_settings_unusable())
        say_keys_refused(std::exchange(write_tickets, {}));
    // The startup notice waits for the import, the key check and any live toast, so it neither
    // covers them nor is covered; the flag is cleared first so that it is said once.
    if (settings_unusable && pages_closed() && !legacy_keys && !onboarding_check && !toast_live()) {
        settings_unusable = false;
        notify(std::string(i18n::text_at(i18n::CURRENT.load(), "Settings.UnusableAtStart")));
    }
}

void App::take_save_feedback() {
    take_save_replies();
    // The list is emptied and rebuilt from the requests still without a reply, in their old order.
    // A channel closed without a reply is reported as not saved.
    std::vector<AskedSetting> asked = std::exchange(asked_settings, {});
    for (AskedSetting& a : asked) {
        Recv<bool> r = a.saved.try_recv();
        if (r.status == RecvStatus::Empty) {
            asked_settings.push_back(std::move(a));
            continue;
        }
        report_setting(a.place, std::move(a.summary), r.ok() && *r.value);
    }
    if (!asked_settings.empty() || !pages_closed() || legacy_keys || onboarding_check || toast_live() || !writer ||
        !writer->refusals)
        return;
    bool announce = false;
    {
        // The lock covers only reading and clearing the shared flag; notify() runs after it is
        // released.
        std::lock_guard lk(writer->refusals->mu);
        announce = std::exchange(writer->refusals->notice, false);
    }
    if (announce) notify(std::string(i18n::text_at(i18n::CURRENT.load(), "Settings.SavedSessionOnly")));
}

}  // namespace cw::app
