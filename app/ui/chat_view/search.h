// Finding text in the conversation on screen: the query, its hits (message indices, kept until
// the query or the messages change), stepping from hit to hit and the counter's text. Each
// message's lower-cased text is kept per id and revision, so a keystroke lowers nothing again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ui/chat_view/message.h"

namespace cw::app::ui::chat_view {

inline constexpr std::size_t kMaxQuery = 256;  // code points

// Lower case for matching: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
std::string folded(std::string_view text);

// The open search bar: what is typed, the current hit (an index into the hits, taken modulo
// their count) and the field. The chat view holds one exactly while the bar is open.
struct SearchBar {
    std::string query;
    std::size_t index = 0;
    bool focus = true;             // the field takes the focus in its next frame
    std::optional<ImGuiID> field{};  // the field's id, once drawn
};

struct SearchCache {
    struct Lowered {
        std::uint64_t revision = 0;
        std::size_t size = 0;
        std::string text;
    };
    std::unordered_map<std::uint64_t, Lowered> lowered;
    // What the hits were computed from.
    std::string query;
    std::vector<std::uint64_t> stamp;  // id, revision, size of every message
    std::vector<std::size_t> hits;
    std::size_t lowerings = 0;  // texts lowered, for tests and measurements

    const std::vector<std::size_t>& matches(std::string_view raw_query, const std::vector<message::Message>& messages);
};

// The counter beside the field: nothing for a blank query, "Chat.SearchNoMatches", or
// "Chat.SearchCount" with the current hit (index mod count, from 1) and the count.
std::string search_counter(std::string_view query, std::size_t index, std::size_t count);

}  // namespace cw::app::ui::chat_view
