// The failure of a local Ollama installation, with its display texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

    static InstallError of(Kind k, std::string text = {}) {
        InstallError e;
        e.kind = k;
        e.text = std::move(text);
        return e;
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
