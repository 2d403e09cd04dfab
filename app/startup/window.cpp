#include "app/startup/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <variant>

#include <imgui.h>

#include "app/application/app.h"
#include "app/startup/gpu.h"
#include "app/startup/icon.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/window_hooks.h"
#include "app/ui/player_view/video_surface.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
constexpr const char* kTarget = "Clipwright";

// What the creation step needs and what it leaves for after the loop.
struct Creation {
    Startup startup;
    bool exit_after_first_frame = false;
    std::optional<script::Script> script;
    std::optional<std::filesystem::path> open;
    std::optional<head_start::HeadStart> head;
    std::optional<ui::ThemeKind> theme;
    std::optional<Receiver<instance::Message>> messages;
    std::shared_ptr<instance::WindowCell> window_cell;
    std::chrono::steady_clock::time_point started;
    std::unique_ptr<App> app;
};

void create(Creation& c, shell::CreationContext& ctx) {
    // The fonts: the five embedded faces merged into their families.
    ui::fonts::install(ImGui::GetIO());
    // The GPU video surface, once per process, in this window's GL context.
    ui::video_surface::install(ui::video_surface::SURFACE);
    // The GPU's variables for a power preference or a back-end belong to another GPU
    // interface: OpenGL has neither choice, so they are not read.
    auto gpu = gpu::describe(ctx.gl_renderer, ctx.accelerated);
    log::info(kTarget, "window: GPU {}", gpu ? *gpu : std::string("not probed"));
    if (c.window_cell) c.window_cell->set([w = ctx.waker] { w.repaint(); });
    // The kit's animations ask the window for their next frames.
    ui::window_hooks::repaint_through(ctx.waker);
    c.app = App::create(std::move(c.startup), c.exit_after_first_frame, std::move(c.script), c.started, ctx.waker);
    c.app->main->chat.set_display_gpu(std::move(gpu));
    if (c.head) c.app->take_head_start(std::move(*c.head), ctx.waker);
    else c.app->start_file = std::move(c.open);
    if (c.theme) c.app->theme_override = c.theme;
    if (c.messages) c.app->instance_messages = std::move(c.messages);
}

}  // namespace

std::string terminal_line(std::string_view text) {
    std::string out;
    for (char c : ui::text::shown(text)) {
        if (c == '\n') out += "\u240A";  // the control picture of the line feed
        else if (c == '\t') out += ' ';
        else out += c;
    }
    return out;
}

shell::Options viewport() {
    shell::Options o;
    o.title = std::string(i18n::text_at(i18n::CURRENT.load(), "App.Title"));
    o.app_id = kAppId;
    o.inner = {kDefaultWidth, kDefaultHeight};
    o.minimum = {kMinWidth, kMinHeight};
    const icon::Pixels& px = icon::window_icon();
    if (px.w > 0) o.icon = shell::Icon{px.w, px.h, px.rgba};
    // For measurements that compare with the frames drawn whole, as before they were kept.
    if (const char* v = std::getenv("CLIPWRIGHT_WHOLE_FRAMES"); v && std::string_view(v) == "1") o.partial_frames = false;
    return o;
}

void apply_saved_geometry(shell::Options& o, const settings::Settings& s) {
    if (s.window_size) {
        // Each side raised to its minimum; kept within what a window system takes.
        auto side = [](std::uint32_t v, int min) {
            return static_cast<int>(std::clamp<std::uint32_t>(v, static_cast<std::uint32_t>(min), 16384u));
        };
        o.inner = {side(s.window_size->first, kMinWidth), side(s.window_size->second, kMinHeight)};
    }
    if (s.window_position) o.position = shell::Point{s.window_position->first, s.window_position->second};
}

int window(bool exit_after_first_frame, std::optional<script::Script> script, std::optional<std::filesystem::path> open,
           std::optional<ui::ThemeKind> theme, std::optional<instance::FirstCopy> first_copy,
           std::chrono::steady_clock::time_point started) {
    std::shared_ptr<script::Outcome> outcome = script ? script->outcome : nullptr;
    const bool normal = !exit_after_first_frame && !script;

    // Before any thread of the window's starts: naming the program writes the environment.
    shell::name_the_program(kAppId);
    Creation c;
    c.startup = find_startup();
    // The fonts' start atlas, which needs no window, is built while the window is being made.
    ui::fonts::prepare();
    shell::Options options = viewport();
    if (normal) apply_saved_geometry(options, c.startup.settings);
    // The file's tools, check, probe and first pictures while the window is being made.
    if (open && video_or_audio(*open)) {
        std::optional<player::markers::MarkersStore> markers;
        if (auto data = paths::data_dir()) markers = player::markers::MarkersStore::in_data_folder(*data);
        c.head = head_start::start(*open, ffmpeg::locate::Candidates::from_system(c.startup.settings.ffmpeg_folder),
                                   std::move(markers), ImVec2(float(options.inner.w), float(options.inner.h)));
    }
    c.exit_after_first_frame = exit_after_first_frame;
    c.script = std::move(script);
    c.open = std::move(open);
    c.theme = theme;
    c.started = started;
    if (first_copy) {
        c.messages = std::move(first_copy->messages);
        c.window_cell = first_copy->window_cell;
    }

    shell::Hooks hooks;
    ui::window_hooks::attach(hooks);
    hooks.create = [&c](shell::CreationContext& ctx) { create(c, ctx); };
    hooks.frame = [&c](shell::Frame& f) {
        if (!c.app) return;
        // The kit's records and focus order are per frame: the scripted runner reads what this
        // frame's pass painted.
        ui::kit::begin_frame(&f.keys);
        c.app->logic(f);
        c.app->ui(f);
        ui::kit::end_frame();
    };
    hooks.exit = [&c] {
        if (!c.app) return;
        c.app->on_exit();
        c.app.reset();
    };
    auto ran = shell::run(options, std::move(hooks));
    c.app.reset();  // when the shell ended without its exit hook

    // The listener stops before the lock is released.
    if (first_copy) {
        first_copy->stop_hearing();
        first_copy.reset();
    }
    if (!ran) {
        log::error(kTarget, "the window could not run ({})", ran.error());
        std::fprintf(stderr, "Clipwright: the window could not open (%s)\n", ran.error().c_str());
        return 1;
    }
    if (outcome) {
        auto result = outcome->result();
        if (std::holds_alternative<script::Passed>(result)) return 0;
        std::string text = terminal_line(std::holds_alternative<script::Failed>(result)
                                             ? std::get<script::Failed>(result).text
                                             : std::string("the window closed before the script ran every step"));
        log::error(kTarget, "scripted step failed ({})", text);
        std::fprintf(stderr, "Clipwright: %s\n", text.c_str());
        return 3;
    }
    return 0;
}

}  // namespace cw::app
