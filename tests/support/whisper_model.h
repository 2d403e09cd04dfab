// A whisper.cpp model for the tests against the real library: the header, sound filters and
// vocabulary of the library's own test file for tiny.en (which holds no weights), followed by
// weights in the real tiny layout with random values from a fixed seed. The library loads it
// and runs it like the real tiny model; what it "hears" is nonsense, in well-formed segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace cw::test {

// The library's test file in the whisper.cpp build the tests link; empty when the build has
// none (the engine is then left out and so are these tests).
std::filesystem::path whisper_test_vocabulary();

struct WhisperModelFile {
    std::filesystem::path path;
    std::uint64_t first_weights = 0;  // offset of the first entry of the table of weights
    std::string first_name;           // that entry's name
    std::string last_name;            // the last entry's name
};

// Writes the model to `out` (about 75 MB).
WhisperModelFile write_random_whisper_model(const std::filesystem::path& out, std::uint32_t seed = 7);

}  // namespace cw::test
