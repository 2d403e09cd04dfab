// The first-run page's drawing: the window frame, the header, the steps' card and the footer.
#include "app/ui/onboarding_view.h"

#include "app/ui/title.h"

namespace cw::app::ui::onboarding_view {

std::optional<Action> OnboardingView::show(const Repaint& /*wake*/, std::string_view /*lang*/) {
    page_title("onboarding", "Onboarding.Title");
    return std::nullopt;
}

std::string cell_label(const ProviderSpec& spec, std::string_view /*lang*/) { return std::string(spec.name); }

void wrapped(std::string_view /*text*/, theme::Color /*colour*/) {}

}  // namespace cw::app::ui::onboarding_view
