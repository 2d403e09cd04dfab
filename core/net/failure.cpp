/*
 * Picks one translatable sentence for a failed request in two steps: the error's kind decides, and
 * a Network failure goes on to a second choice by its reach.
 */
#include "core/net/failure.h"

#include <string>

namespace cw::net::failure {

i18n::Text text_of(const NetError& e) {
    using K = NetError::Kind;
    using R = NetError::Reach;
    // Every failure of a request names its address; one made elsewhere may not.
    const i18n::Text where = e.address.empty() ? i18n::Text::of("Net.UnknownAddress") : i18n::Text(e.address);
    switch (e.kind) {
        case K::Url: return i18n::Text::of("Net.BadAddress", {where});
        case K::Build: return i18n::Text::of("Net.NoClient");
        case K::Timeout: return i18n::Text::of("Net.Timeout", {where});
        // The number travels as text: a status of 404 fills the second argument with "404".
        case K::Status: return i18n::Text::of("Net.Status", {where, std::to_string(e.status)});
        case K::Redirect: return i18n::Text::of("Net.Redirect", {where, std::to_string(e.status)});
        case K::TooLarge:
        // Both size failures share one sentence, so cap, expected and declared are not passed on.
        case K::Length: return i18n::Text::of("Net.WrongSize", {where});
        case K::KeyInClear: return i18n::Text::of("Net.KeyInClear", {where});
        case K::Network: break;
    }
    // Of the named kinds only Network gets here, the one whose reach is filled in.
    switch (e.reach) {
        case R::NoHost: return i18n::Text::of("Net.NoHost", {where});
        case R::Refused: return i18n::Text::of("Net.Refused", {where});
        case R::Reset: return i18n::Text::of("Net.Reset", {where});
        case R::Tls: return i18n::Text::of("Net.Tls", {where});
        case R::Other: break;
    }
    return i18n::Text::of("Net.Failed", {where});
}

}  // namespace cw::net::failure
