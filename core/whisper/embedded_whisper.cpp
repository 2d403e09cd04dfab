// The speech model of the whisper.cpp library, compiled in when the build found the library.
#include "core/whisper/embedded_recognition.h"

#if defined(CLIPWRIGHT_HAVE_WHISPER)
#include <climits>
#include <whisper.h>
#include <fmt/format.h>
#endif

namespace cw::whisper::embedded {

#if defined(CLIPWRIGHT_HAVE_WHISPER)
namespace {

void discard_log(enum ggml_log_level, const char*, void*) {}

// Nothing the library logs reaches standard error or the program's log.
void quiet_library() {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        whisper_log_set(discard_log, nullptr);
#if defined(CLIPWRIGHT_WHISPER_GGML_LOG_SET)
        ggml_log_set(discard_log, nullptr);
#endif
    });
}

struct Context {
    whisper_context* ctx = nullptr;
    explicit Context(whisper_context* c) : ctx(c) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { whisper_free(ctx); }
};

class WhisperState final : public DecodingState {
public:
    WhisperState(std::shared_ptr<Context> context, whisper_state* state) : context_(std::move(context)), state_(state) {}
    ~WhisperState() override { whisper_free_state(state_); }

    Result<void, std::string> run(std::span<const float> samples, const Params& params) override {
        if (samples.size() > static_cast<std::size_t>(INT_MAX)) return err(std::string("the sound is too long"));
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.greedy.best_of = 1;
        p.n_threads = params.threads;
        p.no_context = true;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        p.language = params.language ? params.language->c_str() : nullptr;
        // No exception may cross the library: a throwing progress report is dropped, a
        // throwing abort test stops the run.
        if (params.on_progress) {
            p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* data) {
                try {
                    (*static_cast<const std::function<void(int)>*>(data))(percent);
                } catch (...) {
                }
            };
            p.progress_callback_user_data = const_cast<std::function<void(int)>*>(&params.on_progress);
        }
        if (params.should_abort) {
            p.abort_callback = [](void* data) {
                try {
                    return (*static_cast<const std::function<bool()>*>(data))();
                } catch (...) {
                    return true;
                }
            };
            p.abort_callback_user_data = const_cast<std::function<bool()>*>(&params.should_abort);
        }
        const int code = whisper_full_with_state(context_->ctx, state_, p, samples.data(), static_cast<int>(samples.size()));
        if (code != 0) return err(fmt::format("whisper.cpp ended with code {}", code));
        return {};
    }
    int segments() const override { return whisper_full_n_segments_from_state(state_); }
    Result<std::string, std::string> text(int segment) const override {
        const char* t = whisper_full_get_segment_text_from_state(state_, segment);
        if (!t) return err(fmt::format("whisper.cpp gave no text for segment {}", segment));
        return std::string(t);
    }
    std::int64_t start(int segment) const override { return whisper_full_get_segment_t0_from_state(state_, segment); }
    std::int64_t end(int segment) const override { return whisper_full_get_segment_t1_from_state(state_, segment); }

private:
    std::shared_ptr<Context> context_;
    whisper_state* state_;
};

class WhisperModel final : public SpeechModel {
public:
    explicit WhisperModel(std::shared_ptr<Context> c) : context_(std::move(c)) {}
    Result<std::unique_ptr<DecodingState>, std::string> start() const override {
        whisper_state* state = whisper_init_state(context_->ctx);
        if (!state) return err(std::string("whisper.cpp could not make a decoding state"));
        return std::unique_ptr<DecodingState>(std::make_unique<WhisperState>(context_, state));
    }

private:
    std::shared_ptr<Context> context_;
};

class WhisperLoader final : public ModelLoader {
public:
    Result<std::shared_ptr<SpeechModel>, std::string> load(const fs::path& path) const override {
        quiet_library();
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        cp.flash_attn = false;
        cp.gpu_device = 0;
        cp.dtw_token_timestamps = false;
        // Without the context's own decoding state: every transcription makes its own, and
        // the default one would only hold tens of megabytes for as long as the model stays.
        whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cp);
        if (!ctx) return err(std::string("whisper.cpp could not read the model file"));
        return std::shared_ptr<SpeechModel>(std::make_shared<WhisperModel>(std::make_shared<Context>(ctx)));
    }
};

}  // namespace

bool library_present() { return true; }

Recognition library_recognition() {
    static const WhisperLoader loader;
    static const auto* cache = new std::shared_ptr<Cache>(std::make_shared<Cache>());
    return {*cache, &loader};
}

#else

bool library_present() { return false; }

Recognition library_recognition() { return {}; }

#endif

}  // namespace cw::whisper::embedded
