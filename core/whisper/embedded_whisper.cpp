// The speech model of the whisper.cpp library, compiled in when the build found the library.
#include "core/whisper/embedded_recognition.h"

#if defined(CLIPWRIGHT_HAVE_WHISPER)
#include <climits>
#include <cstring>
#include <exception>
#include <whisper.h>
#include <fmt/format.h>

#include "core/utf8.h"
#include "core/whisper/model_file.h"
#endif

namespace cw::whisper::embedded {

#if defined(CLIPWRIGHT_HAVE_WHISPER)
namespace {

// The first error the library logs while this thread loads a model, its reason for refusing it.
thread_local std::string* load_error = nullptr;
constexpr std::size_t kLongestReason = 300;

// Nothing the library logs reaches standard error or the program's log; only a load's first
// error is kept, without the name of the library's function before it.
void discard_log(enum ggml_log_level level, const char* text, void*) {
    if (!load_error || !load_error->empty() || level != GGML_LOG_LEVEL_ERROR || !text) return;
    std::string_view line(text, ::strnlen(text, kLongestReason));
    if (const auto colon = line.find(": "); colon != std::string_view::npos) line.remove_prefix(colon + 2);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    *load_error = utf8::lossy(line);
}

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

std::optional<std::uint64_t> row_bytes(std::int32_t type, std::int64_t elements) {
    if (type < 0 || type >= GGML_TYPE_COUNT) return std::nullopt;
    const auto t = static_cast<ggml_type>(type);
    // Types the library has dropped keep their number with a block size of 0.
    const std::int64_t block = ggml_blck_size(t);
    if (block <= 0 || ggml_type_size(t) == 0 || elements % block != 0) return std::nullopt;
    return static_cast<std::uint64_t>(ggml_row_size(t, elements));
}

// The file's number is its kind of weights plus the quantisation version times
// GGML_QNT_VERSION_FACTOR, as the library reads it. The kinds are those whisper.cpp's own
// converter and quantiser write; the library's ggml_ftype_to_ggml_type aborts on any other,
// so it is not asked.
std::optional<std::int32_t> weights_type(std::int32_t file_type) {
    if (file_type < 0 || file_type / GGML_QNT_VERSION_FACTOR > GGML_QNT_VERSION) return std::nullopt;
    switch (file_type % GGML_QNT_VERSION_FACTOR) {
        case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
        case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
        case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
        case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
        case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
        case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
        case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
        case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
        case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
        case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
        case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
        case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
        default: return std::nullopt;
    }
}

class WhisperLoader final : public ModelLoader {
public:
    Result<std::shared_ptr<SpeechModel>, std::string> load(const fs::path& path) const override {
        if (auto checked = model_file::check(path, row_bytes, weights_type); !checked) return err(std::move(checked).error());
        quiet_library();
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        cp.flash_attn = false;
        cp.gpu_device = 0;
        cp.dtw_token_timestamps = false;
        // Without the context's own decoding state: every transcription makes its own, and
        // the default one would only hold tens of megabytes for as long as the model stays.
        std::string reason;
        load_error = &reason;
        whisper_context* ctx = nullptr;
        try {
            ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cp);
        } catch (const std::exception& e) {
            reason = utf8::lossy(std::string_view(e.what()).substr(0, kLongestReason));
        }
        load_error = nullptr;
        if (!ctx) return err(reason.empty() ? std::string("whisper.cpp could not read the model file") : reason);
        return std::shared_ptr<SpeechModel>(std::make_shared<WhisperModel>(std::make_shared<Context>(ctx)));
    }
};

}  // namespace

bool library_present() { return true; }

const ModelLoader* library_loader() {
    static const WhisperLoader loader;
    return &loader;
}

Recognition library_recognition() {
    static const auto* cache = new std::shared_ptr<Cache>(std::make_shared<Cache>());
    return {*cache, library_loader(), {}};
}

#else

bool library_present() { return false; }

const ModelLoader* library_loader() { return nullptr; }

Recognition library_recognition() { return {}; }

#endif

}  // namespace cw::whisper::embedded
