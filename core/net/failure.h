// What a failed request means to the user: each kind of failure of the HTTP client, told once
// for every caller in one sentence that names the address tried and the way out. The library's
// own words stay in the error's display text, which goes to the log.
#pragma once

#include "core/i18n.h"
#include "core/net/client.h"

namespace cw::net::failure {

// The user's sentence for the failure, as a text read in the language that draws it.
i18n::Text text_of(const NetError& e);

}  // namespace cw::net::failure
