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

// Whether `heads` heads of the library's width make `state`: compared in 64 bits, where no
// head count the file can hold wraps around (6 + 2^26 heads are not 384 / 64).
bool heads_make(std::int32_t heads, std::int32_t state) {
    return heads >= 1 && std::int64_t{heads} * kHeadWidth == std::int64_t{state};
}

bool published(const Dims& d) {
    return d.vocab >= kVocabLeast && d.vocab <= kVocabMost && d.audio_ctx == kAudioContext &&
           d.text_ctx == kTextContext && one_of(d.audio_state, kStates) && d.text_state == d.audio_state &&
           heads_make(d.audio_head, d.audio_state) && heads_make(d.text_head, d.text_state) &&
           d.audio_layer >= 1 && d.audio_layer <= kMostLayers && d.text_layer >= 1 && d.text_layer <= kMostLayers &&
           one_of(d.mels, kMels);
}

// The layer of a weight named "<part>.blocks.<n>.…": n, when the name is one.
std::optional<std::int64_t> block_of(std::string_view name, std::string_view part) {
    const std::string prefix = std::string(part) + ".blocks.";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::int64_t n = 0;
    std::size_t digits = 0;
    for (; digits < name.size() && digits < 4 && name[digits] >= '0' && name[digits] <= '9'; ++digits)
        n = n * 10 + (name[digits] - '0');
    if (digits == 0 || digits >= name.size() || name[digits] != '.') return std::nullopt;
    return n;
}

// What the table of weights says of the header's numbers: the layers of each part (the
// highest block plus one) and the words and kind of the token embedding.
struct Announced {
    std::int64_t audio_layers = 0, text_layers = 0;
    std::optional<std::int64_t> embedding_words, embedding_state;
    std::int32_t embedding_type = -1;

    void see(const std::string& name, std::int32_t dims, const std::int64_t (&ne)[4], std::int32_t type) {
        if (auto b = block_of(name, "encoder")) audio_layers = std::max(audio_layers, *b + 1);
        if (auto b = block_of(name, "decoder")) text_layers = std::max(text_layers, *b + 1);
        if (name == "decoder.token_embedding.weight" && dims == 2) {
            embedding_state = ne[0];
            embedding_words = ne[1];
            embedding_type = type;
        }
    }
};

// The library builds the model from the header alone and then looks for the weights it
// expects: a header that announces other layers, words or kinds than the weights hold would
// reach it, so it is refused here with what differs.
Result<void, std::string> fits(const Dims& d, const Announced& a, std::int32_t weights) {
    if (a.audio_layers != d.audio_layer)
        return err(fmt::format("its header gives {} encoder layers, its weights {}", d.audio_layer, a.audio_layers));
    if (a.text_layers != d.text_layer)
        return err(fmt::format("its header gives {} decoder layers, its weights {}", d.text_layer, a.text_layers));
    if (a.embedding_words && (*a.embedding_words != d.vocab || *a.embedding_state != d.text_state))
        return err(fmt::format("its header gives {} words, its weights {}", d.vocab, *a.embedding_words));
    if (a.embedding_words && a.embedding_type != weights)
        return err(fmt::format("its header gives weights of kind {}, its weights are of kind {}", weights,
                               a.embedding_type));
    return {};
}

bool plain_name(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    });
}

const std::string kCut = "the file ends early: it is cut short";

}  // namespace

Result<void, std::string> check(const fs::path& path, const RowBytes& row_bytes, const WeightsType& weights_type) {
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
    const std::optional<std::int32_t> weights = weights_type(d.ftype);
    if (!weights) return err(fmt::format("its header gives an unknown kind of weights ({})", d.ftype));

    std::int32_t mels = 0, bins = 0;
    if (!in.value(mels) || !in.value(bins)) return err(kCut);
    if (mels != d.mels || bins != kFftBins) return err(std::string("its sound filters do not fit the model"));
    // Both are among a few small numbers by now: the product is far from any limit.
    if (!in.skip(std::uint64_t{4} * static_cast<std::uint64_t>(mels) * static_cast<std::uint64_t>(bins)))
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
    Announced announced;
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
        announced.see(name, dims, ne, type);
    }
    if (names.empty()) return err(std::string("it holds no weights"));
    return fits(d, announced, *weights);
}

}  // namespace cw::whisper::model_file
