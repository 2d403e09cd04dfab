// The gap marker beside the journal: no file (no gap), an empty file (the place of the
// missing action is not known) or the decimal digits of the last entry id withheld.
#include <fcntl.h>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/fd.h"
#include "core/file_bytes.h"
#include "core/jobs/journal.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::jobs::journal {
namespace {

constexpr const char* kTarget = "clipwright_core::jobs::journal";
// A gap file holds at most twenty digits; anything much longer is not one.
constexpr std::size_t kMaxGapBytes = 4096;

}  // namespace

Gap Journal::gap() const {
    auto bytes = file_bytes::read_whole(gap_path(), kMaxGapBytes);
    if (!bytes) {
        if (bytes.error().is(std::errc::no_such_file_or_directory) || bytes.error().is(std::errc::not_a_directory))
            return std::nullopt;
        log::warn(kTarget, "undo journal: its gap is unreadable, the older actions are not offered ({})",
                  bytes.error().message());
        return kUnknownGap;
    }
    if (!utf8::is_valid(*bytes)) {
        log::warn(kTarget, "undo journal: its gap is unreadable, the older actions are not offered ({})",
                  "stream did not contain valid UTF-8");
        return kUnknownGap;
    }
    std::string_view digits = utf8::trim(*bytes);
    if (digits.empty() || digits[0] == '-') return kUnknownGap;
    return decimal::parse<std::uint64_t>(digits).value_or(kUnknownGap);
}

Result<void, IoError> Journal::open_gap() const {
    const fs::path gap = gap_path();
    if (gap.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(gap.parent_path(), ec);
        if (ec) return err(IoError::from_code(ec));
    }
    auto file = file_bytes::open_regular(gap, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) return err(std::move(file).error());
    return fd::sync(file->get());
}

Result<void, IoError> Journal::close_gap(std::uint64_t g) const {
    return settings::write_atomic(gap_path(), fmt::format("{}", g));
}

}  // namespace cw::jobs::journal
