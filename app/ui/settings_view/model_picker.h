// The model picker of the settings' AI provider tab: a choice box of the model ids the
// provider's server lists, Fetch and Test buttons whose requests run as tasks on the shared
// runtime, a free field for any model id, and one status line. It edits the view's model text
// and asks the provider tab for the request to send; it never waits for a server.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/providers/endpoint.h"
#include "core/providers/error.h"
#include "core/providers/probe.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cw::app::ui::model_picker {

using providers::Endpoint;
using providers::ProviderError;
using providers::probe::Probe;
using Listed = Result<std::vector<std::string>, ProviderError>;

inline constexpr float kRowHeight = 34;
inline constexpr float kStatusHeight = 18;
// Ids from a server are shown cleaned and cut to this many characters; the chosen one is kept whole.
inline constexpr std::size_t kShownMax = 200;

struct Status {
    enum class Kind { Fetching, Testing, Found, Verdict, InvalidUrl };
    Kind kind = Kind::Fetching;
    std::size_t found = 0;  // Found
    Probe verdict{};          // Verdict
};

// The status line's text key and whether it is in the primary ink (else the caption ink).
struct Line {
    std::string_view key;
    bool primary = false;
    std::optional<std::size_t> count{};  // the number filled into the text
    std::optional<i18n::Text> why{};     // in place of the key's text: what went wrong and what to do
};
Line line_of(const std::optional<Status>& status);

// The label column of a settings row: `width` by 34, the text wrapped in it.
widgets::Response row_label(std::string_view text, float width);

// The request the provider tab builds for Fetch and Test; none when its address is refused.
using RequestBuilder = std::function<std::optional<Endpoint>()>;

struct ModelPicker {
    std::optional<runtime::Task<Listed>> listing;
    std::optional<runtime::Task<Probe>> testing;
    std::vector<std::string> fetched;
    std::optional<Status> status;

    // What the choice box shows of `fetched`, made once per list: each id cleaned and cut, after
    // one free slot for the put-first entry.
    std::vector<std::string> shown;
    std::vector<std::string_view> entries;
    // The model text last looked up in `fetched`, where it was found, and the put-first entry
    // shown for it when it was not.
    std::optional<std::string> looked_up;
    std::optional<std::size_t> found_at;
    std::string first;

    // Polls both tasks and draws the three rows; `lang` is the window's language.
    void show(std::string_view lang, std::string& model, float label_width, const RequestBuilder& build);
    // Takes the tasks' answers without waiting (the first steps of show).
    void poll();
    void fetch(Endpoint endpoint);
    void test(Endpoint endpoint);
    // Forgets everything: the tasks are dropped (cancelled), the list and the status cleared.
    void reset();
    bool busy() const { return listing.has_value() || testing.has_value(); }

    // The entries the choice box gets for `model`: the fetched ids, after the put-first entry
    // when the model is not one of them.
    struct Choices {
        std::span<const std::string_view> list;
        std::size_t selected = 0;
        bool put_first = false;
    };
    Choices choices(const std::string& model, std::string_view lang);
    // A new list from the server: the old one and what was shown of it go.
    void take_list(std::vector<std::string> list);
};

// A text as the list shows it: controls made visible, cut at kShownMax characters.
std::string shown_id(std::string_view id);

}  // namespace cw::app::ui::model_picker

namespace cw::app::ui {
using model_picker::ModelPicker;
}
