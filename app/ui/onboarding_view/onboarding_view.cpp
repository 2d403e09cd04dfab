// The first-run page's state and rules: opening, picks, key edits, Save, the connection test
// and its answer. The drawing is in draw.cpp.
#include "app/ui/onboarding_view/onboarding_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/kit/kit.h"
#include "core/log.h"
#include "core/net/client.h"
#include "core/providers/models.h"
#include "core/utf8.h"

namespace cw::app::ui::onboarding_view {
namespace {

namespace catalog = providers::catalog;

// For verdicts the page reaches by itself, without a listing; the other fields keep their
// defaults.
Probe probe_of(Probe::Kind k) {
    Probe p;
    p.kind = k;
    return p;
}

// BearerIfGiven is left out on purpose: such an entry accepts a key but can be saved without one.
bool key_needed(const ProviderSpec& spec) {
    using catalog::Auth;
    return spec.auth == Auth::BearerRequired || spec.auth == Auth::XApiKey || spec.auth == Auth::XGoogApiKey;
}

// Relies on the catalogue having at least one entry; it keeps `provider` from ever being null.
const ProviderSpec& first_entry() { return catalog::entries()[0]; }

// A listed id fit to be saved as the model: a server's list may hold anything, and the saved
// model goes into the settings file and every chat request.
bool fit_model(std::string_view id) {
    if (id.empty() || id.size() > kMaxModelBytes || !utf8::is_valid(id)) return false;
    std::size_t pos = 0;
    while (pos < id.size()) {
        // `decode` moves `pos` past the character it read, which is what ends the loop.
        const std::optional<char32_t> cp = utf8::decode(id, pos);
        // Refuses 0x00 to 0x1f, and 0x7f to 0x9f: a line feed (0x0a) fails, a no-break space
        // (0xa0) passes.
        if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0)) return false;
    }
    return true;
}

}  // namespace

Layout layout(float width, float height, float body_estimate, float footer_height) {
    Layout l;
    // For an 800 by 600 window, an estimate of 184 and a footer of 34: width 640, left 80, footer
    // at 72 + 184 + 14 = 270, body 184 high.
    l.width = std::clamp(width - 2 * kMargin, kMinWidth, kMaxWidth);
    l.left = std::round((width - l.width) * 0.5f);
    l.body_top = kBodyTop;
    const float pinned = height - kMargin - footer_height;
    // The footer follows the body until it would leave the window, then stays pinned above the
    // margin. At 200 high it is pinned at 200 - 24 - 34 = 142, which leaves the body 142 - 14 - 72
    // = 56 to scroll in.
    l.footer_top = std::min(kBodyTop + body_estimate + kFooterGap, pinned);
    l.body_height = std::max(l.footer_top - kFooterGap - kBodyTop, 0.0f);
    return l;
}

std::vector<const ProviderSpec*> featured() {
    std::vector<const ProviderSpec*> out;
    // The order here is the order on the page; an id missing from the catalogue is skipped.
    for (std::string_view id : {"ollama_cloud", "openrouter", "openai", "anthropic", "gemini"})
        if (const ProviderSpec* e = catalog::find(id)) out.push_back(e);
    return out;
}

std::vector<const ProviderSpec*> others() {
    // The featured five and "ollama", which is added again at the end so that it comes last. A new
    // catalogue entry shows up in the grid by itself, but featuring one means changing both lists,
    // or it appears twice.
    static constexpr std::array<std::string_view, 6> kLeftOut{"openai", "gemini", "ollama",
                                                              "anthropic", "openrouter", "ollama_cloud"};
    std::vector<const ProviderSpec*> out;
    // By reference, because the pointers handed out must point at the catalogue's own entries and
    // not at a loop copy.
    for (const ProviderSpec& e : catalog::entries())
        if (std::find(kLeftOut.begin(), kLeftOut.end(), e.id) == kLeftOut.end()) out.push_back(&e);
    if (const ProviderSpec* local = catalog::find("ollama")) out.push_back(local);
    return out;
}

Verdict verdict_of(const Probe& probe, bool takes_key) {
    switch (probe.kind) {
        case Probe::Kind::Connected: return {takes_key ? "Onboarding.TestOk" : "Onboarding.TestOkKeyless", true};
        case Probe::Kind::KeyRefused: return {"Onboarding.TestBadKey"};
        case Probe::Kind::NoKey: return {"Onboarding.TestMissingKey"};
        case Probe::Kind::NoAnswer: {
            // A test refused before it was sent (an address the catalogue refuses) has no failure
            // of its own: the short verdict stays, and the address field says why.
            using K = ProviderError::Kind;
            const K k = probe.error.kind;
            if (k == K::Network || k == K::OllamaDown || k == K::ServerDown)
                return {"Onboarding.TestUnreachable", false, probe.error.shown()};
            return {"Onboarding.TestUnreachable"};
        }
        case Probe::Kind::RateLimited: return {"Onboarding.TestRateLimited"};
        case Probe::Kind::Cancelled: return {"Onboarding.TestCancelled"};
        case Probe::Kind::Failed: return {"Onboarding.TestFailed", false, probe.error.shown()};
    }
    return {"Onboarding.TestFailed"};
}

// Freeing a string does not clear its memory, so the key is overwritten first.
OnboardingView::~OnboardingView() { secret_text::wipe(key_text); }

// Written by hand for the sake of the key, so a new field must be added here too; the move
// constructor goes through this as well.
OnboardingView& OnboardingView::operator=(OnboardingView&& o) noexcept {
    // Without this check, moving the page onto itself would wipe the key it is meant to keep.
    if (this == &o) return *this;
    secret_text::wipe(key_text);
    // Replaces, and thereby cancels, a test this page was still running.
    test = std::move(o.test);
    key_text = std::move(o.key_text);
    secret_text::wipe(o.key_text);  // what a short key leaves in the moved-from buffer
    imported = std::move(o.imported);
    models = std::move(o.models);
    ollama_url = std::move(o.ollama_url);
    custom_url = std::move(o.custom_url);
    answer = std::move(o.answer);
    provider = o.provider;
    open = o.open;
    key_shown = o.key_shown;
    save_pending = o.save_pending;
    step = o.step;
    store = std::move(o.store);
    base_override = std::move(o.base_override);
    return *this;
}

bool OnboardingView::takes_key() const { return key_needed(*provider); }

void OnboardingView::begin(std::vector<std::string> imported_ids, std::string ollama_base_url,
                           std::string_view active_provider, const std::optional<std::string>& custom_base_url) {
    // First of all, so that a key, a test or a verdict from an earlier opening cannot reach the
    // new one.
    reset();
    imported = std::move(imported_ids);
    ollama_url = std::move(ollama_base_url);
    if (const ProviderSpec* custom = catalog::find(catalog::kCustomId))
        custom_url = custom_base_url.value_or(std::string(custom->default_base_url));
    provider = &first_entry();
    const ProviderSpec* chosen = nullptr;
    // Stops at the first id the catalogue knows; if it knows none, `chosen` is null again after
    // the loop.
    for (const std::string& id : imported)
        if ((chosen = catalog::find(id))) break;
    if (!chosen)
        if (const ProviderSpec* active = catalog::find(active_provider); active && key_needed(*active)) chosen = active;
    if (chosen) provider = chosen;
    open = true;
    step = 0;
}

void OnboardingView::reset() {
    test.reset();
    secret_text::wipe(key_text);
    imported.clear();
    models.clear();
    ollama_url.clear();
    custom_url.clear();
    answer.reset();
    provider = &first_entry();
    open = key_shown = save_pending = false;
    step = 0;
}

void OnboardingView::saved() {
    secret_text::wipe(key_text);
    key_shown = false;
    test.reset();
    answer.reset();
    save_pending = false;
    step = 2;
}

void OnboardingView::pick(const ProviderSpec& to) {
    // Clicking the provider already chosen keeps the typed key and the verdict.
    if (to.id == provider->id) return;
    // Only the address is kept, so `to` must outlive the page; the buttons pass the catalogue's
    // entries.
    provider = &to;
    // A key typed for one provider must not be tested with or saved for the next.
    secret_text::wipe(key_text);
    key_shown = false;
    test.reset();
    answer.reset();
    // save() takes its model from this list, so the old provider's models must go.
    models.clear();
    save_pending = false;
}

void OnboardingView::key_edited() {
    // Verdict, running test and models all belong to the old key or address. Dropping the test
    // drops its receiver too, so a late answer cannot arrive, and a Save waiting for it is called
    // off.
    answer.reset();
    test.reset();
    models.clear();
    save_pending = false;
}

std::optional<Saved> OnboardingView::save() {
    // A view into `key_text`, which must stay unchanged until the key is copied below.
    const std::string_view trimmed = utf8::trim(key_text);
    if (takes_key() && trimmed.empty()) {
        answer = probe_of(Probe::Kind::NoKey);
        return std::nullopt;
    }
    Saved s;
    if ((provider->id == catalog::kCustomId)) {
        // A refused address or a key that would travel in the clear saves nothing: the field
        // says why.
        auto own = provider->base_url("", custom_url);
        if (!own || (!trimmed.empty() && catalog::key_in_clear(*own))) return std::nullopt;
        // The address as the catalogue returns it replaces the typed one, so the field shows what
        // is saved.
        custom_url = std::move(own.value());
        if (custom_url != provider->default_base_url) s.custom_base_url = custom_url;
    }
    if (!trimmed.empty()) s.key.emplace(trimmed);
    // The first fit id wins: from "", "a\nb" and "m1" it takes "m1". With none, the entry's
    // default is used; with no default either, the model stays empty, which primary() takes as the
    // sign to run a test first.
    if (auto it = std::find_if(models.begin(), models.end(), [](const std::string& m) { return fit_model(m); });
        it != models.end())
        s.model = *it;
    else if (provider->default_model) s.model = std::string(*provider->default_model);
    s.provider = provider->id;
    return s;
}

void OnboardingView::start_test(const Repaint& wake) {
    if (test) return;
    // The custom server's optional key goes with the test: a server that wants one refuses
    // the test without it.
    const std::optional<std::string> typed{custom_url};
    // The override does not apply to the entry whose address comes from the Ollama setting; that
    // one is still asked at `ollama_url`.
    auto base = base_override && provider->base_url_rule != catalog::BaseUrlRule::OllamaSetting
                    ? Result<std::string, catalog::BaseUrlError>(*base_override)
                    : provider->base_url(ollama_url, catalog::user_address(*provider, typed));
    std::optional<ApiKey> key;
    // Text typed for an entry that uses no key is not sent along.
    if (takes_key() || provider->auth == catalog::Auth::BearerIfGiven)
        if (std::string_view k = utf8::trim(key_text); !k.empty()) key.emplace(k);
    // Nothing goes out when the address is refused or the key would travel in the clear.
    if (!base || (key && catalog::key_in_clear(*base))) {
        answer = probe_of(Probe::Kind::NoAnswer);
        return;
    }
    std::optional<providers::Endpoint> endpoint{std::in_place, std::move(base.value()), std::move(key), *provider};
    // The answer goes out before the wake, so the frame it wakes finds it.
    auto [tx, rx] = make_channel<Listed>();
    // The task owns the endpoint, the sender and a copy of `wake`, and does not capture the page,
    // which may be moved or reset while it runs.
    auto task = runtime::spawn([e = std::move(*endpoint), tx = std::move(tx), wake](std::stop_token stop) mutable {
        auto client = net::HttpClient::shared();
        Listed listed = client ? providers::models::list_models(client.value(), e, stop)
                               : Listed(err(ProviderError::from(client.error())));
        if (stop.stop_requested()) return;
        (void)tx.send(std::move(listed));
        // Closes the channel before the wake, so the woken frame finds it in its final state.
        tx.reset();
        if (wake) wake();
    });
    if (!task) {
        log::warn(kTarget, "onboarding: the connection test could not start ({})", task.error().message());
        // `test` stays empty, from which primary() sees that no answer will come.
        answer = probe_of(Probe::Kind::NoAnswer);
        return;
    }
    test.emplace(std::move(rx), std::move(task.value()));
    answer.reset();
}

std::optional<Saved> OnboardingView::poll_test() {
    if (!test) return std::nullopt;
    Recv<Listed> got = test->answer.try_recv();
    if (got.status == RecvStatus::Empty) {
        // Looks again shortly even without a wake, since `wake` may be empty.
        kit::request_repaint(0.1);
        return std::nullopt;
    }
    // The answer is already in `got`, so the test can go; from here a new one may start.
    test.reset();
    // The channel closed without an answer. That is shown as a cancelled test, and a waiting Save
    // ends.
    if (!got.ok()) {
        answer = probe_of(Probe::Kind::Cancelled);
        save_pending = false;
        return std::nullopt;
    }
    const Listed& listed = *got.value;
    answer = Probe::from_result(listed);
    if (listed) models = listed.value();
    else models.clear();
    log::info(kTarget, "onboarding: the connection test of {} ended ({})", provider->id, answer->message());
    // Read and cleared in one step, so a waiting Save is answered at most once, whether the test
    // succeeded or not.
    const bool waited = std::exchange(save_pending, false);
    if (!waited || models.empty()) return std::nullopt;
    // A list of nothing but unfit ids saves nothing: the verdict stays for the user to see.
    std::optional<Saved> s = save();
    if (s && s->model.empty()) return std::nullopt;
    return s;
}

std::optional<Action> OnboardingView::primary(const Repaint& wake) {
    switch (step) {
        case 0:
            // With keys taken over there is nothing to type, so the page goes straight to the
            // examples.
            step = imported.empty() ? 1 : 2;
            return std::nullopt;
        case 1: {
            std::optional<Saved> s = save();
            if (!s) return std::nullopt;
            // A listed or default model is enough to save at once, without a test.
            if (!s->model.empty()) return Action{Action::Save{std::move(*s)}};
            // If a test is already running, start_test() does nothing and that test's answer
            // serves this Save.
            save_pending = true;
            start_test(wake);
            // No test means no answer to wait for; left set, the flag would keep the main button
            // disabled.
            if (!test) save_pending = false;
            return std::nullopt;
        }
        default: return Action{Action::Done{}};
    }
}

float OnboardingView::body_estimate() const {
    switch (step) {
        case 0: {
            // Seven providers make ceil(7 / 3) = 3 rows, each 34 plus a gap of 8: 302 + 126 = 428,
            // or 472 with the imported line.
            const float rows = std::ceil(float(others().size()) / 3.0f);
            return 302 + 42 * rows + (imported.empty() ? 0 : 44);
        }
        case 1: {
            if (!(provider->id == catalog::kCustomId)) return 184;
            // The address row, and one line of its refusal (a longer one grows the card).
            const bool refused = catalog::custom_refusal_in("en", custom_url, key_text).has_value();
            return 184 + kButtonHeight + kGap + (refused ? 18 + kGap : 0);
        }
        default: return 226;
    }
}

}  // namespace cw::app::ui::onboarding_view
