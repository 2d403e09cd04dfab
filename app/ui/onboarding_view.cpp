/*
 * Draws the first-run page as nothing more than its titled heading.
 */
#include "app/ui/onboarding_view.h"

#include "app/ui/title.h"

namespace cw::app::ui::onboarding_view {

void OnboardingView::show() { page_title("onboarding", "Onboarding.Title"); }

}  // namespace cw::app::ui::onboarding_view
