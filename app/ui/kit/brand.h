// The maker's signature: an engraved "by" and a blue pill with the maker's logo and name. A click
// opens the maker's site through the opener the application installs, always the fixed address
// below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/kit/widgets.h"

namespace cw::app::ui::brand {

inline constexpr std::string_view kName = "Lumadrift";
inline constexpr std::string_view kSite = "https://lumadrift.com/";

namespace logo {

struct Pixels {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
};

// The embedded logo decoded once, or absent (warned once) when it does not decode.
const std::optional<Pixels>& source();
// The logo scaled to n by n: each pixel averages the block it covers, colours weighted by alpha.
Pixels scaled(const Pixels& source, int n);

}  // namespace logo

// Opens an address: the application installs the desktop's opener (the kit knows no desktop),
// a test a recorder.
using Opener = std::function<void(std::string_view url)>;
void set_opener(Opener opener);

widgets::Response brand_button();

}  // namespace cw::app::ui::brand
