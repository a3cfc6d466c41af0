// Construction of the signal memory: zeroed averages, seeded noise words;
// and clearing its history on a reset.
#include "dsp/effect_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fernquill {
namespace {

TEST(Seeding, StepIsTwoToThe32MinusTheResult)
{
    struct Case {
        int randomValue;
        uint32_t word;
    };
    // 0 maps to 0, which the loop rejects and draws again; a 15-bit rand's
    // first result, 41, gives the 4294967255 the guard examples start from.
    const Case cases[] = {
        {0, 0u}, {1, 4294967295u}, {41, 4294967255u}, {32767, 4294934529u}, {2147483647, 2147483649u}};
    for (const Case& c : cases) {
        EXPECT_EQ(seedStep(c.randomValue), c.word) << c.randomValue;
    }
}

TEST(Seeding, FollowsTheCLibrarysOwnSequence)
{
    std::srand(20261222u);
    int r[2];
    for (int& v : r) {
        do {
            v = std::rand();
        } while (v == 0);
    }
    std::srand(20261222u);
    SignalState s;
    seedSignalState(s);
    EXPECT_EQ(s.noiseL, static_cast<uint32_t>(4294967296ull - static_cast<uint64_t>(r[0])));
    EXPECT_EQ(s.noiseR, static_cast<uint32_t>(4294967296ull - static_cast<uint64_t>(r[1])));
    EXPECT_GE(s.noiseL, kSeedFloor);
    EXPECT_GE(s.noiseR, kSeedFloor);
}

#if defined(__GLIBC__)
// glibc's default sequence (1804289383, 846930886, ...) is what a fresh
// process's first instance draws on Linux.
TEST(Seeding, FreshGlibcProcessGivesKnownWords)
{
    std::srand(1);
    SignalState s;
    seedSignalState(s);
    EXPECT_EQ(s.noiseL, 2490677913u);
    EXPECT_EQ(s.noiseR, 3448036410u);
}
#endif

TEST(Seeding, ZeroesEveryAverageAndPosition)
{
    SignalState s;
    std::memset(&s, 0xA5, sizeof s);
    seedSignalState(s);
    const auto* pre = reinterpret_cast<const unsigned char*>(&s.pre);
    for (size_t i = 0; i < sizeof s.pre + sizeof s.post; ++i) {
        ASSERT_EQ(pre[i], 0u) << "byte " << i;
    }
    EXPECT_EQ(s.lastSmoothL, 0.0);
    EXPECT_EQ(s.lastSmoothR, 0.0);
    EXPECT_EQ(s.ladderPos, 0);
}

// A reset forgets the audio and nothing else: the record equals a seeded
// one with the same noise words, and the C library's sequence has not moved.
TEST(ClearingHistory, LeavesASeededRecordWithTheNoiseWordsAsTheyStood)
{
    SignalState heard;
    std::memset(&heard, 0x5A, sizeof heard);
    heard.noiseL = 123456789u;
    heard.noiseR = 987654321u;
    std::srand(3);
    clearSignalHistory(heard);
    const int next = std::rand();
    std::srand(3);
    EXPECT_EQ(std::rand(), next);

    SignalState fresh;
    std::memset(&fresh, 0, sizeof fresh);
    seedSignalState(fresh);
    fresh.noiseL = 123456789u;
    fresh.noiseR = 987654321u;
    EXPECT_EQ(std::memcmp(&heard.pre, &fresh.pre, sizeof heard.pre), 0);
    EXPECT_EQ(std::memcmp(&heard.post, &fresh.post, sizeof heard.post), 0);
    EXPECT_EQ(heard.lastSmoothL, 0.0);
    EXPECT_EQ(heard.lastSmoothR, 0.0);
    EXPECT_EQ(heard.ladderPos, 0);
    EXPECT_EQ(heard.noiseL, 123456789u);
    EXPECT_EQ(heard.noiseR, 987654321u);
}

TEST(Seeding, RingsKeepTheirSpareSlot)
{
    EXPECT_EQ(sizeof(RingSet), sizeof(double) * 2 * (33 + 17 + 9 + 5 + 3));
}

TEST(NextNoise, IsTheXorshift13_17_5Step)
{
    EXPECT_EQ(nextNoise(1u), 270369u);
    EXPECT_EQ(nextNoise(270369u), 67634689u);
    EXPECT_EQ(nextNoise(0u), 0u);
    EXPECT_EQ(nextNoise(4294967255u), 10937717u);
    EXPECT_EQ(nextNoise(10937717u), 1561150801u);
}

}  // namespace
}  // namespace fernquill
