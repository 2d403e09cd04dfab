#include "app/ui/kit/text.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/records.h"
#include "core/utf8.h"

namespace cw::app::ui::text {
namespace {

// Characters that draw as nothing or as a plain space while they are something else: the
// bidi embeddings, overrides, isolates and marks, the zero-width and other format characters,
// fillers, and the spaces that are not U+0020 (the no-break space among them). A name holding
// one would read as another name. The variation selectors after an emoji are left to the
// fonts, which draw U+FE0F as nothing.
bool marked(char32_t c) {
    if (c < 0x00A0) return false;
    return c == 0x00A0 || c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x206F) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F);
}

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

// One piece of a line drawn in one font.
struct Run {
    ImFont* font;
    std::string_view text;
};

// Whether the bake draws the character itself: a tab is its own space four times over.
bool holds(const ImFont* bake, char32_t c) {
    if (c == '\t') return true;
    if (c < 0x20 || c == 0x7F || c > IM_UNICODE_CODEPOINT_MAX) return false;
    return bake->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

// The one font a text is drawn in: the family's bake at `size` when it holds the whole text,
// `given` when there is no bake or the text breaks into several lines; none when it is drawn
// in pieces (runs_of).
ImFont* one_font(ImFont* given, float size, std::string_view text) {
    ImFont* whole = fonts::sized(given, size, text);
    if (whole != given || text.find('\n') != std::string_view::npos) return whole;
    return fonts::sized(given, size, {}) == given ? given : nullptr;
}

// A line in the pieces it is drawn in: the bake wherever it holds the characters, `given`
// (drawn scaled) for the characters it lacks. Drawing the whole line scaled for the sake of one
// character would draw all its spaces narrower than the bake's, which widens them at small
// sizes: its words would run together while its neighbours' stand apart.
std::vector<Run> runs_of(ImFont* given, float size, std::string_view text) {
    if (ImFont* one = one_font(given, size, text)) return {{one, text}};
    ImFont* bake = fonts::sized(given, size, {});
    std::vector<Run> out;
    ImFont* current = nullptr;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8::next(text, pos);
        ImFont* font = holds(bake, c) ? bake : given;
        if (font == current) continue;
        if (current) out.push_back({current, text.substr(start, at - start)});
        current = font;
        start = at;
    }
    if (current) out.push_back({current, text.substr(start)});
    return out;
}

float run_width(const Run& r, float size) {
    return r.font->CalcTextSizeA(size, FLT_MAX, 0.0f, r.text.data(), r.text.data() + r.text.size()).x;
}

// The toolkit's word wrap (a line breaks after blanks or after . , ; ! ? ", a word longer than
// the line anywhere) over pieces of several fonts: where the next row of `line` starts.
const char* wrap_position(const std::vector<Run>& runs, float size, const char* line, const char* line_end, float width) {
    float line_width = 0, word_width = 0, blank_width = 0;
    const char* word_end = line;
    const char* prev_word_end = nullptr;
    bool inside_word = true;
    for (const Run& r : runs) {
        const char* run_end = r.text.data() + r.text.size();
        if (run_end <= line) continue;
        const float scale = size / r.font->FontSize;
        const std::string_view rest(std::max(line, r.text.data()), std::size_t(std::min(run_end, line_end) - std::max(line, r.text.data())));
        std::size_t pos = 0;
        while (pos < rest.size()) {
            const char* s = rest.data() + pos;
            const char32_t c = utf8::next(rest, pos);
            const char* next_s = rest.data() + pos;
            const float w = r.font->GetCharAdvance(static_cast<ImWchar>(c > IM_UNICODE_CODEPOINT_MAX ? 0xFFFD : c)) * scale;
            if (c == ' ' || c == '\t' || c == 0x3000) {
                if (inside_word) {
                    line_width += blank_width;
                    blank_width = 0;
                    word_end = s;
                }
                blank_width += w;
                inside_word = false;
            } else {
                word_width += w;
                if (inside_word) {
                    word_end = next_s;
                } else {
                    prev_word_end = word_end;
                    line_width += word_width + blank_width;
                    word_width = blank_width = 0;
                }
                inside_word = c != '.' && c != ',' && c != ';' && c != '!' && c != '?' && c != '"';
            }
            if (line_width + word_width > width) {
                if (word_width < width) return prev_word_end ? prev_word_end : word_end;
                return s;
            }
        }
        if (run_end >= line_end) break;
    }
    return line_end;
}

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
        else if ((c >= 0x80 && c <= 0x9F) || marked(c)) out += fmt::format("<U+{:04X}>", unsigned(c));
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

ImVec2 measure(ImFont* font, float size, std::string_view text) {
    if (!font) font = ImGui::GetFont();
    if (ImFont* one = one_font(font, size, text))
        return one->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    float width = 0;
    for (const Run& r : runs_of(font, size, text)) width += run_width(r, size);
    return ImVec2(width, size);
}

std::vector<std::string> wrap(ImFont* font, float size, std::string_view text, float width, std::size_t max_rows) {
    if (!font) font = ImGui::GetFont();
    ImFont* const given = font;
    width = std::max(width, 1.0f);
    std::vector<std::string> rows;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto full = [&] { return max_rows != 0 && rows.size() == max_rows; };
    bool more = false;
    while (p < end && !more) {
        const char* line_end = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        if (!line_end) line_end = end;
        // Each line is wrapped in the pieces it is drawn in.
        const std::string_view line(p, std::size_t(line_end - p));
        ImFont* const one = one_font(given, size, line);
        const std::vector<Run> runs = one ? std::vector<Run>{} : runs_of(given, size, line);
        const char* q = p;
        do {
            if (full()) {
                more = true;
                break;
            }
            const char* cut = q == line_end ? q
                              : one ? one->CalcWordWrapPositionA(size / one->FontSize, q, line_end, width)
                                    : wrap_position(runs, size, q, line_end, width);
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
    if (ImFont* one = one_font(font, size, text)) {
        painter->AddText(one, size, pos, colour, text.data(), text.data() + text.size());
    } else {
        float x = pos.x;
        for (const Run& r : runs_of(font, size, text)) {
            painter->AddText(r.font, size, ImVec2(x, pos.y), colour, r.text.data(), r.text.data() + r.text.size());
            x += run_width(r, size);
        }
    }
    ImVec2 sz = measure(font, size, text);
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
