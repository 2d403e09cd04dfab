// One transcription through the embedded engine, as the program makes it, in a process of its
// own, so that the benchmark can measure its time and peak memory the way it measures the
// library's own command-line tool. Arguments: ffmpeg, model, media, language code.
#include <cstdio>

#include "core/whisper/embedded.h"

int main(int argc, char** argv) {
    using namespace cw::whisper;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FFMPEG MODEL MEDIA LANGUAGE\n", argv[0]);
        return 2;
    }
    static const models::Model row{"bench", "ggml-bench.bin", "", "", 0};
    const embedded::EmbeddedEngine engine(argv[1]);
    if (!engine.is_available()) {
        std::fprintf(stderr, "the embedded engine is not available in this build\n");
        return 1;
    }
    const engine::Request request{{models::ModelState::Kind::Installed, &row, argv[2]}, argv[3],
                                  engine::Language::parse(argv[4]).value_or(engine::Language{}), std::nullopt};
    auto published = engine.transcribe(request, {}, {});
    if (!published) {
        std::fprintf(stderr, "%s\n", published.error().message().c_str());
        return 1;
    }
    std::printf("%s\n", published->c_str());
    return 0;
}
