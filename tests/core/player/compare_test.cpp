// Reading the result's start from an edit's arguments.
#include <gtest/gtest.h>

#include <sstream>

#include "core/player/compare.h"

using namespace cw::player::compare;
using cw::player::media_time::Duration;

namespace {
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}
}  // namespace

TEST(CompareOffset, ReadsTheStartOrKnowsItCannot) {
    struct Case {
        std::string line;
        std::optional<Duration> want;
    } cases[] = {
        {"-ss 00:01:30 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 90 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 1:30 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 0:01:30.0 -i in.mp4", Duration{90, 0}},
        {"-ss 2.5e1 -i in.mp4", Duration{25, 0}},
        {"-ss 1.25 -i in.mp4", Duration{1, 250'000'000}},
        {"-ss 5 -i in.mp4 -ss 7 out.mp4", Duration{7, 0}},
        {"-i in.mp4 -c copy out.mp4", Duration{0, 0}},
        {"-i in.mp4 -vf scale=640:-2 out.mp4", Duration{0, 0}},
        {"-ss 3 -i in.mp4 -SS 9 out.mp4", Duration{3, 0}},  // option names keep their case
        {"-i in.mp4 -ss", std::nullopt},
        {"-ss abc -i in.mp4", std::nullopt},
        {"-ss -3 -i in.mp4", std::nullopt},
        {"-ss 1::2 -i in.mp4", std::nullopt},
        {"-ss inf -i in.mp4", std::nullopt},
        {"-ss nan -i in.mp4", std::nullopt},
        {"-ss 1e30 -i in.mp4", std::nullopt},  // beyond the largest duration
        {"-i in.mp4 -vf setpts=0.5*PTS out.mp4", std::nullopt},
        {"-i in.mp4 -af atempo=2 out.mp4", std::nullopt},
        {"-i in.mp4 -filter_complex [0:v]trim=5:10[v] out.mp4", std::nullopt},
        {"-i in.mp4 -af ASETPTS=N/SR/TB out.mp4", std::nullopt},
        {"-itsoffset 2 -i in.mp4 out.mp4", std::nullopt},
        {"-sseof -3 -i in.mp4 out.mp4", std::nullopt},
        {"-i in.mp4 -vf", Duration{0, 0}},  // an empty filter moves nothing
    };
    for (const auto& c : cases) EXPECT_EQ(Offset::of(words(c.line)), c.want) << c.line;
    EXPECT_EQ(Offset::of({"-ss", " 12 ", "-i", "x"}), (Duration{12, 0}));  // trimmed
}
