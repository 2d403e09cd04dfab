/*
 * Builds a model file by copying the vocabulary file byte for byte and appending one record for
 * each tensor, filled with pseudo-random weights. The tensor shapes are computed from the header
 * of that same copy, so the two agree. The list of tensors fixes the order of the records, and one
 * random generator runs on through all of them, so moving an entry changes the values of those
 * after it. The same vocabulary and seed give the same bytes.
 */
#include "support/whisper_model.h"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "support/tempdir.h"

namespace cw::test {

namespace fs = std::filesystem;

namespace {

// Written as each record's type field, and also the choice of element size: 2 bytes for kF16, 4
// for anything else.
constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;

struct Tensor {
    std::string name;
    std::vector<std::int32_t> ne;  // innermost first, as the file stores them
    std::int32_t type;
};

// The tensors the library makes for these dimensions, with the types of its own converter:
// matrices in 16-bit floats, vectors, biases and positions in 32-bit ones.
std::vector<Tensor> tiny_layout(std::int32_t vocab, std::int32_t audio_ctx, std::int32_t state,
                                std::int32_t audio_layers, std::int32_t text_ctx, std::int32_t text_layers,
                                std::int32_t mels) {
    // The names of the first and last entries are handed back to the test, so their places matter.
    std::vector<Tensor> t;
    t.push_back({"encoder.positional_embedding", {state, audio_ctx}, kF32});
    t.push_back({"encoder.conv1.weight", {3, mels, state}, kF16});
    // Two dimensions, not one: the record states its dimension count from this list, so {1, state}
    // and {state} differ in the file.
    t.push_back({"encoder.conv1.bias", {1, state}, kF32});
    t.push_back({"encoder.conv2.weight", {3, state, state}, kF16});
    t.push_back({"encoder.conv2.bias", {1, state}, kF32});
    // Adds one block under the prefix p: 6 mlp entries and 9 for each attention, so 15 without
    // cross attention and 24 with it.
    auto block = [&](const std::string& p, bool cross) {
        t.push_back({p + "mlp_ln.weight", {state}, kF32});
        t.push_back({p + "mlp_ln.bias", {state}, kF32});
        t.push_back({p + "mlp.0.weight", {state, 4 * state}, kF16});
        t.push_back({p + "mlp.0.bias", {4 * state}, kF32});
        t.push_back({p + "mlp.2.weight", {4 * state, state}, kF16});
        t.push_back({p + "mlp.2.bias", {state}, kF32});
        // A std::string rather than the list's const char*, so that == compares the text and +
        // joins it.
        for (const std::string a : {"attn", "cross_attn"}) {
            if (a == "cross_attn" && !cross) continue;
            t.push_back({p + a + "_ln.weight", {state}, kF32});
            t.push_back({p + a + "_ln.bias", {state}, kF32});
            t.push_back({p + a + ".query.weight", {state, state}, kF16});
            t.push_back({p + a + ".query.bias", {state}, kF32});
            // The key has a weight only; query, value and out have a bias as well.
            t.push_back({p + a + ".key.weight", {state, state}, kF16});
            t.push_back({p + a + ".value.weight", {state, state}, kF16});
            t.push_back({p + a + ".value.bias", {state}, kF32});
            t.push_back({p + a + ".out.weight", {state, state}, kF16});
            t.push_back({p + a + ".out.bias", {state}, kF32});
        }
    };
    for (int i = 0; i < audio_layers; ++i) block(fmt::format("encoder.blocks.{}.", i), false);
    t.push_back({"encoder.ln_post.weight", {state}, kF32});
    t.push_back({"encoder.ln_post.bias", {state}, kF32});
    t.push_back({"decoder.positional_embedding", {state, text_ctx}, kF32});
    t.push_back({"decoder.token_embedding.weight", {state, vocab}, kF16});
    for (int i = 0; i < text_layers; ++i) block(fmt::format("decoder.blocks.{}.", i), true);
    t.push_back({"decoder.ln.weight", {state}, kF32});
    t.push_back({"decoder.ln.bias", {state}, kF32});
    return t;
}

// Normal numbers only; the values here are far from both ends of the range.
std::uint16_t half(float f) {
    // Rebuilds the float field by field with the exponent's bias moved from 127 to 15. For
    // -0.09375 the exponent field is 123 - 127 + 15 = 11 and the top mantissa bit is set, which
    // gives 0xAE00.
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
    const int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
    // Zero and magnitudes below 2^-14 become a zero that keeps its sign.
    if (exponent <= 0) return sign;
    // The low 13 mantissa bits are cut off, not rounded.
    return static_cast<std::uint16_t>(sign | exponent << 10 | (x & 0x7fffff) >> 13);
}

template <class T>
void put(std::ofstream& out, T v) {
    // Writes the value's bytes in the machine's own order. T sets the width of the field, which is
    // why sizes are cast to int32_t before they come here.
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

fs::path whisper_test_vocabulary() {
#if defined(CLIPWRIGHT_WHISPER_TEST_VOCABULARY)
    return CLIPWRIGHT_WHISPER_TEST_VOCABULARY;
#else
    return {};
#endif
}

WhisperModelFile write_random_whisper_model(const fs::path& out, std::uint32_t seed) {
    const std::string head = read_bytes(whisper_test_vocabulary());
    // 48 bytes are the twelve 32-bit fields copied below. Stopping here keeps the copy within the
    // text and leaves the output file untouched.
    if (head.size() < 48) throw std::runtime_error("the whisper.cpp test vocabulary cannot be read");
    std::array<std::int32_t, 12> h{};
    // The one width h[3] shapes encoder and decoder alike, so the layout fits only a header whose
    // text state, h[7], is the same.
    std::memcpy(h.data(), head.data(), sizeof h);
    // magic, vocabulary, audio context, state, heads, layers, text context, state, heads, layers, mels, type
    const std::vector<Tensor> layout = tiny_layout(h[1], h[2], h[3], h[5], h[6], h[9], h[10]);

    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(head.data(), static_cast<std::streamsize>(head.size()));
    // Xorshift never leaves a state of 0, so the lowest bit is forced on. Seeds 6 and 7 therefore
    // give the same model.
    std::uint32_t state = seed | 1;
    auto next = [&state] {  // xorshift32: a value in [-0.1, 0.1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The upper 24 bits fit a float exactly; divided by 2^24 they lie in [0, 1), and
        // 0x80000000 comes out as 0.
        return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.2f;
    };
    std::vector<char> data;
    for (const Tensor& t : layout) {
        put(file, static_cast<std::int32_t>(t.ne.size()));
        put(file, static_cast<std::int32_t>(t.name.size()));
        put(file, t.type);
        std::size_t count = 1;
        for (std::int32_t n : t.ne) {
            put(file, n);
            count *= static_cast<std::size_t>(n);
        }
        file.write(t.name.data(), static_cast<std::streamsize>(t.name.size()));
        // With a state of 4, mlp.0.weight is {4, 16}: 64 values in 128 bytes.
        data.resize(count * (t.type == kF16 ? 2 : 4));
        for (std::size_t i = 0; i < count; ++i) {
            if (t.type == kF16) {
                const std::uint16_t v = half(next());
                std::memcpy(data.data() + 2 * i, &v, 2);
            } else {
                const float v = next();
                std::memcpy(data.data() + 4 * i, &v, 4);
            }
        }
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // Closing flushes what is still buffered, so the check after it also sees a failed last write,
    // as well as a file that never opened.
    file.close();
    if (!file) throw std::runtime_error("the test model could not be written to " + out.string());
    return {out, head.size(), layout.front().name, layout.back().name};
}

}  // namespace cw::test
