// The About tab: the product's name, version and rights line, a manual update check with its
// verdict and the announced version's notes, and the licence lines. Its state lives in the
// settings window for the whole run, so a check that runs goes on while the window is closed;
// the application's per-frame logic takes the check's answer (`AboutView::settle`) and hands it
// on to the update banner.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/theme.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "core/i18n.h"
#include "core/update.h"

namespace cw::app::ui::settings_view {

namespace about_view {

// The running manual check: its one answer and its task (dropping the task cancels it).
struct Pending {
    Receiver<update::CheckResult> answer;
    std::optional<runtime::Task<std::monostate>> task;
};

struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
    update::Announcement announcement;
};
// The check failed; `why` is the request's failure in our words, when one was made.
struct Failed {
    std::optional<i18n::Text> why;
};
using Check = std::variant<Idle, Checking, UpToDate, Available, Failed>;

// The three cards' heights for a width, and the notes they make room for.
struct Layout {
    std::optional<std::string> notes;  // cleaned for display
    float head = 0, update = 0, licences = 0;
    float total() const { return head + 12 + update + 12 + licences; }
};

inline constexpr float kNotesMax = 90;  // the notes' scroll area at most this high
inline constexpr std::chrono::seconds kCheckLimit{5};

// One exchange with the update service for the manual check, on a runtime thread. The
// default asks the shared client; tests give a client of their own.
using CheckFn = std::function<update::CheckResult(std::string_view service, std::string_view version,
                                                  std::string_view lang, std::stop_token stop)>;
update::CheckResult standard_check(std::string_view service, std::string_view version, std::string_view lang,
                                   std::stop_token stop);

// The height of the text wrapped at `wrap` in the family at `size`.
float measure(std::string_view text, fonts::Family family, float size, float wrap);
// The text wrapped at the available width, in the family at `size` and `colour`.
void label(std::string_view text, fonts::Family family, float size, theme::Color colour);
// The tab's section heading: 20 high, the title in the strong face at 15.
void section(std::string_view title);

// How a manual check went, for the owner: the service's answer (for the banner and the
// last-check date); none when the check ended without answering.
struct Settled {
    std::optional<update::CheckResult> answer;
    // The service answered (a release, or no release published): the day counts as checked.
    bool answered() const;
};

}  // namespace about_view

struct AboutView {
    std::optional<about_view::Pending> pending;
    std::string service{update::kServiceRoot};
    // What the row shows; change it with set_check, so that the layout is measured again.
    about_view::Check check = about_view::Idle{};
    // Where the manual check asks; tests point it at a local server.
    about_view::CheckFn check_fn;

    AboutView() = default;
    AboutView(AboutView&&) = default;
    AboutView& operator=(AboutView&&) = default;

    // A manual update check is running.
    bool checking() const { return pending.has_value(); }
    // Forgets the last check's result (entering the tab while no check runs).
    void clear_result();

    // Takes the running check's answer without waiting and moves the row's verdict; none while
    // no answer came (or no check runs). The owner calls it every frame.
    std::optional<about_view::Settled> settle();

    // The cards' heights for the body width, measured again only when the width, the
    // language, the version or the verdict changed.
    const about_view::Layout& layout(std::string_view lang, std::string_view version, float width);
    // Draws the tab at the cursor, over the available width; `wake` repaints from the check.
    void content(const std::function<void()>& wake, std::string_view lang, std::string_view version);
    // The Check button and the verdict; whether the button was clicked.
    bool update_row(std::string_view lang);
    // Starts a manual check (a running one is dropped).
    void start_check(const std::function<void()>& wake, std::string_view lang);
    void set_check(about_view::Check c);

private:
    struct Cache {
        bool valid = false;
        float width = 0;
        std::string lang, version;
        std::uint64_t serial = 0;  // of the verdict measured
        std::size_t index = 0;
        about_view::Layout layout;
        std::vector<std::string> note_rows;  // the shown notes wrapped at the card's width
        float note_line = 0;
    };
    Cache cache_;
    std::uint64_t serial_ = 0;  // counts the changes of `check`
    void notes(float height);
};

}  // namespace cw::app::ui::settings_view
