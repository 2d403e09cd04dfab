// The chat card's frame with a long history while an answer streams, against the same card
// with a short one: the layouts are kept per message and only rows in view are drawn, so the
// ratio of the two stays near one however long the history grows. And the conversation
// search per keystroke over that history.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <string>

#include "tests/app/ui/chat_view/rig.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/theme.h"

namespace {

using cw::app::ui::ChatView;
using cw::app::ui::message::Message;
using cw::app::ui::message::Role;
namespace rig = cw::test::chat;

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        cw::app::ui::theme::apply(ctx, cw::app::ui::ThemeKind::Pearl);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

// About 2 KB of prose with a fenced block, as long answers are.
std::string answer(int i) {
    std::string s = "Answer " + std::to_string(i) + ": ";
    while (s.size() < 1900) s += "the cut keeps the interview and drops the long pause at the start, ";
    s += "\n```json\n{\"action\": \"ffmpeg\", \"args\": \"-i in.mp4 out.mp4\"}\n```\n";
    return s;
}

void frame(ChatView& view, std::string& composer) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    cw::app::ui::kit::begin_frame(nullptr);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(480, 800));
    ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
    view.card(composer);
    ImGui::End();
    cw::app::ui::kit::end_frame();
    ImGui::EndFrame();
}

void streaming_frames(benchmark::State& state, int history) {
    Context c;
    ChatView view(std::nullopt, std::nullopt);
    for (int i = 0; i < history; ++i)
        view.messages.push_back(Message::make(i % 2 ? Role::Assistant : Role::User, answer(i)));
    auto t = rig::start_turn(view, "and now?");
    std::string composer;
    for (int i = 0; i < 3; ++i) frame(view, composer);  // every layout made once
    for (auto _ : state) {
        t.reporter->delta(" more words of the answer");
        view.poll([] {});
        frame(view, composer);
    }
}

void BM_Frame2000MessagesStreaming(benchmark::State& state) { streaming_frames(state, 2000); }
void BM_Frame20MessagesStreaming(benchmark::State& state) { streaming_frames(state, 20); }
BENCHMARK(BM_Frame2000MessagesStreaming)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame20MessagesStreaming)->Unit(benchmark::kMicrosecond);

void BM_SearchKeystroke2000Messages(benchmark::State& state) {
    ChatView view(std::nullopt, std::nullopt);
    for (int i = 0; i < 2000; ++i) view.messages.push_back(Message::make(Role::Assistant, answer(i)));
    const std::string queries[] = {"i", "in", "int", "inte", "inter", "interv", "intervi", "intervie", "interview"};
    view.search = cw::app::ui::chat_view::SearchBar{.query = "warm"};
    (void)view.search_matches();  // every message lowered once
    std::size_t k = 0;
    for (auto _ : state) {
        view.search->query = queries[k++ % std::size(queries)];
        benchmark::DoNotOptimize(view.search_matches().size());
    }
}
BENCHMARK(BM_SearchKeystroke2000Messages)->Unit(benchmark::kMicrosecond);

}  // namespace
