// The unfolded file browser's cost per frame, without a renderer: scrolling a folder of 5,000
// rows against one of 50 (only the rows in view are laid out, so the two should cost alike), and
// a page of 15 video rows whose cached pictures are all new (at most four become textures in a
// frame) against the same page with every texture ready. Read as ratios.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/files_view/files_view.h"
#include "app/ui/kit/kit.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"

namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;
using namespace cw::app::ui;

namespace {

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1093, 900);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme::apply(ctx, ThemeKind::Pearl);
        // Textures as numbers: the decoding is measured, not the GL upload.
        texture::set_maker([n = std::uintptr_t(0)](int, int, std::span<const std::uint8_t>) mutable {
            return reinterpret_cast<ImTextureID>(++n);
        });
        texture::set_releaser([](ImTextureID) {});
    }
    ~Context() {
        kit::clear_focus();
        texture::set_maker(nullptr);
        texture::set_releaser(nullptr);
        ImGui::DestroyContext(ctx);
    }
};

fv::FilesView browser(std::size_t count, const fs::path& folder) {
    fv::FilesView v(fv::start_thread, nullptr);
    v.gallery_allowed = false;
    v.folder = folder;
    std::vector<cw::files::Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        cw::files::Entry e;
        e.name = "take " + std::to_string(i) + (i % 3 ? ".mp4" : ".wav");
        e.path = folder / e.name;
        e.size = 1000 * i;
        e.modified = std::chrono::system_clock::now();
        e.kind = i % 3 ? cw::media::MediaKind::Video : cw::media::MediaKind::Audio;
        entries.push_back(std::move(e));
    }
    v.rows = fv::rows_of(std::move(entries));
    v.sort_rows();
    return v;
}

// One frame of the panel over the window, the pointer over the rows turning the wheel.
void frame(fv::FilesView& v, KeyLog& keys, float wheel) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2(500, 400);
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    kit::begin_frame(&keys);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    fv::show_foldable(ImVec2(18, 18), ImVec2(1075, 882), v, false, fv::Context{});
    ImGui::End();
    kit::end_frame();
    keys.clear();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
}

void scrolling(benchmark::State& state, std::size_t rows) {
    Context c;
    fv::FilesView v = browser(rows, "/nowhere");
    KeyLog keys;
    int n = 0;
    for (auto _ : state) frame(v, keys, (n++ / 200) % 2 ? 1.0f : -1.0f);  // down, then up again
}

void BM_ScrollingFiveThousandRows(benchmark::State& state) { scrolling(state, 5000); }
BENCHMARK(BM_ScrollingFiveThousandRows)->Unit(benchmark::kMicrosecond);

void BM_ScrollingFiftyRows(benchmark::State& state) { scrolling(state, 50); }
BENCHMARK(BM_ScrollingFiftyRows)->Unit(benchmark::kMicrosecond);

// A page of 15 video rows, each with a cached 128 by 72 picture.
struct Pictures {
    fs::path dir;
    fs::path picture;
    Pictures() {
        std::string tmpl = (fs::temp_directory_path() / "cw-panel-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        picture = dir / "thumb.png";
        std::vector<std::uint8_t> rgba(128 * 72 * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 7 + i / 512);
        stbi_write_png(picture.c_str(), 128, 72, 4, rgba.data(), 128 * 4);
    }
    ~Pictures() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void thumbnails(benchmark::State& state, bool fresh) {
    Context c;
    Pictures pics;
    fv::FilesView v = browser(15, pics.dir);
    for (auto& r : v.rows) r.kind = fv::kVideo;
    auto renew = [&] {
        for (const auto& r : v.rows) {
            fv::Thumb t;
            t.picture = pics.picture;
            v.thumbs.insert_or_assign(fv::key_of(r.path), std::move(t));
        }
    };
    KeyLog keys;
    renew();
    for (int i = 0; i < 8; ++i) frame(v, keys, 0);  // every texture ready
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            renew();
            state.ResumeTiming();
        }
        frame(v, keys, 0);
    }
}

void BM_PageOfFifteenNewThumbnails(benchmark::State& state) { thumbnails(state, true); }
BENCHMARK(BM_PageOfFifteenNewThumbnails)->Unit(benchmark::kMicrosecond);

void BM_PageOfFifteenReadyThumbnails(benchmark::State& state) { thumbnails(state, false); }
BENCHMARK(BM_PageOfFifteenReadyThumbnails)->Unit(benchmark::kMicrosecond);

}  // namespace
