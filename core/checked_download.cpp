#include "core/checked_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/utf8.h"
#include "core/fd.h"

namespace cw::checked_download {
namespace {


bool same_digest(std::string_view computed, std::string_view expected) {
    return utf8::iequals_ascii(computed, expected);
}

// A large download left to the kernel's own pace piles up as dirty pages until the final
// flush, which then waits for all of it at once while the page cache fights the rest of the
// machine for memory. Every step is handed to the disk as soon as it is written, and the step
// before it is waited for, so at most two steps are ever unwritten and the flush at the end
// finds little left to do.
constexpr std::uint64_t kWriteBackStep = std::uint64_t(8) << 20;

struct WriteBack {
    int fd = -1;
    std::uint64_t begin = 0;  // the step handed to the disk last: [begin, end)
    std::uint64_t end = 0;

    void after(std::uint64_t written) {
        if (written - end < kWriteBackStep) return;
        // Only advice: where the file system has none of it, the final flush does it all.
        ::sync_file_range(fd, static_cast<off_t>(end), static_cast<off_t>(written - end), SYNC_FILE_RANGE_WRITE);
        if (end > begin)
            ::sync_file_range(fd, static_cast<off_t>(begin), static_cast<off_t>(end - begin),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        begin = end;
        end = written;
    }
};

}  // namespace

Sha256::Sha256() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
Sha256::~Sha256() { EVP_MD_CTX_free(ctx); }
void Sha256::update(std::string_view p) { EVP_DigestUpdate(ctx, p.data(), p.size()); }
std::string Sha256::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string FetchError::message() const {
    switch (kind) {
        case Kind::Net: return fmt::format("download failed: {}", net.message());
        case Kind::TooLarge: return fmt::format("the file is larger than its expected {} bytes", expected_size);
        case Kind::Digest:
            return fmt::format("the file's SHA-256 is {}, not the expected {}", computed_sha256, expected_sha256);
        case Kind::Write: return fmt::format("the file could not be written: {}", io_text);
    }
    return {};
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string io_message(IoError e) {
    if (!e.text.empty() || !e.code) return e.message();
    return fmt::format("{} (os error {})", e.code.message(), e.code.value());
}

Result<void, FetchError> fetch_checked(const net::HttpClient& client, std::string_view url,
                                       const std::filesystem::path& dest, std::uint64_t expected_size,
                                       std::string_view expected_sha256,
                                       const std::function<void(std::uint64_t)>& on_progress, std::stop_token stop) {
    fd::Fd file(blocking([&] { return ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) return err(FetchError::write(io_message(IoError::from_errno())));

    Sha256 sha;
    WriteBack back{file.get()};
    std::uint64_t written = 0;
    std::optional<FetchError> slot;
    auto r = client.get_streamed(
        url,
        [&](std::string_view piece) {
            written += piece.size();
            if (written > expected_size) {
                slot = FetchError::too_large(expected_size);
                return net::client::Flow::Stop;
            }
            if (auto w = blocking([&] { return fd::write_all(file.get(), piece); }); !w) {
                slot = FetchError::write(io_message(std::move(w).error()));
                return net::client::Flow::Stop;
            }
            blocking([&] { back.after(written); });
            sha.update(piece);
            if (on_progress) on_progress(written);
            return net::client::Flow::Continue;
        },
        std::move(stop));

    if (slot) return err(std::move(*slot));
    if (!r) return err(FetchError::from_net(std::move(r).error()));
    if (auto s = blocking([&] { return fd::sync(file.get()); }); !s)
        return err(FetchError::write(io_message(std::move(s).error())));
    std::string computed = sha.finish();
    if (!same_digest(computed, expected_sha256))
        return err(FetchError::digest(std::string(expected_sha256), std::move(computed)));
    return {};
}

}  // namespace cw::checked_download
