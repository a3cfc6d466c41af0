// The slew weight, the blend and the shaper, against known bits.
#include "dsp/saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace fernquill {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Results are compared as bits, so a last-place change or a flipped zero sign fails. The shaper is
// not monotonic: from kClampBound (about 2.3059) upward the output holds at 1.07745, below the
// 1.08191 it gives at 2.0.
TEST(Saturate, KnownValues)
{
    struct Case {
        double in, out;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {0.1, 0.09983347822134958},
        {0.5, 0.47961648600254797},
        {1.0, 0.8474351870578465},
        {1.5, 1.0409634289091347},
        {2.0, 1.081913971286188},
        {-1.0, -0.8474351870578465},
        {2.305929007734908, 1.0774515376376426},
        {3.0, 1.0774515376376426},
        {kInf, 1.0774515376376426},
        {kNaN, 1.0774515376376426},  // fmin returns the bound for NaN
        {-kInf, -1.0774515376376426},
        {-1.0e300, -1.0774515376376426},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::bitsOf(saturate(c.in)), test::bitsOf(c.out)) << c.in;
    }
    EXPECT_EQ(test::bitsOf(kClampBound), 0x4002728AE858F40Bull);
}

TEST(Saturate, IsOddAndBothZerosGivePositiveZero)
{
    // The sweep runs past the clamp bound on both sides, so symmetry is checked for clamped inputs
    // too. Zero is left out because both zeros give +0.0, whose negation has different bits.
    for (double v = -3.0; v <= 3.0; v += 0.0137) {
        if (v != 0.0) {
            EXPECT_EQ(test::bitsOf(saturate(-v)), test::bitsOf(-saturate(v))) << v;
        }
    }
    // The sign bit is read because 0.0 == -0.0 would hide a negative zero.
    EXPECT_FALSE(std::signbit(saturate(0.0)));
    EXPECT_FALSE(std::signbit(saturate(-0.0)));
}

TEST(Saturate, NeverExceedsItsPeak)
{
    double peak = 0.0;
    // The scan crosses the clamp bound, after which the output is constant, so the maximum lies
    // inside the range.
    for (double v = 0.0; v < 2.4; v += 1.0e-4) {
        peak = std::fmax(peak, saturate(v));
    }
    EXPECT_LT(peak, 1.0821009);
    EXPECT_GT(peak, 1.0821008);
}

TEST(SlewWeight, RoundsThroughOneMinusS)
{
    struct Case {
        double distance, rateScale, weight;
    };
    // With the last value at 0.0, s is distance * 0.12 * rateScale capped at 1, and the weight is
    // about 2s: 4.0 gives 0.48 and 0.96, while 10.0 gives 1.2, capped to 1, hence 2.0.
    const Case cases[] = {
        {0.0, 1.0, 0.0},
        {1.0, 1.0, 0.24},
        {4.0, 1.0, 0.96},
        {10.0, 1.0, 2.0},
        {1.0, 2.0, 0.48},
        {5.0, 2.0, 2.0},
        {0.1 / 0.12, 1.0, 0.19999999999999996},  // s = 0.1, where 2s would be 0.2
        {kInf, 1.0, 2.0},
        {kNaN, 1.0, 2.0},  // a NaN distance makes s = 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::bitsOf(slewWeight(c.distance, 0.0, c.rateScale)), test::bitsOf(c.weight))
            << c.distance << " at " << c.rateScale;
    }
}

// s values pinned directly through the distance s / (0.12 * rateScale) with
// rateScale chosen so that the product is exact.
TEST(SlewWeight, TinyWeightsAreExactlyZeroThenJump)
{
    const double rateScale = 1.0 / 0.12;  // (d * 0.12) * rateScale is d up to rounding
    EXPECT_EQ(slewWeight(0.0, 0.0, 1.0), 0.0);
    const double tiny = std::ldexp(1.0, -55);
    const double s = (tiny * 0.12) * rateScale;
    // Up to 2^-54, 1 - s rounds back to 1 and the weight vanishes; at 2^-53 it no longer does, and
    // the weight is 2^-52.
    ASSERT_LE(s, std::ldexp(1.0, -54));
    EXPECT_EQ(slewWeight(tiny, 0.0, rateScale), 0.0);
    const double above = std::ldexp(1.0, -53);
    EXPECT_EQ(slewWeight(above, 0.0, rateScale), 2.220446049250313e-16);
}

TEST(SlewWeight, UsesTheDistanceFromLastSmooth)
{
    EXPECT_EQ(slewWeight(0.75, 0.75, 1.0), 0.0);
    // Both samples lie 1.0 from 0.5, on opposite sides, so only the magnitude counts.
    EXPECT_EQ(slewWeight(1.5, 0.5, 1.0), slewWeight(-0.5, 0.5, 1.0));
}

TEST(SlewBlend, ProductsThenOneAddition)
{
    // Weights 0 and 1 must return an endpoint exactly, with no rounding left over from the other
    // product.
    EXPECT_EQ(slewBlend(0.3, 0.9, 0.0), 0.3);
    EXPECT_EQ(slewBlend(0.3, 0.9, 1.0), 0.9);
    // Slew 2 extrapolates: (-1 * a) + (2 * b).
    EXPECT_EQ(slewBlend(0.25, 1.0, 2.0), 1.75);
}

}  // namespace
}  // namespace fernquill
