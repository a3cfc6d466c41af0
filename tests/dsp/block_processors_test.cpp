// The block processors end to end: guard, dither, state carried across calls
// and across the two sample widths, buffer aliasing and non-finite input.
#include "dsp/block_processors.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "dsp/output_stage.h"
#include "test_support.h"

namespace fernquill {
namespace {

using test::bitsOf;
using test::freshState;
using test::Stereo;

constexpr float kDefaultInput = 0.1f;

BlockSettings settingsAt(float rate, float input = kDefaultInput, float output = 1.0f, float dryWet = 1.0f)
{
    return deriveBlockSettings(rate, input, output, dryWet);
}

TEST(BlockSettings, DefaultsGiveTheDocumentedGains)
{
    const BlockSettings s = settingsAt(44100.0f);
    EXPECT_EQ(s.rateScale, 1.0);
    EXPECT_EQ(s.ladderDepth, 2);
    EXPECT_EQ(s.inputGain, 1.0000000149011612);
    EXPECT_EQ(s.outputGain, 0.9239);
    EXPECT_EQ(s.wet, 1.0);
    EXPECT_EQ(s.dry, 0.0);
}

// Dry/Wet at 0 makes the double form print the guard values of silence.
TEST(InputGuard, SilenceBecomesScaledNoiseWords)
{
    SignalState st = freshState(4294967255u);
    const BlockSettings bs = settingsAt(44100.0f, kDefaultInput, 1.0f, 0.0f);
    const double in[3] = {0.0, -0.0, 1.0e-30};
    double out[3], outR[3];
    test::processBlock(st, bs, in, in, out, outR, 3);
    const double expected[3] = {5.0680613609e-08, 1.290650606e-10, 1.84215794518e-08};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], expected[i], expected[i] * 1e-10) << i;
    }
    EXPECT_EQ(out[1], 10937717.0 * 1.18e-17);
    EXPECT_EQ(out[2], 1561150801.0 * 1.18e-17);
}

TEST(InputGuard, ThresholdIsStrict)
{
    const double cases[] = {1.18e-23, -1.18e-23, std::nextafter(1.18e-23, 1.0)};
    for (double x : cases) {
        EXPECT_EQ(guardInput(x, 123u), x);
    }
    EXPECT_EQ(guardInput(std::nextafter(1.18e-23, 0.0), 100u), 100.0 * 1.18e-17);
    EXPECT_EQ(guardInput(static_cast<double>(FLT_MIN) * 0.5, 100u), 100.0 * 1.18e-17);
    EXPECT_TRUE(std::isnan(guardInput(std::nan(""), 100u)));
}

// Output at 0: every mix is zero and the float form stores the dither alone.
TEST(Dither, FirstValueUsesTheAdvancedWord)
{
    SignalState st = freshState(4294967255u);
    const BlockSettings bs = settingsAt(44100.0f, kDefaultInput, 0.0f, 1.0f);
    const float in[1] = {0.0f};
    float outL[1], outR[1];
    test::processBlock(st, bs, in, in, outL, outR, 1);
    EXPECT_EQ(outL[0], -5.4191932719049873e-08f);
    EXPECT_EQ(static_cast<double>(outL[0]), -5.4191932719049873e-08);
    EXPECT_EQ(st.noiseL, 10937717u);
}

TEST(Dither, ExponentIsThatOfTheNarrowedValue)
{
    // 0.99999999 narrows to 1.0f, whose exponent is 1: the dither scale is 2^63.
    uint32_t word = 4294967255u;
    const float got = ditherToFloat(0.99999999, word);
    const double noise = (static_cast<double>(word) - 2147483647.0) * 5.5e-36;
    EXPECT_EQ(got, static_cast<float>(std::ldexp(1.0, 63) * noise + 0.99999999));
    EXPECT_EQ(frexpExponent(static_cast<double>(static_cast<float>(0.99999999))), 1);
    EXPECT_EQ(frexpExponent(0.0), 0);
}

TEST(Dither, StaysBelowOneFloatStep)
{
    uint32_t word = 12345u;
    for (int i = 0; i < 20000; ++i) {
        const double mix = 0.3 + i * 3.1e-5;
        const float got = ditherToFloat(mix, word);
        const float nearest = static_cast<float>(mix);
        EXPECT_LE(std::fabs(static_cast<double>(got) - static_cast<double>(nearest)),
                  static_cast<double>(std::nextafter(nearest, 2.0f) - nearest))
            << mix;
    }
}

// Beyond the float range the float form stores an infinity of the mix's
// sign, whatever the compiler makes of an out-of-range conversion.
TEST(FloatOverflow, MixBeyondFloatRangeIsStoredAsInfinity)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(narrowToFloat(0x1.ffffffp127), kInf);  // the tie rounds to even, upward
    EXPECT_EQ(narrowToFloat(std::nextafter(0x1.ffffffp127, 0.0)), FLT_MAX);
    EXPECT_EQ(narrowToFloat(-0x1.ffffffp127), -kInf);
    EXPECT_EQ(narrowToFloat(1.0e300), kInf);
    uint32_t word = 99u;
    EXPECT_EQ(ditherToFloat(1.0e39, word), kInf);
    EXPECT_EQ(ditherToFloat(-1.0e39, word), -kInf);
    EXPECT_TRUE(std::isnan(ditherToFloat(std::nan(""), word)));

    // Through a whole block: a Dry/Wet of -1 (hosts may automate past the
    // range) doubles the dry full-scale input past FLT_MAX.
    SignalState st = freshState();
    const BlockSettings bs = settingsAt(44100.0f, kDefaultInput, 1.0f, -1.0f);
    const float inL[2] = {FLT_MAX, 0.5f};
    const float inR[2] = {-FLT_MAX, -0.5f};
    float outL[2], outR[2];
    test::processBlock(st, bs, inL, inR, outL, outR, 2);
    EXPECT_EQ(outL[0], kInf);
    EXPECT_EQ(outR[0], -kInf);
    EXPECT_TRUE(std::isfinite(outL[1]));
}

TEST(EmptyBlocks, ChangeNothing)
{
    const Stereo<double> warm = test::testSignal<double>(100);
    SignalState st = freshState();
    test::processBlock(st, settingsAt(96000.0f), warm.l.data(), warm.r.data(), Stereo<double>(100).l.data(),
                       Stereo<double>(100).r.data(), 100);
    for (int32_t frames : {0, -1, -4096}) {
        const SignalState before = st;
        double outL[4] = {7, 7, 7, 7}, outR[4] = {7, 7, 7, 7};
        float foutL[4] = {7, 7, 7, 7}, foutR[4] = {7, 7, 7, 7};
        const float fin[4] = {};
        test::processBlock(st, settingsAt(96000.0f), warm.l.data(), warm.r.data(), outL, outR, frames);
        test::processBlock(st, settingsAt(96000.0f), fin, fin, foutL, foutR, frames);
        EXPECT_TRUE(test::sameState(st, before)) << frames;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(outL[i], 7.0);
            EXPECT_EQ(foutR[i], 7.0f);
        }
    }
}

// How a host cuts the stream must not change a single bit.
class BlockSplit : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlockSplit, OutputIsIndependentOfBlockSize)
{
    const Stereo<float> input = test::testSignal<float>(5000);
    for (float rate : {44100.0f, 192000.0f, 705600.0f}) {
        const BlockSettings bs = settingsAt(rate, 0.37f, 0.8f, 0.9f);
        const Stereo<float> whole = test::render(freshState(), bs, input, 5000);
        const Stereo<float> split = test::render(freshState(), bs, input, GetParam());
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(bitsOf(whole.l[i]), bitsOf(split.l[i])) << rate << " frame " << i;
            ASSERT_EQ(bitsOf(whole.r[i]), bitsOf(split.r[i])) << rate << " frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlockSizes, BlockSplit, ::testing::Values(1, 7, 32, 33, 64, 511, 4096));

// N double frames then M float frames leave the state and give the guard
// values exactly as N + M float frames do.
TEST(SampleWidths, ShareOneStateSeamlessly)
{
    const Stereo<float> input = test::testSignal<float>(3000);
    const BlockSettings bs = settingsAt(176400.0f, 0.5f, 0.7f, 0.6f);
    const int32_t n = 1237;
    const int32_t m = static_cast<int32_t>(input.size()) - n;

    SignalState allFloat = freshState();
    Stereo<float> expected(input.size());
    test::processBlock(allFloat, bs, input.l.data(), input.r.data(), expected.l.data(), expected.r.data(), n + m);

    SignalState mixed = freshState();
    Stereo<double> wideIn(n), wideOut(n);
    for (int32_t i = 0; i < n; ++i) {
        wideIn.l[i] = input.l[i];
        wideIn.r[i] = input.r[i];
    }
    test::processBlock(mixed, bs, wideIn.l.data(), wideIn.r.data(), wideOut.l.data(), wideOut.r.data(), n);
    Stereo<float> tail(m);
    test::processBlock(mixed, bs, &input.l[n], &input.r[n], tail.l.data(), tail.r.data(), m);

    EXPECT_TRUE(test::sameState(mixed, allFloat));
    for (int32_t i = 0; i < m; ++i) {
        ASSERT_EQ(bitsOf(tail.l[i]), bitsOf(expected.l[n + i])) << i;
        ASSERT_EQ(bitsOf(tail.r[i]), bitsOf(expected.r[n + i])) << i;
    }
    // The double frames are the undithered mixes of the same frames.
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_LE(std::fabs(wideOut.l[i] - expected.l[i]), 2.4e-7 * std::fmax(1.0, std::fabs(wideOut.l[i])));
    }
}

template <typename T>
void checkAliasing()
{
    const Stereo<T> input = test::testSignal<T>(2000);
    const BlockSettings bs = settingsAt(96000.0f, 0.6f, 0.9f, 0.75f);
    const Stereo<T> separate = test::render(freshState(), bs, input, 256);

    Stereo<T> inPlace = input;
    SignalState st = freshState();
    test::processBlock(st, bs, inPlace.l.data(), inPlace.r.data(), inPlace.l.data(), inPlace.r.data(),
                       static_cast<int32_t>(input.size()));

    Stereo<T> crossed = input;
    SignalState st2 = freshState();
    // outputs[0] is inputs[1] and outputs[1] is inputs[0].
    test::processBlock(st2, bs, crossed.l.data(), crossed.r.data(), crossed.r.data(), crossed.l.data(),
                       static_cast<int32_t>(input.size()));

    for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(bitsOf(inPlace.l[i]), bitsOf(separate.l[i])) << i;
        ASSERT_EQ(bitsOf(inPlace.r[i]), bitsOf(separate.r[i])) << i;
        ASSERT_EQ(bitsOf(crossed.r[i]), bitsOf(separate.l[i])) << i;
        ASSERT_EQ(bitsOf(crossed.l[i]), bitsOf(separate.r[i])) << i;
    }
}

TEST(Buffers, InPlaceAndCrossedMatchSeparate)
{
    checkAliasing<float>();
    checkAliasing<double>();
}

// A NaN sample makes its own frame's mix NaN (the dry term is dry * NaN, even
// for a fully wet mix: a NaN input is the upstream's fault, and guarding the
// dry term would put a test in every finite frame's path) and
// pins the weight at 2 while it sits in the pre rings; the output is finite
// again from the next frame, since the shaper clamps NaN to its bound.
TEST(NonFinite, NaNInputPath)
{
    for (float dryWet : {0.0f, 0.5f, 1.0f}) {
        SignalState st = freshState();
        const BlockSettings bs = settingsAt(88200.0f, 0.3f, 1.0f, dryWet);
        double inL[12], inR[12], outL[12], outR[12];
        for (int i = 0; i < 12; ++i) {
            inL[i] = 0.25 * std::sin(i * 0.3);
            inR[i] = inL[i];
        }
        inL[3] = std::nan("");
        test::processBlock(st, bs, inL, inR, outL, outR, 12);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(std::isnan(outL[i]), i == 3) << "frame " << i << " dry/wet " << dryWet;
            EXPECT_TRUE(std::isfinite(outR[i]));
        }
    }
}

// Every sample rate a host may set, however wrong, gives finite output for a
// finite input; minus infinity goes the way of plus infinity.
TEST(NonFinite, HostileSampleRatesKeepTheOutputFinite)
{
    const float kInf = std::numeric_limits<float>::infinity();
    const float rates[] = {std::nanf(""), kInf, -kInf, 0.0f, -44100.0f, 1.0e12f, -1.0e12f};
    const Stereo<double> in = test::testSignal<double>(1500);
    for (float rate : rates) {
        const BlockSettings bs = settingsAt(rate, 0.3f, 1.0f, 0.5f);
        Stereo<double> out(in.size());
        SignalState st = freshState();
        test::processBlock(st, bs, in.l.data(), in.r.data(), out.l.data(), out.r.data(),
                           static_cast<int32_t>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << "rate " << rate << " frame " << i;
        }
    }
    const BlockSettings minus = settingsAt(-kInf, 0.3f, 1.0f, 0.5f);
    const BlockSettings plus = settingsAt(kInf, 0.3f, 1.0f, 0.5f);
    EXPECT_EQ(bitsOf(minus.rateScale), bitsOf(plus.rateScale));
    EXPECT_EQ(minus.ladderDepth, plus.ladderDepth);
}

}  // namespace
}  // namespace fernquill
