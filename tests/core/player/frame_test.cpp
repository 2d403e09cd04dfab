// Picture layout and picture times.
#include <gtest/gtest.h>

#include <cstring>

#include "core/player/frame.h"

using namespace cw::player::frame;

// A 4 x 2 picture takes 8 bytes of y and then 2 x 1 bytes each of u and v, 12 in all. Each byte
// holds its own index, so the expected values show where each plane is cut.
TEST(Frame, PlanesOfYuvPicture) {
    Frame f;
    f.width = 4;
    f.height = 2;
    f.yuv420p = Buffer(12);
    for (std::uint8_t i = 0; i < 12; ++i) f.yuv420p.data()[i] = i;
    auto p = f.planes();
    ASSERT_TRUE(p);
    EXPECT_EQ(std::vector<std::uint8_t>(p->y.begin(), p->y.end()), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(std::vector<std::uint8_t>(p->u.begin(), p->u.end()), (std::vector<std::uint8_t>{8, 9}));
    EXPECT_EQ(std::vector<std::uint8_t>(p->v.begin(), p->v.end()), (std::vector<std::uint8_t>{10, 11}));

    // The buffer must match the picture's size exactly. One byte too many is refused like one too
    // few, not cut to fit.
    for (std::size_t size : {0u, 11u, 13u}) {
        Frame g;
        g.width = 4;
        g.height = 2;
        g.yuv420p = Buffer(size);
        EXPECT_FALSE(g.planes()) << size;
    }
    // RGBA bytes (4 x 2 x 4 = 32) don't stand in for planes: yuv420p is still empty here.
    Frame rgba;
    rgba.width = 4;
    rgba.height = 2;
    rgba.rgba = Buffer(32);
    EXPECT_FALSE(rgba.planes());
}

// The time is i * den * 10^9 / num, rounded down. It comes from the index, not from adding up
// rounded periods: picture 3 is at 100,100,000 ns, while three times 33,366,666 would fall 2 ns
// short.
TEST(Frame, TimeOfPicture) {
    struct Case {
        std::uint64_t i;
        Rate rate;
        std::uint64_t nanos;
    };
    // A time beyond 64 bits gives the largest value, and so does a rate of zero, which can't be
    // divided by.
    for (const auto& c : std::vector<Case>{{0, {30000, 1001}, 0},
                                           {1, {30000, 1001}, 33'366'666},
                                           {3, {30000, 1001}, 100'100'000},
                                           {25, {25, 1}, 1'000'000'000},
                                           {UINT64_MAX, {1, 1}, UINT64_MAX},
                                           {UINT64_MAX, {UINT32_MAX, UINT32_MAX}, UINT64_MAX},
                                           {5, {0, 1}, UINT64_MAX}})
        EXPECT_EQ(time_of(c.i, c.rate), c.nanos) << c.i << " " << c.rate.num;
    // A count near the top of 64 bits times 10^9 needs the 128-bit product.
    const std::uint64_t big = 1ull << 40;
    // The result, about 1.1 * 10^15, fits in 64 bits; the product on the way to it, about 1.1 *
    // 10^21, does not.
    EXPECT_EQ(time_of(big, {1'000'000, 1}), big * 1000);
}

// A pipe's start: the last picture at or before the position, in whole milliseconds.
TEST(Frame, PictureStartIsTheLastPictureAtOrBefore) {
    using cw::player::media_time::Duration;
    struct Case {
        Duration at;
        Rate rate;
        Duration start;
    };
    // Picture times are cut to whole milliseconds before the comparison, so 33 ms already counts
    // as picture 1. At 10 s the last picture is 299, at 9.9766 s, because picture 300 begins at
    // 10.01 s. A rate of zero gives the position back unchanged.
    for (const auto& c : std::vector<Case>{
             {{5, 1'000'000}, {25, 1}, {5, 0}},              // between pictures 125 and 126
             {{13, 20'000'000}, {25, 1}, {13, 0}},           // halfway
             {{5, 0}, {25, 1}, {5, 0}},                      // on a picture
             {{4, 999'999'999}, {25, 1}, {4, 960'000'000}},  // the millisecond before one
             {{9, 980'000'000}, {25, 1}, {9, 960'000'000}},  // inside the last picture of 10 s
             {{0, 0}, {25, 1}, {0, 0}},
             {{0, 33'000'000}, {30000, 1001}, {0, 33'000'000}},  // picture 1 begins at 33.37 ms
             {{0, 32'000'000}, {30000, 1001}, {0, 0}},
             {{10, 0}, {30000, 1001}, {9, 976'000'000}},  // picture 299
             {{7, 300'000'000}, {24000, 1001}, {7, 298'000'000}},  // picture 175
             {{3, 500'000'000}, {0, 1}, {3, 500'000'000}},
             {cw::player::media_time::kMax, {1, 1}, {UINT64_MAX, 0}},
         })
        EXPECT_EQ(picture_start(c.at, c.rate), c.start) << c.at.secs << "." << c.at.nanos << " at " << c.rate.num;
}
