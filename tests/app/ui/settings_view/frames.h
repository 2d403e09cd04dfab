// The settings window drawn frame by frame on a Dear ImGui context without a window (1093 by
// 614 points, a fake clock), with the pointer, typed text and keys given per frame, and the
// painted texts and rectangles read back from the kit's records.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"

namespace cw::test {

struct SettingsFrames {
    ImGuiContext* ctx = ImGui::CreateContext();
    double clock = 1.0;
    app::ui::KeyLog keys;
    // How often a worker woke the window; shared with the workers, which may outlive a frame.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    app::ui::settings_view::Repaint wake = [w = wakes] { w->fetch_add(1); };
    app::ui::SettingsView view;
    std::optional<app::ui::settings_view::Action> last;
    ImVec2 mouse{-1, -1};
    float wheel = 0;  // for the next frame only
    std::string lang = "en";
    int theme = 0;  // as the owner gives it: 0 auto, 1 light, 2 dark

    explicit SettingsFrames(ImVec2 size = ImVec2(1093, 614)) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = size;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        app::ui::kit::set_hooks({[this] { return clock; }, {}});
        app::ui::theme::apply(ctx, app::ui::ThemeKind::Pearl);
    }
    ~SettingsFrames() {
        app::ui::kit::set_hooks({});
        app::ui::kit::clear_focus();
        app::ui::text_input::forget_all();
        ImGui::DestroyContext(ctx);
    }
    SettingsFrames(const SettingsFrames&) = delete;
    SettingsFrames& operator=(const SettingsFrames&) = delete;

    // One frame of the open window; its action is kept in `last`.
    void frame(bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        clock += 1.0 / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseWheel = std::exchange(wheel, 0.0f);
        ImGui::NewFrame();
        app::ui::kit::begin_frame(&keys);
        last = view.open ? view.show(wake, lang, theme) : std::nullopt;
        app::ui::kit::end_frame();
        ImGui::EndFrame();
        keys.clear();
    }
    // A press and release at `at`, then one frame without the pointer there.
    void click(ImVec2 at) {
        mouse = at;
        frame(false);
        frame(true);
        frame(false);
        std::optional<app::ui::settings_view::Action> kept = std::move(last);
        mouse = ImVec2(-1, -1);
        frame(false);
        if (!last) last = std::move(kept);
    }
    void type(const char* s) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
        keys.record(e);
        frame();
    }
    void press(std::int32_t keycode) { press_all({keycode}); }
    // Several keys pressed within one frame.
    void press_all(std::initializer_list<std::int32_t> keycodes) {
        for (std::int32_t k : keycodes) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = k;
            keys.record(e);
        }
        frame();
    }
    // The centre of the last painted text that says `s`.
    std::optional<ImVec2> text_at(std::string_view s) const {
        const auto& all = app::ui::records::texts();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->text == s) return it->centre;
        return std::nullopt;
    }
    bool painted(std::string_view s) const { return text_at(s).has_value(); }
    // Whether any painted text holds `s`.
    bool painted_part(std::string_view s) const {
        for (const auto& t : app::ui::records::texts())
            if (t.text.find(s) != std::string::npos) return true;
        return false;
    }
    // The first painted text that says `s` (a choice box's face before the rest of its row).
    std::optional<ImVec2> first_text_at(std::string_view s) const {
        for (const auto& t : app::ui::records::texts())
            if (t.text == s) return ImVec2(std::min(t.centre.x, t.clip.min.x + 40), t.centre.y);
        return std::nullopt;
    }
    // A point on a row of an open list that says `s` where it can be clicked (inside the list;
    // a text wider than the list is clicked near its start).
    std::optional<ImVec2> list_text_at(std::string_view s) const {
        for (const auto& t : app::ui::records::texts()) {
            if (t.layer != app::ui::records::Layer::Foreground || t.text != s) continue;
            const ImVec2 at(std::min(t.centre.x, t.clip.min.x + 40), t.centre.y);
            if (t.clip.contains(at)) return at;
        }
        return std::nullopt;
    }
    // Opens the choice box whose face says `face` and picks `choice`, scrolling the list to it.
    void pick(std::string_view face, std::string_view choice) {
        auto at = first_text_at(face);
        ASSERT_TRUE(at) << "\"" << face << "\" is not painted";
        click(*at);
        for (int i = 0; i < 60 && !list_text_at(choice); ++i) {
            std::optional<ImVec2> over;
            for (const auto& t : app::ui::records::texts())
                if (t.layer == app::ui::records::Layer::Foreground && t.clip.contains(t.centre)) over = t.centre;
            ASSERT_TRUE(over) << "no list is open";
            mouse = *over;
            wheel = i < 20 ? -1.0f : 1.0f;  // down to the end, then back up
            frame();
        }
        auto row = list_text_at(choice);
        ASSERT_TRUE(row) << "\"" << choice << "\" is not in the list";
        click(*row);
    }
    // Clicks the text `s` where it was painted in the last frame.
    void click_text(std::string_view s) {
        auto at = text_at(s);
        ASSERT_TRUE(at) << "\"" << s << "\" is not painted";
        click(*at);
    }
    // Frames until `done` holds; false after a minute without it.
    bool until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The point inside the field of the provider card's row `row` (0: the provider row).
    ImVec2 row_point(int row) const {
        const auto l = app::ui::settings_view::layout(ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y, 384);
        using namespace app::ui::settings_view;
        return ImVec2(l.left + kCardInset + kLabelWidth + kRowGap + 40,
                      l.body_top + kCardInset + float(row) * (34 + kRowGap) + 17);
    }
    // The point inside the key row's field (the row under the provider row).
    ImVec2 key_field_point() const { return row_point(1); }
};

}  // namespace cw::test
