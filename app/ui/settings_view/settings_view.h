// The settings window: a full-window page with a title, a strip of four tabs, the shown tab's
// body in a scroll area, and a footer with the save notice, Save and Close. It lives in the
// application for the whole run, is filled from the settings when it opens, edits copies, and
// hands every change to its owner as one Action a frame; only the owner writes the settings.
// API keys never travel through the settings: they are read and written on threads of their
// own (keys.h) and their texts are wiped whenever the window lets go of them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ui/settings_view/about_view.h"
#include "app/ui/kit/confirm.h"
#include "app/ui/kit/page.h"
#include "app/ui/settings_view/model_picker.h"
#include "app/ui/settings_view/ollama_section.h"
#include "app/ui/settings_view/keys.h"
#include "app/ui/kit/theme.h"
#include "app/ui/settings_view/transcription_tab.h"
#include "app/ui/kit/widgets.h"
#include "core/channel.h"
#include "core/providers/catalog.h"
#include "core/providers/endpoint.h"
#include "core/secrets.h"
#include "core/settings.h"

namespace cw::app::ui::settings_view {

namespace fs = std::filesystem;
using providers::Endpoint;
using providers::ProviderSpec;

// The tabs in the strip's order.
enum class Tab { General = 0, Provider = 1, Transcription = 2, About = 3 };

// The footer's one-line notice.
enum class Notice {
    Saving = 0,
    Saved = 1,
    SavedSessionOnly = 2,
    InvalidUrl = 3,
    KeyUnavailable = 4,
    KeyNotSaved = 5,
    KeyInClear = 6,  // the custom server's key would go over plain http to another machine
};
std::string_view notice_key(Notice n);

enum class ReimportOutcome { Done = 0, Failed = 1, NoFile = 2 };
std::string_view outcome_key(ReimportOutcome o);

// What the window hands its owner in a frame.
struct Action {
    struct Close {};
    // The provider and transcription settings, each named after the setting it fills.
    struct Save {
        std::string ollama_base_url;
        std::optional<std::string> custom_base_url;  // none: the custom entry's own default
        std::vector<KeyChange> key_changes;  // in ascending byte order of the provider id
        std::string whisper_model_name;
        std::optional<std::string> transcribe_language;
        std::optional<std::string> cloud_transcribe_provider;
        std::string_view active_provider;
        std::map<std::string, std::string> provider_models;
    };
    struct Theme {
        int code = 0;  // 0 auto, 1 light, 2 dark
    };
    struct Language {
        std::string_view code;  // "en", "fr" or "es"
    };
    struct ReopenLastVideo {
        bool on = true;
    };
    struct Reimported {
        settings::Settings settings;
    };
    std::variant<Close, Save, Theme, Language, ReopenLastVideo, Reimported> what;
};

// The settings of the earlier edition, read and written into the settings file on the thread
// "settings-reimport"; none when its file could not be read.
struct Reimport {
    Receiver<std::optional<settings::Settings>> answer;
};

struct SettingsView {
    AboutView about;
    std::map<std::string, std::string> models;  // provider id -> model id
    std::string model;                          // of the shown provider
    std::string ollama_url;
    std::string custom_url;  // the custom entry's server, as typed
    std::string key_text;                                   // plain text: wiped when let go
    std::map<std::string_view, std::string> parked_keys;    // by catalogue id; wiped when let go
    std::optional<Receiver<KeyReadAnswer>> key_read;
    std::vector<PendingKeyWrite> key_writes;
    std::vector<KeyTicket> key_tickets;  // the refusals behind Notice::KeyNotSaved
    WriteAnswer refused_why = WriteAnswer::Refused;  // what the newest of them says
    ModelPicker picker;
    std::shared_ptr<secrets::SecretStore> key_store;
    Transcription transcription;
    Ollama ollama;
    std::optional<fs::path> settings_path;  // none when the settings cannot be saved in this run
    std::optional<fs::path> legacy_path;
    const ProviderSpec* provider = &providers::catalog::entries()[0];
    Confirm confirm_reimport;
    bool open = false;
    bool key_shown = false;
    bool key_edited = false;
    bool reopen_last_video = true;
    bool run_only = false;
    Tab tab = Tab::General;
    std::optional<ReimportOutcome> reimport_outcome;
    std::optional<Notice> notice;
    std::optional<Reimport> reimporting;
    // The address that every entry with a fixed or default address is asked at instead; never
    // set by the program (tests point it at a local server).
    std::optional<std::string> base_override;

    SettingsView() = default;
    SettingsView(SettingsView&&) = default;
    SettingsView& operator=(SettingsView&&) = default;
    ~SettingsView();

    // Fills the view from the settings and opens it; `wake` is the window's repaint.
    void reload(const Repaint& wake, const settings::Settings& s);
    // Back to rest, keeping the work that goes on while the window is closed.
    void close();
    // Draws the page and answers at most one action; called every frame while `open`. `lang` is
    // the interface language's code, `theme` 0 auto, 1 light, 2 dark.
    std::optional<Action> show(const Repaint& wake, std::string_view lang, int theme);

    // Key reads and writes.
    void read_key(const Repaint& wake);
    void apply_key_read();
    std::vector<KeyTicket> take_refused_keys();

    // The AI provider tab.
    void provider_rows(const Repaint& wake, std::string_view lang);
    void switch_provider(const Repaint& wake, const ProviderSpec& to);
    void remember_model();
    // What Fetch and Test send: none when the address is refused.
    std::optional<Endpoint> request() const;
    // The provider card's height: taller for the custom entry's address row and its refusal.
    float provider_card_height(std::string_view lang, float width) const;

    // The footer's Save; nothing when the Ollama address or the custom server's is refused.
    std::optional<Action> save();
    // The tab strip's choice, with the About tab's rule.
    void choose_tab(Tab t);
    // The tab's height, which places the footer.
    float content_height(std::string_view lang = "en");

    // Every key text the view holds, wiped and emptied.
    void wipe_keys();

    // Parts of show.
    void tab_body(const Repaint& wake, std::string_view lang, int theme_code, std::optional<Action>& result);
    void reimport_question(const Repaint& wake, std::string_view lang, std::optional<Action>& result);
    void start_reimport(const Repaint& wake);
    // The General tab's re-import card rows.
    void legacy_rows(std::string_view lang);
};

// The page's rectangles, in points from the window's top-left corner.
struct Layout {
    float column = 0;      // width
    float left = 0;        // of the column
    float body_top = 0;
    float body_height = 0; // of the scroll area
    float footer_top = 0;
};
Layout layout(float width, float height, float content_height);

inline constexpr float kTitleTop = 20, kTitleBand = 40, kStripTop = 68, kBodyGap = 46, kFooterHeight = 34;
inline constexpr float kLabelWidth = 150;
inline constexpr float kCardRadius = 20, kCardInset = 18, kRowGap = 8;
inline constexpr float kProviderCardHeight = 222, kGeneralCardHeight = 154;

// Whether the entry gets a key field, a key read and a key in its requests (the custom entry's
// key is optional).
bool takes_key(const ProviderSpec& spec);
// Whether the entry's server is the one the user names (the address row of the custom entry).
bool names_server(const ProviderSpec& spec);
// The model to show for an entry: the stored one unless blank, else the entry's default.
std::string model_for(const ProviderSpec& spec, const std::map<std::string, std::string>& models);
// The request for an entry with the addresses and the key being edited; none when the address
// is refused or the key would cross the network in the clear.
std::optional<Endpoint> request_for(const ProviderSpec& spec, std::string_view ollama_url, std::string_view custom_url,
                                    std::string_view key_text, const std::optional<std::string>& base_override);

using page::section;
// One wrapped label at 13 in `colour`.
void line(std::string_view text, theme::Color colour);
// The width of the text on one line in the strong face at `size`.
float brand_width(std::string_view text, float size);
// A raised settings card `height` high over the available width; `body` draws its rows 18
// inside it.
void card(float height, const std::function<void()>& body);

}  // namespace cw::app::ui::settings_view

namespace cw::app::ui {
using settings_view::SettingsView;
}
