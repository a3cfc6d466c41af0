// Guards the build's floating-point rules. A fused multiply-add or fast-math
// anywhere in the signal path changes output bits, so these tests compile the
// core's inline stages for an FMA-capable target: if contraction were
// allowed, the compiler would fuse them there and the bits below would move.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/output_stage.h"
#include "dsp/saturator.h"
#include "test_support.h"

namespace fernquill {
namespace {

#if defined(__x86_64__) || defined(__i386__)
#define FMA_TARGET __attribute__((target("fma")))
bool machineHasFma()
{
    return __builtin_cpu_supports("fma");
}
#else
#define FMA_TARGET
bool machineHasFma()
{
    return true;
}
#endif

// Products rounded separately, by volatile stores no compiler may fuse.
double separatelyRounded(double a, double b, double c, double d)
{
    volatile double ab = a * b;
    volatile double cd = c * d;
    return ab + cd;
}

FMA_TARGET double blendForFmaTarget(double a, double b, double slew)
{
    return slewBlend(a, b, slew);
}

FMA_TARGET double mixForFmaTarget(double blend, double dry, double gain, double wet, double dryWeight)
{
    return mixOutput(blend, dry, gain, wet, dryWeight);
}

// Values where fusing either product into the addition changes the bits.
struct BlendCase {
    double a, b, slew;
};
const BlendCase kBlendCases[] = {
    {0.95674204216077774, -0.01288122060274266, 0.47742117215911617},
    {0.62879982022605319, -0.48980194286568135, 0.60546201801105326},
    {-0.091892311434605745, 0.27946727546899131, 1.5561891663481},
};

TEST(Numerics, NoFusedMultiplyAddInTheSignalPath)
{
    if (!machineHasFma()) {
        GTEST_SKIP() << "no FMA on this machine";
    }
    int fusedDiffers = 0;
    for (const BlendCase& c : kBlendCases) {
        const double p = 1.0 - c.slew;
        const double expected = separatelyRounded(p, c.a, c.slew, c.b);
        EXPECT_EQ(test::bitsOf(blendForFmaTarget(c.a, c.b, c.slew)), test::bitsOf(expected));
        const bool bothDiffer =
            std::fma(p, c.a, c.slew * c.b) != expected && std::fma(c.slew, c.b, p * c.a) != expected;
        fusedDiffers += bothDiffer ? 1 : 0;
    }
    // The cases are chosen so that fusing would be seen.
    EXPECT_EQ(fusedDiffers, 3);
    const double blend = 0.91575603125315075, drySample = 0.79806909410791893, wet = 0.53852283817815394;
    const double dryWeight = 1.0 - wet;
    const double mix = mixForFmaTarget(blend, drySample, 0.9239, wet, dryWeight);
    volatile double wetPart = (blend * 0.9239) * wet;
    EXPECT_EQ(test::bitsOf(mix), test::bitsOf(separatelyRounded(wetPart, 1.0, dryWeight, drySample)));
}

// fast-math would assume no NaN or infinity and drop the checks that fmin,
// fmax and the guard rely on.
TEST(Numerics, NaNAndInfinitySemanticsHold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    volatile double v = nan;
    EXPECT_EQ(saturate(v), 1.0774515376376426);
    EXPECT_TRUE(std::isnan(guardInput(v, 1u)));
    EXPECT_EQ(slewWeight(v, 0.0, 1.0), 2.0);
    EXPECT_EQ(std::fmin(nan, 1.0), 1.0);
#if defined(__FAST_MATH__) || defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
    ADD_FAILURE() << "built with fast-math";
#endif
}

}  // namespace
}  // namespace fernquill
