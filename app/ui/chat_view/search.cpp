// Conversation search: matching, stepping and the keys.
#include "app/ui/chat_view/search.h"

#include <SDL.h>

#include "app/ui/chat_view/chat_view.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text_input.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace {

// Maps one code point to one code point, so folding never changes the number of characters. What
// falls outside the listed ranges comes back as it is.
char32_t lower(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // Capitals and small letters alternate here, so parity tells them apart: 0x100 becomes 0x101,
    // and 0x101 stays. The capitals are the odd ones from 0x139 and from 0x179.
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These capitals lie 80 below their small letters, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

}  // namespace

std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = utf8::step(text, pos);
        // Bytes that do not decode become U+FFFD; the loop relies on step moving pos past them as
        // well.
        if (!cp) {
            out += "\uFFFD";
            continue;
        }
        utf8::append(out, lower(*cp));
    }
    return out;
}

const std::vector<std::size_t>& SearchCache::matches(std::string_view raw_query,
                                                     const std::vector<message::Message>& messages) {
    const std::string q = folded(utf8::first_chars(utf8::trim(raw_query), kMaxQuery));
    std::vector<std::uint64_t> now;
    now.reserve(messages.size() * 3);
    // Three numbers per message in list order, so an added, removed, moved or edited message makes
    // the stamp differ without comparing texts.
    for (const auto& m : messages) now.insert(now.end(), {m.id, m.revision, m.text.size()});
    // The reference points at the cache's own list, which a later call may rewrite.
    if (q == query && now == stamp) return hits;
    query = q;
    stamp = std::move(now);
    hits.clear();
    // Without this an empty query would be found in every message.
    if (q.empty()) return hits;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        Lowered& l = lowered[m.id];
        if (l.revision != m.revision || l.size != m.text.size() || (l.text.empty() && !m.text.empty())) {
            l = {m.revision, m.text.size(), folded(m.text)};
            ++lowerings;
        }
        if (l.text.find(q) != std::string::npos) hits.push_back(i);
    }
    // Texts of departed messages are dropped only once they pile up: with 10 messages the map is
    // rebuilt when it holds more than 36 entries.
    if (lowered.size() > 2 * messages.size() + 16) {
        std::unordered_map<std::uint64_t, Lowered> kept;
        for (const auto& m : messages)
            if (auto it = lowered.find(m.id); it != lowered.end()) kept.emplace(m.id, std::move(it->second));
        lowered = std::move(kept);
    }
    return hits;
}

std::string search_counter(std::string_view query, std::size_t index, std::size_t count) {
    if (utf8::trim(query).empty()) return {};
    if (count == 0) return std::string(i18n::text_at(i18n::CURRENT, "Chat.SearchNoMatches"));
    // The index may exceed the count after the hits shrink: index 7 with 3 hits shows 2 of 3.
    return i18n::tf("Chat.SearchCount", {std::to_string(index % count + 1), std::to_string(count)});
}

std::vector<std::size_t> ChatView::search_matches() {
    if (!search) return {};
    return search_cache.matches(search->query, messages);
}

void ChatView::step_search(bool forward) {
    const auto hits = search_matches();
    if (hits.empty()) return;
    const std::size_t n = hits.size();
    std::size_t& index = search->index;
    // Going back adds n - 1 since the index is unsigned: from 0 with 3 hits it goes to 2.
    index = forward ? (index + 1) % n : (index + n - 1) % n;
    scroll_target = messages[hits[index]].id;
}

void ChatView::open_search() {
    if (!search) search.emplace();
    search->focus = true;
}

void ChatView::close_search() {
    search.reset();
    scroll_target.reset();
}

void ChatView::handle_search_keys() {
    KeyLog& k = kit::keys();
    // A modal card (the palette, a question) keeps its keys.
    if (kit::modal_open()) return;
    if (k.take(SDLK_f, kModCtrl) > 0 || k.take(SDLK_f, kModSuper) > 0) {
        open_search();
        kit::request_repaint();
        return;
    }
    if (!search) return;
    if (search->field && kit::focused() == *search->field) {
        if (k.take(SDLK_RETURN, kModShift) > 0) step_search(false);
        else if (k.take(SDLK_RETURN, kModNone) > 0) step_search(true);
    }
    // Escape is asked for only while the bar is open, so a closed bar leaves it to others.
    if (k.take(SDLK_ESCAPE, kModNone) == 0) return;
    close_search();
    if (composer_id) kit::set_focus(*composer_id);
    kit::request_repaint();
}

}  // namespace cw::app::ui::chat_view
