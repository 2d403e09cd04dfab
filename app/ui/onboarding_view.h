// The first-run page, drawn over the whole window while it is open. Its steps are filled in
// by the onboarding's own work; for now the page draws its heading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/secrets.h"

namespace cw::app::ui::onboarding_view {

struct OnboardingView {
    bool open = false;
    bool save_pending = false;
    std::string provider = "openai";
    std::vector<std::string> imported;  // provider ids whose keys were imported
    std::shared_ptr<secrets::SecretStore> store;

    void show();
};

}  // namespace cw::app::ui::onboarding_view

namespace cw::app::ui {
using onboarding_view::OnboardingView;
}
