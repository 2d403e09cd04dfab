// The first-run page: a full-window page in three steps that a new user sees once (choose an AI
// provider, give its key or reach its local server, pick a first request). It never writes the
// settings or a key itself: it hands its owner at most one Action a frame. Its one piece of
// background work is the connection test, a task on the shared runtime listing the provider's
// models, which the owner polls with poll_test before the page is drawn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ui/kit/theme.h"
#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "core/providers/error.h"
#include "core/providers/probe.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/secret_text.h"
#include "core/channel.h"
#include "core/secrets.h"

namespace cw::app::ui::onboarding_view {

using providers::ProviderError;
using providers::ProviderSpec;
using providers::probe::Probe;
using secret_text::ApiKey;
// Asks the window for a frame.
using Repaint = std::function<void()>;
using Listed = Result<std::vector<std::string>, ProviderError>;

inline constexpr const char* kTarget = "Clipwright::ui::onboarding_view";
// Save takes the first listed model id that is at most this long, valid UTF-8 and free of
// control characters.
inline constexpr std::size_t kMaxModelBytes = 512;

// A provider saved on the page: its model (empty only when no test listed one and the entry
// has no default), the trimmed key when one was typed, and the catalogue id.
struct Saved {
    std::string model;
    std::optional<ApiKey> key;
    std::string_view provider;
    // The custom server's address when that entry is saved (none: its own default).
    std::optional<std::string> custom_base_url;
};

// What the page hands its owner in a frame.
struct Action {
    struct Done {};       // Skip, or Done on the last step
    struct Save {
        Saved saved;
    };
    struct Example {
        std::string text;  // the example request, in the page's language
    };
    std::variant<Done, Save, Example> what;
};

// The page's rectangles, in points from the window's top-left corner.
struct Layout {
    float width = 0;       // W, the page's width
    float left = 0;        // of the page
    float body_top = 0;    // the scroll area's top
    float body_height = 0; // the scroll area's height
    float footer_top = 0;  // the footer row's top
};
inline constexpr float kMargin = 24, kHeaderBand = 44, kBodyTop = 72, kFooterGap = 14, kButtonHeight = 34;
inline constexpr float kMinWidth = 280, kMaxWidth = 640;
inline constexpr float kCardRadius = 20, kCardInset = 18, kGap = 8, kButtonMin = 110;
// The window's size, the body's estimated height and the footer row's height.
Layout layout(float width, float height, float body_estimate, float footer_height);

// A running connection test: its answer (sent before the task wakes the window) and the task,
// whose drop cancels it; a cancelled test sends nothing.
struct Test {
    Receiver<Listed> answer;
    runtime::Task<std::monostate> task;
};

struct OnboardingView {
    std::optional<Test> test;                   // the running connection test
    std::string key_text;                       // the key as typed: wiped when let go
    std::vector<std::string> imported;          // providers whose earlier keys were taken over
    std::vector<std::string> models;            // listed by the last successful test
    std::string ollama_url;
    std::string custom_url;                     // the custom entry's server, as typed
    std::optional<Probe> answer;                // the verdict shown
    const ProviderSpec* provider = &providers::catalog::entries()[0];
    bool open = false;
    bool key_shown = false;
    bool save_pending = false;  // Save waits for the test to list models
    int step = 0;               // 0, 1 or 2 (shown as 1, 2, 3)
    // The key store the owner gives the page; kept by reset.
    std::shared_ptr<secrets::SecretStore> store;
    // The address every entry with a fixed or default address is asked at instead; never set by
    // the program (tests point it at a local server).
    std::optional<std::string> base_override;

    OnboardingView() = default;
    OnboardingView(OnboardingView&& o) noexcept { *this = std::move(o); }
    OnboardingView& operator=(OnboardingView&& o) noexcept;  // the key it held is wiped first
    ~OnboardingView();

    // Opens the page on step 1: `provider` is the first imported id the catalogue knows, else
    // the active provider when it takes a key, else the catalogue's first entry.
    // `custom_base_url` is the settings' custom server address (none: the entry's default).
    void begin(std::vector<std::string> imported_ids, std::string ollama_base_url, std::string_view active_provider,
               const std::optional<std::string>& custom_base_url = std::nullopt);
    // Back to the closed, empty page (the key store and the address override kept).
    void reset();
    // After the owner applied a Save: on to the last step, the key and the test let go.
    void saved();

    // The connection test's answer, taken without waiting (the owner calls it every frame while
    // the page is open, before show). A Save that waited for the models comes back here.
    std::optional<Saved> poll_test();
    // Draws the page and answers at most one action; `lang` is the interface language's code.
    std::optional<Action> show(const Repaint& wake, std::string_view lang);

    // The chosen provider's result, or none (and the "no key" verdict) when it needs a key and
    // none was typed.
    std::optional<Saved> save();
    // Starts the connection test; nothing when one runs.
    void start_test(const Repaint& wake);

    // The page's rules, applied by show.
    void pick(const ProviderSpec& to);  // a provider button
    void key_edited();                  // any edit of the key text or the server's address
    std::optional<Action> primary(const Repaint& wake);  // the footer's main button
    // The three steps' rows inside the card.
    void choose_step(std::string_view lang);
    void key_step(const Repaint& wake, std::string_view lang);
    std::optional<std::string> examples_step(std::string_view lang);  // the example clicked
    // The body's estimated height at the shown step.
    float body_estimate() const;
    bool takes_key() const;
};

// The featured providers, then the other providers in the grid of three.
std::vector<const ProviderSpec*> featured();
std::vector<const ProviderSpec*> others();
// A provider's label in the grid of others.
std::string cell_label(const ProviderSpec& spec, std::string_view lang);
// The verdict's text key and whether it is a success; a test that was sent and failed is told
// instead in the words of its failure, which name the address tried and the way out.
struct Verdict {
    std::string_view key;
    bool success = false;
    std::optional<i18n::Text> why{};
};
Verdict verdict_of(const Probe& probe, bool takes_key);

// One wrapped paragraph at 13 over the available width, at least 18 high; an empty text
// takes an empty line.
void wrapped(std::string_view text, theme::Color colour);

}  // namespace cw::app::ui::onboarding_view

namespace cw::app::ui {
using onboarding_view::OnboardingView;
}
