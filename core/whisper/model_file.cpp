#include "core/whisper/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/file_bytes.h"

namespace cw::whisper::model_file {

namespace {

// The dimensions of the published models, tiny to large-v3 (turbo and the distilled ones
// included): the library sizes its buffers from them before it reads a single weight, so
// anything larger would be allocated first and refused afterwards.
constexpr std::int32_t kVocabLeast = 51'864;
constexpr std::int32_t kVocabMost = 51'866;
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kTextContext = 448;
constexpr std::int32_t kHeadWidth = 64;
constexpr std::int32_t kMostLayers = 32;
constexpr std::array<std::int32_t, 5> kStates{384, 512, 768, 1024, 1280};
constexpr std::array<std::int32_t, 2> kMels{80, 128};
constexpr std::int32_t kFftBins = 201;

// Far above any word or name of a real model.
constexpr std::uint32_t kLongestWord = 1024;
constexpr std::int32_t kLongestName = 256;
constexpr std::int32_t kMostDims = 4;
constexpr std::int64_t kLongestSide = std::int64_t{1} << 20;

// Reads forward through the file in pieces of 64 KiB; a skip only moves the place.
class Reader {
public:
    Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t left() const { return size_ - pos_; }

    bool skip(std::uint64_t n) {
        if (n > left()) return false;
        pos_ += n;
        return true;
    }

    bool read(void* out, std::size_t n) {
        if (n > left()) return false;
        if (pos_ < start_ || pos_ + n > start_ + buf_.size()) {
            buf_.resize(std::min<std::uint64_t>(std::max<std::size_t>(n, kPiece), left()));
            std::size_t got = 0;
            while (got < buf_.size()) {
                const ssize_t r = ::pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(pos_ + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;  // shrunk while being read, or unreadable
                got += static_cast<std::size_t>(r);
            }
            start_ = pos_;
        }
        std::memcpy(out, buf_.data() + (pos_ - start_), n);
        pos_ += n;
        return true;
    }

    template <class T>
    bool value(T& out) { return read(&out, sizeof out); }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::uint64_t start_ = 0;
    std::vector<char> buf_;
};

bool one_of(std::int32_t v, std::span<const std::int32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

struct Dims {
    std::int32_t vocab, audio_ctx, audio_state, audio_head, audio_layer;
    std::int32_t text_ctx, text_state, text_head, text_layer, mels, ftype;
};

bool published(const Dims& d) {
    return d.vocab >= kVocabLeast && d.vocab <= kVocabMost && d.audio_ctx == kAudioContext &&
           d.text_ctx == kTextContext && one_of(d.audio_state, kStates) && d.text_state == d.audio_state &&
           d.audio_head * kHeadWidth == d.audio_state && d.text_head * kHeadWidth == d.text_state &&
           d.audio_layer >= 1 && d.audio_layer <= kMostLayers && d.text_layer >= 1 && d.text_layer <= kMostLayers &&
           one_of(d.mels, kMels);
}

bool plain_name(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    });
}

const std::string kCut = "the file ends early: it is cut short";

}  // namespace

Result<void, std::string> check(const fs::path& path, const RowBytes& row_bytes) {
    auto opened = file_bytes::open_regular(path, O_RDONLY);
    if (!opened) return err(opened.error().message());
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return err(IoError::from_errno().message());
    Reader in(opened->get(), static_cast<std::uint64_t>(st.st_size));

    std::uint32_t magic = 0;
    if (!in.value(magic) || magic != kMagic) return err(std::string("the file is not a whisper.cpp model"));
    Dims d{};
    if (!in.value(d)) return err(kCut);
    if (!published(d)) return err(std::string("its dimensions are not those of a Whisper model"));

    std::int32_t mels = 0, bins = 0;
    if (!in.value(mels) || !in.value(bins)) return err(kCut);
    if (mels != d.mels || bins != kFftBins) return err(std::string("its sound filters do not fit the model"));
    if (!in.skip(std::uint64_t(4) * static_cast<std::uint32_t>(mels) * static_cast<std::uint32_t>(bins)))
        return err(kCut);

    std::int32_t words = 0;
    if (!in.value(words)) return err(kCut);
    if (words < 0 || words > d.vocab) return err(fmt::format("its vocabulary of {} words does not fit the model", words));
    for (std::int32_t i = 0; i < words; ++i) {
        std::uint32_t len = 0;
        if (!in.value(len)) return err(kCut);
        if (len > kLongestWord) return err(fmt::format("its word {} is {} bytes long", i, len));
        if (!in.skip(len)) return err(kCut);
    }

    std::set<std::string> names;
    while (in.left() > 0) {
        std::int32_t dims = 0, name_len = 0, type = 0;
        if (!in.value(dims) || !in.value(name_len) || !in.value(type)) return err(kCut);
        if (dims < 1 || dims > kMostDims || name_len < 1 || name_len > kLongestName)
            return err(fmt::format("the table of its weights is damaged after {} entries", names.size()));
        std::int64_t ne[kMostDims] = {1, 1, 1, 1};
        for (std::int32_t i = 0; i < dims; ++i) {
            std::int32_t side = 0;
            if (!in.value(side)) return err(kCut);
            if (side < 1 || side > kLongestSide)
                return err(fmt::format("the table of its weights is damaged after {} entries", names.size()));
            ne[i] = side;
        }
        std::string name(static_cast<std::size_t>(name_len), '\0');
        if (!in.read(name.data(), name.size())) return err(kCut);
        if (!plain_name(name))
            return err(fmt::format("the table of its weights is damaged after {} entries", names.size()));
        const std::optional<std::uint64_t> row = row_bytes(type, ne[0]);
        if (!row) return err(fmt::format("the weights of {} are of an unknown kind ({})", name, type));
        // Each side is at most 2^20, so the rows fit in 60 bits; a row of a few MB times them
        // would not, so the size is compared with what is left rather than multiplied out.
        const std::uint64_t rows = static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
        if (*row != 0 && rows > in.left() / *row) return err("the file ends inside the weights of " + name + ": it is cut short");
        if (!in.skip(*row * rows)) return err("the file ends inside the weights of " + name + ": it is cut short");
        if (!names.insert(name).second) return err("it holds the weights of " + name + " twice");
    }
    if (names.empty()) return err(std::string("it holds no weights"));
    return {};
}

}  // namespace cw::whisper::model_file
