/*
 * Fetches a checksum list and picks out the sum for one file name. published_sum collects the body
 * in memory under a time and a size limit, then hands the complete text to listed_sum. Each
 * failure ends as one logged SumUnreadable error, with the network error attached as its cause
 * where there was one.
 */
#include "core/providers/ollama_setup_sums.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/providers/ollama_setup_dir.h"
#include "core/providers/ollama_setup_limit.h"
#include "core/utf8.h"

namespace cw::providers::ollama_setup {
namespace {

// Accepts lower-case digits alone, so listed_sum lowers the text first.
bool is_sum(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The first white-space character's offset and length, or npos.
std::pair<std::size_t, std::size_t> first_space(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        // `step` moves `pos` past the character, so the difference is its length in bytes; a
        // Unicode space can take more than one.
        auto cp = utf8::step(s, pos);
        if (cp && utf8::is_space(*cp)) return {at, pos - at};
    }
    return {std::string_view::npos, 0};
}

}  // namespace

std::optional<std::string> listed_sum(std::string_view list, std::string_view name) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        std::string_view line = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? list.size() : end + 1;

        // Also takes off the "\r" of a list with CRLF line ends.
        line = utf8::trim(line);
        auto [space, len] = first_space(line);
        std::string_view sum = line.substr(0, space);
        std::string_view file = space == std::string_view::npos ? std::string_view{} : utf8::trim(line.substr(space + len));
        // The order matters: "*./a.tgz" loses the star, then "./", and is compared as "a.tgz".
        if (!file.empty() && file.front() == '*') file.remove_prefix(1);
        if (file.size() >= 2 && file.substr(0, 2) == "./") file.remove_prefix(2);
        if (file != name) continue;

        std::string lower = utf8::ascii_lower(sum);
        // A bad sum on a matching line ends the search, even if another line has a good one.
        if (!is_sum(lower)) return std::nullopt;
        // A repeated line with the same sum is accepted.
        if (found && *found != lower) return std::nullopt;
        found = std::move(lower);
    }
    return found;
}

Result<std::string, InstallError> published_sum(std::string_view name, std::string_view url,
                                                const net::HttpClient& client, std::chrono::nanoseconds limit) {
    std::string list;
    bool too_large = false;
    std::optional<std::string> reason;
    auto limited = within(limit, [&](std::stop_token stop) {
        return client.get_streamed(
            url,
            [&](std::string_view piece) {
                // Checked before the append, so the list in memory stays within kSumListMax.
                if (list.size() + piece.size() > kSumListMax) {
                    too_large = true;
                    return net::client::Flow::Stop;
                }
                list.append(piece);
                return net::client::Flow::Continue;
            },
            stop);
    });
    // What the network did, for the user's sentence; the reason is the log's.
    std::optional<net::NetError> cause;
    if (!limited) {
        // The time limit needs a thread of its own; without one the fetch counts as failed.
        reason = fmt::format("no thread keeps the request's time limit: {}", limited.error().message());
    } else if (limited->timed_out) {
        // Tested before the request's own error, because a request stopped by the limit may also
        // end with an error.
        reason = "the request timed out";
        cause = net::NetError::timeout();
        // The address comes from the request's error if it has one, else from the URL.
        if (!limited->value) cause->address = limited->value.error().address;
        if (auto u = net::client::parse_url(url); cause->address.empty() && u) cause->address = net::client::address_of(*u);
    } else if (!limited->value) {
        reason = limited->value.error().message();
        cause = limited->value.error();
    } else if (too_large) {
        reason = fmt::format("the list is larger than {} bytes", kSumListMax);
    }

    std::optional<std::string> sum;
    if (!reason) {
        // A list that is not valid UTF-8 is not searched and is reported like one that lacks the
        // name.
        if (utf8::is_valid(list)) sum = listed_sum(list, name);
        if (!sum) reason = fmt::format("the list gives no SHA-256 for {}", name);
    }
    if (reason) {
        log::warn(kLogTarget, "ollama: the published checksum of {} could not be read ({})", name, *reason);
        InstallError e = InstallError::of(InstallError::Kind::SumUnreadable, *reason);
        e.cause = std::move(cause);
        return err(std::move(e));
    }
    return *sum;
}

}  // namespace cw::providers::ollama_setup
