/*
 * Holds the encoder and bitstream filter allow-lists as constant tables, searched by exact name.
 * Pointers and spans handed out refer to static storage, so callers never free them.
 */
#include "core/ffmpeg/allow/codecs.h"

#include <array>

namespace cw::ffmpeg::allow::codecs {

namespace {

constexpr AllowedEncoder video(std::string_view n, bool hw = false) { return {n, Kind::Video, hw}; }
constexpr AllowedEncoder audio(std::string_view n, bool hw = false) { return {n, Kind::Audio, hw}; }
constexpr AllowedEncoder subtitle(std::string_view n) { return {n, Kind::Subtitle, false}; }

// The size is written out: a row too many fails to compile, but a row too few leaves an
// empty-named entry at the end, so change the number together with the list. The "copy" row has no
// kind, so test kind before reading it.
constexpr std::array<AllowedEncoder, 43> kTable = {{
    video("libx264"), video("libx265"), video("libvpx-vp9"), video("libsvtav1"), video("libaom-av1"),
    video("mpeg4"), video("mjpeg"), video("png"), video("gif"), video("libwebp"), video("prores_ks"),
    video("dnxhd"), video("ffv1"),
    video("h264_nvenc", true), video("hevc_nvenc", true), video("av1_nvenc", true),
    video("h264_qsv", true), video("hevc_qsv", true), video("av1_qsv", true),
    video("h264_amf", true), video("hevc_amf", true), video("av1_amf", true),
    video("h264_videotoolbox", true), video("hevc_videotoolbox", true),
    video("h264_mf", true), video("hevc_mf", true),
    audio("aac"), audio("aac_at", true), audio("libmp3lame"), audio("libopus"), audio("libvorbis"),
    audio("flac"), audio("ac3"), audio("eac3"), audio("alac"), audio("pcm_s16le"), audio("pcm_s24le"),
    subtitle("srt"), subtitle("subrip"), subtitle("ass"), subtitle("webvtt"), subtitle("mov_text"),
    {"copy", std::nullopt, false},
}};

constexpr std::string_view kBitstreamFilters[] = {"h264_mp4toannexb", "hevc_mp4toannexb", "aac_adtstoasc"};

}  // namespace

std::span<const AllowedEncoder> table() { return kTable; }

// Names are compared with case, and a name that is not listed gives null. "libx264" is found,
// while "h264" is not.
const AllowedEncoder* find(std::string_view name) {
    for (const auto& row : kTable)
        if (row.name == name) return &row;
    return nullptr;
}

std::span<const std::string_view> bitstream_filters() { return kBitstreamFilters; }

}  // namespace cw::ffmpeg::allow::codecs
