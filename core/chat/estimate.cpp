#include "core/chat/estimate.h"

#include <chrono>
#include <limits>
#include <vector>

#include "core/decimal.h"
#include "core/log.h"
#include "core/process.h"
#include "core/utf8.h"

namespace cw::chat::estimate {
namespace {

constexpr const char* kLogTarget = "clipwright_core::chat::estimate";
constexpr std::chrono::seconds kDfDeadline{2};

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool is_capacity(std::string_view f) {
    if (f == "-") return true;
    if (f.size() < 2 || f.back() != '%') return false;
    return decimal::parse<std::uint64_t>(f.substr(0, f.size() - 1)).has_value();
}

}  // namespace

bool video_encoder(std::string_view word) {
    return word == "-c" || word == "-codec" || word == "-vcodec" || word.starts_with("-c:v") ||
           word.starts_with("-codec:v");
}

std::optional<std::uint64_t> read_df(std::string_view answer) {
    std::size_t nl = answer.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view entry = answer.substr(nl + 1);
    entry = entry.substr(0, entry.find('\n'));
    // The file system's name and its mount point may hold spaces: the column left of
    // "Capacity" is the one wanted.
    auto f = fields(entry);
    for (std::size_t i = 4; i < f.size(); ++i) {
        if (!is_capacity(f[i])) continue;
        auto kib = decimal::parse<std::uint64_t>(f[i - 1]);
        if (!kib || f[i - 1].front() == '+') return std::nullopt;
        if (*kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::numeric_limits<std::uint64_t>::max();
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
    if (!utf8::is_valid(folder.native())) return std::nullopt;
    auto cmd = process::command("df");
    // "--": a folder whose name begins with "-" is never read as an option.
    cmd.arg("-Pk", "--", folder.string());
    auto ran = process::run_command_watching(std::move(cmd), kDfDeadline);
    if (!ran) {
        log::debug(kLogTarget, "df of {} failed: {}", log::outside(folder.string()), ran.error().message());
        return std::nullopt;
    }
    if (!ran.value().success) {
        log::debug(kLogTarget, "df of {} failed", log::outside(folder.string()));
        return std::nullopt;
    }
    return read_df(ran.value().text);
}

}  // namespace cw::chat::estimate
