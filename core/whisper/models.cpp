#include "core/whisper/models.h"

#include <array>

#include "core/utf8.h"

namespace cw::whisper::models {
namespace {

constexpr std::array<Model, 5> kTable{{
    {"tiny", "ggml-tiny.bin", 77'691'713},
    {"base", "ggml-base.bin", 147'951'465},
    {"small", "ggml-small.bin", 487'601'967},
    {"medium", "ggml-medium.bin", 1'533'763'059},
    {"large-v3", "ggml-large-v3.bin", 3'095'033'483},
}};

}  // namespace

std::span<const Model> table() { return kTable; }

Result<const Model*, std::string> find(std::string_view name) {
    std::string_view t = utf8::trim(name);
    for (const Model& m : kTable)
        if (utf8::iequals_ascii(t, m.name) || utf8::iequals_ascii(t, m.file)) return &m;
    return err(std::string(name));
}

}  // namespace cw::whisper::models
