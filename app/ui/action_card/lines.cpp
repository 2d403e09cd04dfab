// The status lines of a card, per phase, and their drawing.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/progress_bar.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "core/ffmpeg/errors.h"
#include "core/i18n.h"
#include "core/media/extensions.h"
#include "core/media/timecode.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using card::Line;
using card::Tone;
using chat::card_cost::SizeKind;

Line say(std::string t, Tone tone) { return Line{std::move(t), tone, false, std::nullopt}; }
Line bar(std::optional<float> fraction) { return Line{{}, Tone::Secondary, true, fraction}; }

double clamped(double f) { return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0); }

// "42 %", or nothing without a fraction.
std::string percent(std::optional<double> fraction) {
    if (!fraction) return {};
    return fmt::format("{:.0f} %", clamped(*fraction) * 100);
}

// "1920x1080" as shown: width and height swapped for a picture turned a quarter.
std::string resolution_shown(const std::string& resolution, std::uint16_t rotation) {
    if (rotation != 90 && rotation != 270) return resolution;
    const auto x = resolution.find('x');
    if (x == std::string::npos) return resolution;
    return resolution.substr(x + 1) + "x" + resolution.substr(0, x);
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
}

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

}  // namespace

std::vector<Line> ActionCard::estimate_line_texts() const {
    std::vector<Line> out;
    if (!cost || cost->size_kind == SizeKind::None) return out;
    const bool waiting = std::holds_alternative<ph::Ready>(phase) || std::holds_alternative<ph::Confirm>(phase);
    if (waiting)
        if (auto why = room_short()) {
            out.push_back(say(std::move(*why), Tone::Danger));
            return out;
        }
    const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(cost->time).count());
    const std::string time = chat::estimate::time_text(seconds);
    if (cost->size_kind == SizeKind::Unknown)
        out.push_back(say(i18n::t("Card.EstimateSizeUnknown"), Tone::Muted));
    else if (seconds == 0)  // "about < 1 s" says less than it seems
        out.push_back(say(i18n::tf("Card.EstimateQuick", {chat::estimate::size_text(cost->size)}), Tone::Muted));
    else
        out.push_back(say(i18n::tf("Card.Estimate", {chat::estimate::size_text(cost->size), time}), Tone::Muted));
    if (seconds >= 60) out.push_back(say(i18n::tf("Card.EstimateSlow", {time}), Tone::Danger));
    return out;
}

namespace {

// The lines' outline: their count, each one's length and its first and last bytes. Comparing
// it costs next to nothing where comparing 500 lines of 16 KiB each frame would not; a new
// outcome of the card's own run is told by its serial.
bool same_outline(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    constexpr std::size_t kEnd = 8;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string_view x = a[i], y = b[i];
        if (x.size() != y.size()) return false;
        const std::size_t n = std::min(kEnd, x.size());
        if (x.substr(0, n) != y.substr(0, n) || x.substr(x.size() - n) != y.substr(y.size() - n)) return false;
    }
    return true;
}

}  // namespace

ActionCard::Outcome& ActionCard::outcome() const {
    if (!outcome_ || outcome_->serial != outcome_serial_ || !same_outline(outcome_->lines, error_lines)) {
        outcome_.emplace();
        outcome_->lines = error_lines;
        outcome_->serial = outcome_serial_;
    }
    return *outcome_;
}

const std::string& ActionCard::failed_sentence() const {
    Outcome& o = outcome();
    const std::uint8_t language = i18n::CURRENT.load();
    if (o.language != language) {
        o.sentence = ffmpeg::errors::sentence_in(i18n::code_of(language), o.lines);
        o.language = language;
    }
    return o.sentence;
}

// The status lines of each phase, or group of phases; lines() picks the one of the card's phase.
struct ActionCard::PhaseLines {
    const ActionCard& c;

    // An output whose name begins with a dot is written, but as a hidden file, which the file
    // list leaves out: the card says so before the run.
    std::vector<Line> hidden_output() const {
        if (!c.output_name.starts_with('.')) return {};
        return {say(i18n::tf("Card.HiddenOutput", {c.output_name}), Tone::Secondary)};
    }

    std::vector<Line> operator()(const ph::Checking&) const { return {say(i18n::t("Card.Checking"), Tone::Muted)}; }
    std::vector<Line> operator()(const ph::ReadingSubtitles&) const {
        return {say(i18n::t("Translate.Reading"), Tone::Muted)};
    }
    std::vector<Line> operator()(const ph::Queued&) const { return {say(i18n::t("Card.Queued"), Tone::Muted)}; }
    std::vector<Line> operator()(const ph::Dismissed&) const { return {say(i18n::t("Card.Dismissed"), Tone::Muted)}; }
    std::vector<Line> operator()(const ph::Refused& p) const { return refused(p.text); }
    std::vector<Line> operator()(const ph::Blocked& p) const { return refused(p.text); }

    // A translation names where its text goes and how much of it there is; any other card shows
    // its estimate.
    std::vector<Line> operator()(const ph::Ready&) const {
        const auto* t = std::get_if<card::work::Translation>(&c.work);
        if (!t) return estimate_and_risk(hidden_output());
        std::vector<Line> out;
        if (t->link && t->link->spec) {
            const auto* spec = t->link->spec;
            const bool local = spec->key_need == providers::catalog::KeyNeed::Keyless;
            out.push_back(say(i18n::tf(local ? "Translate.ConsentLocal" : "Translate.ConsentRemote",
                                       {spec->name, t->link->model}),
                              Tone::Secondary));
        }
        if (c.translation_counts)
            out.push_back(say(i18n::tf("Translate.Counts", {std::to_string(c.translation_counts->first),
                                                            std::to_string(c.translation_counts->second)}),
                              Tone::Muted));
        picture_risk(out);
        return out;
    }

    // Until the user asks for the speech model, the card says what is missing.
    std::vector<Line> operator()(const ph::ModelAsked&) const {
        if (c.model_download_asked) return model_download(std::nullopt);
        return {say(i18n::tf("Transcribe.ModelMissing", {c.model_name(), std::to_string(model_mb())}),
                    Tone::Secondary)};
    }
    std::vector<Line> operator()(const ph::ModelDownloading& p) const {
        const std::uint64_t bytes = model_bytes();
        const std::uint64_t got = p.download.progress ? p.download.progress->load() : 0;
        return model_download(bytes ? static_cast<double>(got) / static_cast<double>(bytes) : 0.0);
    }

    // Waiting for a replace's confirmation says which file; waiting for room, the estimate says why.
    std::vector<Line> operator()(const ph::Confirm& p) const {
        std::vector<Line> out;
        if (!p.for_room) out.push_back(say(i18n::tf("Card.Exists", {c.output_name}), Tone::Danger));
        for (auto& line : hidden_output()) out.push_back(std::move(line));
        return estimate_and_risk(std::move(out));
    }

    // The bar, then how far the work is: a translation's cues, a transcription's stage, or the
    // percent with ffmpeg's pace.
    std::vector<Line> operator()(const ph::Running& p) const {
        std::vector<Line> out{bar(p.fraction ? std::optional<float>(static_cast<float>(*p.fraction)) : std::nullopt)};
        const std::string pct = percent(p.fraction);
        if (c.is_translation()) {
            const auto [done, total] = c.translation_progress.value_or(std::pair<std::uint64_t, std::uint64_t>{});
            const std::string d = std::to_string(done), n = std::to_string(total);
            if (!c.model_thinking) out.push_back(say(i18n::tf("Translate.Progress", {d, n}), Tone::Secondary));
            else if (done > 0) out.push_back(say(i18n::tf("Translate.ThinkingProgress", {d, n}), Tone::Secondary));
            else out.push_back(say(i18n::t("Translate.Thinking"), Tone::Secondary));
        } else if (p.stage != card::Stage::None) {
            const char* key = p.stage == card::Stage::Extracting ? "Transcribe.Extracting" : "Transcribe.Recognising";
            out.push_back(say(i18n::tf("Card.RunningPhase", {i18n::t(key), pct}), Tone::Secondary));
        } else if (!p.pace) {
            out.push_back(say(i18n::tf("Card.Running", {pct}), Tone::Secondary));
        } else {
            out.push_back(say(joined({pct, p.pace->text()}, " — "), Tone::Secondary));
        }
        return out;
    }

    // What was created, then what the looks at it found.
    std::vector<Line> operator()(const ph::Done& p) const {
        // A file that is no longer the card's own is said so, in place of what was created.
        if (c.result_fate == card::ResultFate::Undone)
            return {say(i18n::Text::of("Card.ResultUndone", {p.text}).str(), Tone::Secondary)};
        if (c.result_fate == card::ResultFate::Replaced)
            return {say(i18n::Text::of("Card.ResultReplaced", {p.text}).str(), Tone::Secondary)};
        std::vector<Line> out{say(i18n::Text::of("Card.Created", {p.text}).str(), Tone::Success)};
        if (c.output_metadata) out.push_back(say(c.facts_line(), Tone::Secondary));
        if (c.picture_lost) out.push_back(say(i18n::t("Card.PictureLost"), Tone::Danger));
        if (c.reencode.no_answer) out.push_back(say(i18n::t("Card.ReencodeNoAnswer"), Tone::Danger));
        if (c.result_note) out.push_back(say(*c.result_note, Tone::Secondary));
        if (c.qa_issues)
            if (auto qa = qa_line(*c.qa_issues)) out.push_back(say(std::move(*qa), Tone::Secondary));
        return out;
    }

    // FFmpeg's own failure in a sentence; any other failure with its text.
    std::vector<Line> operator()(const ph::Failed& p) const {
        if (!c.error_lines.empty()) return {say(c.failed_sentence(), Tone::Danger)};
        return {say(i18n::Text::of("Card.Failed", {p.text}).str(), Tone::Danger)};
    }

    // How many files the batch has and how many would run now.
    std::vector<Line> operator()(const ph::Batch& p) const {
        using RK = card::RowState::Kind;
        const auto count = [&](RK k) {
            return static_cast<std::size_t>(
                std::count_if(c.rows.begin(), c.rows.end(), [&](const card::RowState& r) { return r.kind == k; }));
        };
        const std::size_t files = p.batch ? p.batch->rows.size() : c.rows.size();
        const std::size_t ready = count(RK::Ready), replace = count(RK::WouldReplace);
        const std::size_t runnable = ready + (p.replace_confirmed ? replace : 0);
        std::vector<Line> out;
        if (replace > 0)
            out.push_back(say(i18n::tf("Batch.SummaryReplace",
                                       {std::to_string(files), std::to_string(runnable), std::to_string(replace)}),
                              Tone::Secondary));
        else
            out.push_back(say(i18n::tf("Batch.Summary", {std::to_string(files), std::to_string(runnable)}),
                              Tone::Secondary));
        if (ready + replace > 0) picture_risk(out);
        return out;
    }

private:
    static std::vector<Line> refused(const i18n::Text& text) {
        return {say(i18n::Text::of("Card.Refused", {text}).str(), Tone::Danger)};
    }
    void picture_risk(std::vector<Line>& out) const {
        if (c.picture.at_risk) out.push_back(say(i18n::t("Card.PictureAtRisk"), Tone::Danger));
    }
    std::vector<Line> estimate_and_risk(std::vector<Line> out) const {
        auto e = c.estimate_line_texts();
        out.insert(out.end(), e.begin(), e.end());
        picture_risk(out);
        return out;
    }
    // The transcription's speech model's size, in bytes and in whole megabytes rounded up.
    std::uint64_t model_bytes() const {
        const auto* t = std::get_if<card::work::Transcription>(&c.work);
        return t && t->model.row ? t->model.row->bytes : 0;
    }
    std::uint64_t model_mb() const {
        const std::uint64_t bytes = model_bytes();
        return bytes / 1'000'000 + (bytes % 1'000'000 != 0 ? 1 : 0);
    }
    // The download's bar and its line.
    std::vector<Line> model_download(std::optional<double> fraction) const {
        std::string shown_percent = "0";
        if (fraction) shown_percent = fmt::format("{:.0f}", clamped(*fraction) * 100);
        return {bar(fraction ? std::optional<float>(static_cast<float>(clamped(*fraction))) : std::nullopt),
                say(i18n::tf("Transcribe.ModelDownloading", {c.model_name(), shown_percent, std::to_string(model_mb())}),
                    Tone::Secondary)};
    }
    // The subtitle check's counts that are not zero; none when all are.
    static std::optional<std::string> qa_line(const subtitles::qa::Issues& qa) {
        const std::pair<std::uint64_t, const char*> counts[] = {
            {qa.long_lines, "Subtitle.QaLongLines"}, {qa.many_lines, "Subtitle.QaManyLines"},
            {qa.too_fast, "Subtitle.QaFast"},        {qa.overlaps, "Subtitle.QaOverlaps"},
            {qa.too_short, "Subtitle.QaShort"},
        };
        std::vector<std::string> parts;
        for (const auto& [n, key] : counts)
            if (n != 0) parts.push_back(i18n::tf(key, {std::to_string(n)}));
        if (parts.empty()) return std::nullopt;
        return joined(parts, " · ");
    }
};

std::vector<Line> ActionCard::lines() const { return std::visit(PhaseLines{*this}, phase); }

card::LinesLayout card::lines_layout(const std::vector<Line>& lines, ImVec2 origin, float width, float spacing,
                                    const TextHeight& text_height) {
    LinesLayout out;
    const float w = std::max(width, 1.0f);
    float y = origin.y;
    for (const auto& l : lines) {
        const float h = l.bar ? 8.0f : text_height(l.text, w);
        out.rows.push_back({ImVec2(origin.x, y), ImVec2(origin.x + w, y + h)});
        y = std::trunc(y + h + spacing);  // as the window truncates its cursor
    }
    if (!out.rows.empty()) out.height = out.rows.back().max.y - origin.y;
    return out;
}

std::string ActionCard::facts_line() const {
    const ffmpeg::probe::Metadata& m = *output_metadata;
    std::vector<std::string> parts;
    const std::uint64_t seconds = m.duration.secs + (m.duration.nanos >= 500'000'000 ? 1 : 0);
    if (seconds != 0) parts.push_back(media::timecode::format_short({seconds, 0}));
    const fs::path shown_path = result_path().value_or(m.path);
    if (media::extensions::kind_of(shown_path) == media::MediaKind::Audio) parts.push_back(i18n::t("Card.NoPicture"));
    else if (m.resolution) parts.push_back(resolution_shown(*m.resolution, m.rotation));
    const bool sound = !m.audio.empty();
    parts.push_back(i18n::t(sound ? "Card.WithSound" : "Card.NoSound"));
    std::string line = joined(parts, " · ");
    if (sound && loudness && finite(loudness->integrated) && finite(loudness->true_peak)) {
        const std::string loud = i18n::tf("Card.Lufs", {card::decimal_text(*loudness->integrated)}) + " · " +
                                 i18n::tf("Card.TruePeak", {card::decimal_text(*loudness->true_peak)});
        line = line.empty() ? loud : line + " · " + loud;
    }
    return line;
}

namespace {

// The card's lines are drawn in 13-point text; the window's own scale comes back after them.
struct Small {
    float before = ImGui::GetCurrentWindow()->FontWindowScale;
    Small() {
        ImFont* font = fonts::font_of(fonts::Family::Proportional);
        ImGui::PushFont(font);
        ImGui::SetWindowFontScale(13.0f / font->FontSize);
    }
    ~Small() {
        ImGui::SetWindowFontScale(before);
        ImGui::PopFont();
    }
    Small(const Small&) = delete;
    Small& operator=(const Small&) = delete;
};

theme::Color colour_of(const theme::Palette& p, Tone tone) {
    switch (tone) {
        case Tone::Secondary: return p.text_secondary;
        case Tone::Muted: return p.muted;
        case Tone::Danger: return p.danger;
        case Tone::Success: return p.success;
    }
    return p.text_secondary;
}

// A progress bar's row, labelled with the card's title.
void bar_row(const records::Rect& r, std::string_view title, std::optional<float> fraction) {
    ImGui::SetCursorScreenPos(r.min);
    progress_bar::progress_bar(r.min, r.max, text::shown(title), fraction, std::nullopt);
    ImGui::Dummy(ImVec2(r.max.x - r.min.x, r.max.y - r.min.y));
}

// A text's row in its tone's colour.
void text_row(const records::Rect& r, const Line& l, const theme::Palette& p) {
    ImGui::SetCursorScreenPos(r.min);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::to_u32(colour_of(p, l.tone)));
    // Names, titles, refusals and FFmpeg's sentence come from outside: drawn as data.
    text::wrapped(text::shown(l.text));
    ImGui::PopStyleColor();
}

// How high text::wrapped draws the text in the current font and size: wrapped where the window
// wraps a label at the lines' left edge (its work area's right edge, which the content width
// follows outside tables).
float wrapped_height(std::string_view text, float) {
    const std::string s = text::shown(text);
    const float size = ImGui::GetFontSize();
    const float wrap = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), 0.0f);
    ImFont* font = fonts::sized(ImGui::GetFont(), size, s);
    return font->CalcTextSizeA(size, FLT_MAX, wrap, s.data(), s.data() + s.size()).y;
}

void draw(const std::vector<Line>& lines, std::string_view title) {
    const theme::Palette& p = theme::palette(theme::current());
    Small small;
    const card::LinesLayout layout = card::lines_layout(lines, ImGui::GetCursorScreenPos(),
                                                        ImGui::GetContentRegionAvail().x,
                                                        ImGui::GetStyle().ItemSpacing.y, wrapped_height);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].bar) bar_row(layout.rows[i], title, lines[i].fraction);
        else text_row(layout.rows[i], lines[i], p);
    }
}

}  // namespace

std::string ActionCard::shown_title() const { return title_key.empty() ? title : i18n::t(title_key); }

void ActionCard::state_line() const { draw(lines(), shown_title()); }

void ActionCard::estimate_lines() const { draw(estimate_line_texts(), shown_title()); }

}  // namespace cw::app::ui
