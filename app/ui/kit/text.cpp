#include "app/ui/kit/text.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/records.h"
#include "core/utf8.h"

namespace cw::app::ui::text {
namespace {

bool bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

constexpr std::string_view kEllipsis = "…";

// While alive, the current window draws `text` in its font's bake at the current size when there
// is one, at the same size.
class AtSize {
public:
    explicit AtSize(std::string_view text) {
        ImFont* font = ImGui::GetFont();
        ImFont* baked = fonts::sized(font, ImGui::GetFontSize(), text);
        if (baked == font) return;
        before_ = ImGui::GetCurrentWindow()->FontWindowScale;
        ImGui::PushFont(baked);
        ImGui::SetWindowFontScale(before_ * font->FontSize / baked->FontSize);
        pushed_ = true;
    }
    ~AtSize() {
        if (!pushed_) return;
        ImGui::SetWindowFontScale(before_);
        ImGui::PopFont();
    }
    AtSize(const AtSize&) = delete;
    AtSize& operator=(const AtSize&) = delete;

private:
    float before_ = 1;
    bool pushed_ = false;
};

}  // namespace

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto cp = utf8::step(text, pos);
        if (!cp) {
            utf8::append(out, 0xFFFD);
            continue;
        }
        char32_t c = *cp;
        if (c == '\n' || c == '\t') out.push_back(char(c));
        else if (c < 0x20) utf8::append(out, 0x2400 + c);
        else if (c == 0x7F) utf8::append(out, 0x2421);
        else if ((c >= 0x80 && c <= 0x9F) || bidi_control(c)) out += fmt::format("<U+{:04X}>", unsigned(c));
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

ImVec2 measure(ImFont* font, float size, std::string_view text) {
    if (!font) font = ImGui::GetFont();
    font = fonts::sized(font, size, text);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

std::vector<std::string> wrap(ImFont* font, float size, std::string_view text, float width, std::size_t max_rows) {
    if (!font) font = ImGui::GetFont();
    ImFont* const given = font;
    font = fonts::sized(font, size, text);
    width = std::max(width, 1.0f);
    std::vector<std::string> rows;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto full = [&] { return max_rows != 0 && rows.size() == max_rows; };
    bool more = false;
    while (p < end && !more) {
        const char* line_end = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        if (!line_end) line_end = end;
        const char* q = p;
        do {
            if (full()) {
                more = true;
                break;
            }
            const char* cut = q == line_end ? q : font->CalcWordWrapPositionA(size / font->FontSize, q, line_end, width);
            if (cut == q && q < line_end) cut = q + utf8::char_len_at(std::string_view(q, size_t(line_end - q)), 0);
            rows.emplace_back(q, cut);
            q = cut;
            while (q < line_end && *q == ' ') ++q;
        } while (q < line_end);
        p = line_end + 1;
    }
    if (more && !rows.empty()) {
        // More text than rows: the last row ends in "…", cut until it fits.
        std::string& last = rows.back();
        while (!last.empty() && measure(given, size, last + std::string(kEllipsis)).x > width) {
            std::size_t cut = last.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
            last.resize(cut);
        }
        while (!last.empty() && last.back() == ' ') last.pop_back();
        last += kEllipsis;
    }
    return rows;
}

void draw(ImDrawList* painter, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
    if (text.empty()) return;
    if (!font) font = ImGui::GetFont();
    fonts::note_text(text);
    ImFont* const given = font;
    font = fonts::sized(font, size, text);
    painter->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
    ImVec2 sz = measure(given, size, text);
    records::text(text, {pos, ImVec2(pos.x + sz.x, pos.y + sz.y)}, records::clip_of(painter));
}

void label(std::string_view text) {
    fonts::note_text(text);
    const AtSize at_size(text);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImVec2 sz = ImGui::GetItemRectSize();
    records::text(text, {pos, ImVec2(pos.x + sz.x, pos.y + sz.y)}, records::clip_of(ImGui::GetWindowDrawList()));
}

}  // namespace cw::app::ui::text

namespace cw::app::ui::text {

void wrapped(std::string_view text) {
    fonts::note_text(text);
    const AtSize at_size(text);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImVec2 sz = ImGui::GetItemRectSize();
    records::text(text, {pos, ImVec2(pos.x + sz.x, pos.y + sz.y)}, records::clip_of(ImGui::GetWindowDrawList()));
}

}  // namespace cw::app::ui::text
