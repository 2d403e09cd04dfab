// The failure of a local Ollama installation, with its display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/net/client.h"

namespace cw::providers::ollama_setup {

struct InstallError {
    enum class Kind {
        NotConfirmed,
        Download,
        TooLarge,
        NoSpace,
        SumUnreadable,
        SumMismatch,
        SignatureForeign,
        SignatureUnchecked,
        Cancelled,
        Write,
        NeedsAdmin,
        InstallerFailed,
    };
    Kind kind = Kind::InstallerFailed;
    std::string text;           // Download, SumUnreadable, Write, InstallerFailed
    std::uint64_t limit = 0;    // TooLarge
    std::uint64_t needed = 0;   // NoSpace
    std::uint64_t free = 0;     // NoSpace
    std::string actual_sum;     // SumMismatch
    std::string published_sum;  // SumMismatch
    // Download, SumUnreadable: the request's failure when the network failed it, so that the
    // user is told what happened to which address (the display text keeps the library's words
    // for the log).
    std::optional<net::NetError> cause;

    static InstallError of(Kind k, std::string text = {}) {
        InstallError e;
        e.kind = k;
        e.text = std::move(text);
        return e;
    }
    // A failure of the request itself: its display text in `text`, the error kept as `cause`.
    static InstallError unreachable(Kind k, net::NetError e) {
        InstallError out = of(k, e.message());
        out.cause = std::move(e);
        return out;
    }
    static InstallError too_large(std::uint64_t limit) {
        InstallError e = of(Kind::TooLarge);
        e.limit = limit;
        return e;
    }
    static InstallError no_space(std::uint64_t needed, std::uint64_t free) {
        InstallError e = of(Kind::NoSpace);
        e.needed = needed;
        e.free = free;
        return e;
    }
    static InstallError mismatch(std::string actual, std::string published) {
        InstallError e = of(Kind::SumMismatch);
        e.actual_sum = std::move(actual);
        e.published_sum = std::move(published);
        return e;
    }

    std::string message() const;
    bool operator==(const InstallError&) const = default;
};

}  // namespace cw::providers::ollama_setup
