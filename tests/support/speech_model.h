// A speech model for tests at the library's seam: it "recognises" the segments it was
// given, and counts its loads and the models alive, so that tests see what the cache does.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/whisper/embedded_recognition.h"

namespace cw::test {

struct ScriptedSegment {
    std::optional<std::string> text;  // none: the library gives no text
    std::int64_t start = 0;           // hundredths of a second
    std::int64_t end = 0;
};

struct SpeechScript {
    SpeechScript(std::vector<ScriptedSegment> said = {}) : segments(std::move(said)) {}

    std::vector<ScriptedSegment> segments;
    std::optional<std::string> start_error;  // the decoding state cannot be made
    std::optional<std::string> run_error;    // recognition fails
    // Called inside every run with its parameters (may report progress, ask to abort...).
    std::function<void(const whisper::embedded::Params&)> during_run;
};

// What the test model saw; shared by the loader and every model it made.
struct SpeechRecord {
    std::atomic<int> loads{0};
    std::atomic<int> alive{0};  // models not yet freed
    std::mutex mu;
    std::vector<std::filesystem::path> loaded;
    std::size_t samples = 0;
    int threads = 0;
    std::optional<std::string> language;
};

class TestSpeechLoader final : public whisper::embedded::ModelLoader {
public:
    explicit TestSpeechLoader(SpeechScript script = {}) : script(std::move(script)) {}

    Result<std::shared_ptr<whisper::embedded::SpeechModel>, std::string> load(
        const std::filesystem::path& path) const override;

    SpeechScript script;
    std::shared_ptr<SpeechRecord> record = std::make_shared<SpeechRecord>();
    // Called inside every load before it ends; a file named "broken.bin" fails to load.
    std::function<void()> during_load;
};

}  // namespace cw::test
