// The averaging ladder: per-block rate factors and the pass itself.
#include "dsp/averaging_ladder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support.h"

namespace fernquill {
namespace {

TEST(RateScale, IsAProductWithTheNearestDoubleToOneOver44100)
{
    EXPECT_EQ(test::bitsOf(kInverseBaseRate), 0x3EF7C6F8C751F177ull);
    // EXPECT_EQ compares doubles exactly, so the product with the rounded inverse has to round
    // back to a whole 1.0 here, not merely come near it.
    EXPECT_EQ(rateScaleFor(44100.0f), 1.0);
    EXPECT_EQ(rateScaleFor(88200.0f), 2.0);
    // A division by 44100 would give 0.8571428571428571 here.
    EXPECT_EQ(rateScaleFor(37800.0f), 0.8571428571428572);
    EXPECT_NE(rateScaleFor(37800.0f), 37800.0 / 44100.0);
}

TEST(LadderDepth, FollowsTheRateTable)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        int32_t depth;
    };
    // The depths agree with twice the rate scale, truncated and held between 2 and 32: 384000 /
    // 44100 is about 8.707, which doubles to 17.41 and gives 17, while 768000 would give 34 and
    // stops at 32. Rates with no usable depth fall back to 2: at 3.0e13 the doubled scale, about
    // 1.36e9, still fits an int32_t, but at 1.0e14 it does not.
    const Case cases[] = {
        {44100.0f, 2},  {48000.0f, 2},   {88200.0f, 4},      {96000.0f, 4},   {176400.0f, 8},
        {192000.0f, 8}, {352800.0f, 16}, {384000.0f, 17},    {705600.0f, 32}, {768000.0f, 32},
        {22050.0f, 2},  {32000.0f, 2},   {0.0f, 2},          {-48000.0f, 2},  {1.0e14f, 2},
        {inf, 2},       {-inf, 2},       {std::nanf(""), 2}, {3.0e13f, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ladderDepthFor(rateScaleFor(c.rate)), c.depth) << c.rate;
    }
}

struct PassCase {
    float rate;
    std::vector<double> impulseResponse;  // fed 1.0 then zeros, from fresh rings
};

class LadderPassResponse : public ::testing::TestWithParam<PassCase> {};

TEST_P(LadderPassResponse, ImpulseFromFreshRings)
{
    const PassCase& c = GetParam();
    SignalState st = test::freshState();
    const int32_t depth = ladderDepthFor(rateScaleFor(c.rate));
    for (size_t i = 0; i < c.impulseResponse.size(); ++i) {
        const double in = i == 0 ? 1.0 : 0.0;
        // The right channel gets the negated input, so a mix-up between the channels' rings shows
        // as a wrong sign.
        const StereoSample out = ladderPass(st.pre, depth, st.ladderPos, in, -in);
        EXPECT_EQ(out.l, c.impulseResponse[i]) << "sample " << i;
        EXPECT_EQ(out.r, -c.impulseResponse[i]) << "sample " << i;
        // The pass wraps the position but does not advance it, so the caller steps it once per
        // frame.
        st.ladderPos += 1;
    }
}

// Each response is the running averages convolved: lengths 2 and 4 give 0.5 * 0.25 = 0.125 at the
// ends and 0.25 between. The closing zeros check that the impulse has left the rings.
INSTANTIATE_TEST_SUITE_P(Rates, LadderPassResponse,
                         ::testing::Values(PassCase{44100.0f, {0.5, 0.5, 0.0, 0.0, 0.0}},
                                           PassCase{88200.0f, {0.125, 0.25, 0.25, 0.25, 0.125, 0.0, 0.0}},
                                           PassCase{176400.0f,
                                                    {0.015625, 0.046875, 0.078125, 0.109375, 0.125, 0.125, 0.125, 0.125,
                                                     0.109375, 0.078125, 0.046875, 0.015625, 0.0}}));

TEST(LadderPass, StepResponseReachesUnityGain)
{
    SignalState st = test::freshState();
    // A fresh ring holds zeros, so the first output is (1 + 0) / 2.
    const double expected[] = {0.5, 1.0, 1.0, 1.0};
    for (double e : expected) {
        EXPECT_EQ(ladderPass(st.pre, 2, st.ladderPos, 1.0, 1.0).l, e);
        st.ladderPos += 1;
    }
}

// 384 kHz runs the 16-slot rung but leaves the 32-slot rings untouched.
TEST(LadderPass, RungsAboveTheDepthKeepTheirRings)
{
    SignalState st = test::freshState();
    for (int i = 0; i < 40; ++i) {
        ladderPass(st.pre, 17, st.ladderPos, 0.25, 0.5);
        st.ladderPos += 1;
    }
    for (double v : st.pre.avg32L) {
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_EQ(st.pre.avg16L[3], 0.25);
    EXPECT_EQ(st.pre.avg16R[15], 0.5);
    // Spare slots are never written.
    EXPECT_EQ(st.pre.avg16L[16], 0.0);
    EXPECT_EQ(st.pre.avg2R[2], 0.0);
}

TEST(LadderPass, WrapsPositionOnlyAfter31)
{
    SignalState st = test::freshState();
    st.ladderPos = 31;
    ladderPass(st.pre, 32, st.ladderPos, 1.0, 1.0);
    EXPECT_EQ(st.ladderPos, 31);
    // The 32-slot ring holds the raw input, not a fraction of it, so the deepest rung runs ahead
    // of the shorter ones.
    EXPECT_EQ(st.pre.avg32L[31], 1.0);
    // A stored position of 32 is legal between passes; the next pass wraps it before writing,
    // which keeps the spare slot 32 at zero.
    st.ladderPos = 32;
    ladderPass(st.pre, 32, st.ladderPos, 2.0, 2.0);
    EXPECT_EQ(st.ladderPos, 0);
    EXPECT_EQ(st.pre.avg32L[0], 2.0);
    EXPECT_EQ(st.pre.avg32L[32], 0.0);
}

}  // namespace
}  // namespace fernquill
