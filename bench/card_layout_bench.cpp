// A chat's frame with its action cards against the same chat without them: 220 messages in a
// scrolling list, the last 200 each followed by a card polled and drawn as the chat's list does it
// (a batch of 2,000 files among them, a failed card with 500 long lines of FFmpeg's details
// open, one running), without a renderer. The "ratio" counter is the frame with cards over the
// frame without; what is out of sight should cost next to nothing.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"

using namespace cw;
using namespace cw::app::ui;
namespace fs = std::filesystem;
namespace ph = action_card::phase;

namespace {

const fs::path kVideo = "/videos/clip.mp4";
constexpr std::size_t kBatch = 60;  // the card of the 2,000-file batch

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme::apply(ctx, ThemeKind::Graphite);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

ActionCard base(std::size_t i) {
    chat::executor::FfmpegRequest r{{"-ss 2 -t 5 -c:v libx264 -crf 20 -c:a copy", "cut " + std::to_string(i) + ".mp4",
                                     std::nullopt, std::nullopt, "Cut number " + std::to_string(i)},
                                    "/videos/cut " + std::to_string(i) + ".mp4", std::nullopt};
    ActionCard c = ActionCard::shown(r, kVideo);
    c.work = action_card::work::Ffmpeg{};
    c.ffmpeg = "/usr/bin/ffmpeg";
    c.launch = [](std::string, std::function<void()>) -> Result<void, IoError> { return {}; };
    return c;
}

std::vector<std::unique_ptr<ActionCard>> make_cards(std::size_t long_line) {
    std::vector<std::unique_ptr<ActionCard>> cards;
    for (std::size_t i = 0; i < 200; ++i) {
        auto c = std::make_unique<ActionCard>(base(i));
        if (i == kBatch) {
            auto b = std::make_shared<chat::batch::Batch>();
            for (std::size_t k = 0; k < 2000; ++k) {
                chat::batch::Row row;
                row.name = "take " + std::to_string(k) + ".mp4";
                row.input = "/videos/" + row.name;
                row.output = "/videos/take " + std::to_string(k) + " small.mp4";
                row.decision.kind = chat::policy::Decision::Kind::Run;
                b->rows.push_back(std::move(row));
                c->rows.push_back({action_card::RowState::Kind::Ready, {}});
            }
            c->phase = ph::Batch{std::move(b)};
        } else if (i == 197) {
            c->phase = ph::Failed{"ffmpeg failed"};
            for (std::size_t k = 0; k < 500; ++k)
                c->error_lines.push_back("[libx264 @ 0x55] line " + std::to_string(k) + ": " + std::string(long_line, 'e'));
            c->drawing.details_open = true;
        } else if (i == 199) {
            c->phase = ph::Running{0.42, std::nullopt, action_card::Stage::None, nullptr};
        } else {
            c->phase = ph::Done{"cut " + std::to_string(i) + ".mp4"};
            c->result = "/videos/cut " + std::to_string(i) + ".mp4";
            c->result_exists = true;
            c->result_checked_at = std::chrono::steady_clock::now() + std::chrono::hours(1);
        }
        cards.push_back(std::move(c));
    }
    return cards;
}

// The first messages of the chat have no card: 200 cards follow the last 200 messages.
constexpr std::size_t kPlain = 20;

const std::vector<std::string>& messages() {
    static const std::vector<std::string> m = [] {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < kPlain + 200; ++i)
                v.push_back("Message " + std::to_string(i) +
                        ": here is the command that cuts the part you asked for, keeping the sound as it is and "
                        "encoding the picture again so that the cut falls exactly where you wanted it.");
        return v;
    }();
    return m;
}

float batch_at = 0;  // where the batch card lies in the list's content, as the last frame drew it

// One frame of the chat's list, scrolled to `scroll` (a negative one: to the bottom).
void frame(std::vector<std::unique_ptr<ActionCard>>* cards, float scroll) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    kit::begin_frame(nullptr);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
    // A list of each kind, each with its own scroll.
    ImGui::BeginChild(cards ? "with cards" : "without cards", ImVec2(560, 760));
    ImGuiWindow* list = ImGui::GetCurrentWindow();
    const records::Rect visible{list->ClipRect.Min, list->ClipRect.Max};
    const std::optional<fs::path> loaded = kVideo;
    const auto now = std::chrono::steady_clock::now();  // one look at the clock for the frame
    for (std::size_t i = 0; i < messages().size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        text::wrapped(messages()[i]);
        ImGui::PopID();
        if (cards && i >= kPlain) {
            ActionCard& c = *(*cards)[i - kPlain];
            if (i - kPlain == kBatch) batch_at = list->DC.CursorPos.y - list->Pos.y + list->Scroll.y;
            benchmark::DoNotOptimize(c.poll(loaded, now));
            benchmark::DoNotOptimize(c.show_at(theme::current_palette(), loaded, std::nullopt, visible, now));
        }
    }
    if (scroll >= 0) ImGui::SetScrollY(scroll);
    else ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::End();
    kit::end_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
}

enum class Where { Bottom, Batch, Top };

// The frames with and without cards, one after the other, each timed on its own.
void compare(benchmark::State& state, std::size_t long_line, Where where) {
    Context c;
    auto cards = make_cards(long_line);
    float scroll = -1;
    // Two frames place everything; the batch's place is then known.
    frame(&cards, -1);
    frame(&cards, -1);
    if (where == Where::Batch) scroll = batch_at + 200;  // a few hundred of its lines in sight
    if (where == Where::Top) scroll = 0;                  // the first messages, every card out of sight
    frame(&cards, scroll);
    frame(&cards, scroll);
    frame(nullptr, scroll);
    frame(nullptr, scroll);
    using clock = std::chrono::steady_clock;
    clock::duration with{}, without{};
    for (auto _ : state) {
        auto t0 = clock::now();
        frame(&cards, scroll);
        auto t1 = clock::now();
        frame(nullptr, scroll);
        auto t2 = clock::now();
        with += t1 - t0;
        without += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["with_us"] = std::chrono::duration<double, std::micro>(with).count() / n;
    state.counters["without_us"] = std::chrono::duration<double, std::micro>(without).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(with).count() / std::chrono::duration<double>(without).count();
}

// The running card, the failed one with its details and a done one in sight.
void BM_ChatWithCardsAtTheBottom(benchmark::State& state) { compare(state, 2048, Where::Bottom); }
BENCHMARK(BM_ChatWithCardsAtTheBottom)->Unit(benchmark::kMicrosecond);

void BM_ChatWithCardsAtTheBottomLongestLines(benchmark::State& state) { compare(state, 16 * 1024, Where::Bottom); }
BENCHMARK(BM_ChatWithCardsAtTheBottomLongestLines)->Unit(benchmark::kMicrosecond);

// The batch's lines fill the list.
void BM_ChatWithCardsAtTheBatch(benchmark::State& state) { compare(state, 2048, Where::Batch); }
BENCHMARK(BM_ChatWithCardsAtTheBatch)->Unit(benchmark::kMicrosecond);

// No card in sight: what 200 cards cost the frame by themselves.
void BM_ChatWithCardsOutOfSight(benchmark::State& state) { compare(state, 2048, Where::Top); }
BENCHMARK(BM_ChatWithCardsOutOfSight)->Unit(benchmark::kMicrosecond);

}  // namespace
