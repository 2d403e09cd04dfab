/*
 * Plays back a script in place of speech recognition: the loader makes a model, the model makes
 * decoding states, and a state hands out the scripted segments once run has succeeded. Models and
 * states refer to the loader's own script, so the loader must outlive them and later changes to
 * its script show through; the record is shared by pointer and may outlive the loader.
 */
#include "support/speech_model.h"

namespace cw::test {

namespace {

using whisper::embedded::DecodingState;
using whisper::embedded::Params;
using whisper::embedded::SpeechModel;

class TestState final : public DecodingState {
public:
    TestState(const SpeechScript& script, std::shared_ptr<SpeechRecord> record)
        : script_(script), record_(std::move(record)) {}

    Result<void, std::string> run(std::span<const float> samples, const Params& params) override {
        {
            std::lock_guard lk(record_->mu);
            record_->samples = samples.size();
            record_->threads = params.threads;
            record_->language = params.language;
        }
        // Called with the lock released, so the hook may read the record under mu itself.
        if (script_.during_run) script_.during_run(params);
        if (script_.run_error) return err(*script_.run_error);
        ran_ = true;
        return {};
    }
    int segments() const override { return ran_ ? static_cast<int>(script_.segments.size()) : 0; }
    Result<std::string, std::string> text(int i) const override {
        const auto& t = script_.segments.at(static_cast<std::size_t>(i)).text;
        if (!t) return err(std::string("no text in segment ") + std::to_string(i));
        return *t;
    }
    std::int64_t start(int i) const override { return script_.segments.at(static_cast<std::size_t>(i)).start; }
    std::int64_t end(int i) const override { return script_.segments.at(static_cast<std::size_t>(i)).end; }

private:
    const SpeechScript& script_;
    std::shared_ptr<SpeechRecord> record_;
    bool ran_ = false;
};

class TestModel final : public SpeechModel {
public:
    TestModel(const SpeechScript& script, std::shared_ptr<SpeechRecord> record)
        : script_(script), record_(std::move(record)) {
        ++record_->alive;
    }
    ~TestModel() override { --record_->alive; }

    Result<std::unique_ptr<DecodingState>, std::string> start() const override {
        if (script_.start_error) return err(*script_.start_error);
        return std::unique_ptr<DecodingState>(std::make_unique<TestState>(script_, record_));
    }

private:
    const SpeechScript& script_;
    std::shared_ptr<SpeechRecord> record_;
};

}  // namespace

Result<std::shared_ptr<SpeechModel>, std::string> TestSpeechLoader::load(const std::filesystem::path& path) const {
    // Counted before the outcome is known, so failed loads count too, while alive rises only for a
    // model really made.
    ++record->loads;
    {
        std::lock_guard lk(record->mu);
        record->loaded.push_back(path);
    }
    // The path is already recorded here, so a hook that blocks lets a test watch a load in
    // progress.
    if (during_load) during_load();
    if (path.filename() == "broken.bin") return err(std::string("not a model file"));
    return std::shared_ptr<SpeechModel>(std::make_shared<TestModel>(script, record));
}

}  // namespace cw::test
