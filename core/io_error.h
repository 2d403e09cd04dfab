// IoError: a system error (errno as std::error_code) or a general error with its own text.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace cw {

struct IoError {
    std::error_code code;  // empty for a general error
    std::string text;      // when set, the whole display text

    static IoError from_errno(int e = errno) { return {std::error_code(e, std::generic_category()), {}}; }
    static IoError from_code(std::error_code c) { return {c, {}}; }
    static IoError general(std::string t) { return {{}, std::move(t)}; }
    // A system error whose display text is replaced (the kind stays).
    static IoError with_text(std::error_code c, std::string t) { return {c, std::move(t)}; }

    bool is(std::errc e) const { return code == std::make_error_code(e); }
    int raw_os_error() const { return code ? code.value() : 0; }
    std::string message() const { return text.empty() ? code.message() : text; }
};

}  // namespace cw
