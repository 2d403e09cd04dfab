// A download whose size and SHA-256 the caller knows in advance: written into a file opened
// fresh, hashed on the fly, refused above the expected size or when the digest differs.
// The file is never removed here: the caller owns its fate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/error_fmt.h"
#include "core/io_error.h"
#include "core/net/client.h"
#include "core/result.h"
#include "core/runtime.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace cw::checked_download {

struct FetchError {
    enum class Kind { Net, TooLarge, Digest, Write };
    Kind kind = Kind::Net;
    net::NetError net;                 // Net
    std::uint64_t expected_size = 0;   // TooLarge
    std::string expected_sha256;       // Digest: as the caller gave it
    std::string computed_sha256;       // Digest: 64 lower-case hexadecimal characters
    std::string io_text;               // Write: from io_message

    static FetchError from_net(net::NetError e) {
        FetchError f;
        f.net = std::move(e);
        return f;
    }
    static FetchError too_large(std::uint64_t size) {
        FetchError f;
        f.kind = Kind::TooLarge;
        f.expected_size = size;
        return f;
    }
    static FetchError digest(std::string expected, std::string computed) {
        FetchError f;
        f.kind = Kind::Digest;
        f.expected_sha256 = std::move(expected);
        f.computed_sha256 = std::move(computed);
        return f;
    }
    static FetchError write(std::string text) {
        FetchError f;
        f.kind = Kind::Write;
        f.io_text = std::move(text);
        return f;
    }

    std::string message() const;
};

// Downloads `url` into `dest` (created when missing, emptied when present, mode 0666 before
// the umask), at most `expected_size` bytes, then flushes it to disk and compares its
// SHA-256 with `expected_sha256` (ASCII case ignored). `on_progress` gets the bytes written
// so far after each piece. The client's own rules (status, redirects, cap, time-outs) apply.
// A stop request (a dropped Task) aborts the transfer between pieces; the result is then
// the client's Net error and nobody is meant to read it.
Result<void, FetchError> fetch_checked(const net::HttpClient& client, std::string_view url,
                                       const std::filesystem::path& dest, std::uint64_t expected_size,
                                       std::string_view expected_sha256,
                                       const std::function<void(std::uint64_t)>& on_progress,
                                       std::stop_token stop = runtime::current_stop_token());

// Runs a blocking file step from a task without holding up other tasks (the runtime grows
// its pool instead), or plainly on any other thread. The callable runs once, here.
template <class F>
decltype(auto) blocking(F&& f) {
    return runtime::blocking(std::forward<F>(f));
}

// An incremental SHA-256; finish() gives 64 lower-case hexadecimal digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view piece);
    std::string finish();

private:
    ::evp_md_ctx_st* ctx;
};

// Two lower-case hexadecimal digits per byte, in order.
std::string hex(std::string_view bytes);

// The display text of a system error: "<description> (os error N)" for an error number,
// the error's own text otherwise.
std::string io_message(IoError e);

}  // namespace cw::checked_download

