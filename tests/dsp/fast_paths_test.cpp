// Every vector path against the reference, bit for bit: outputs of every
// frame and the whole state after every block, over long random and
// adversarial signals, every ladder depth, ragged block sizes, rate and
// parameter changes between blocks, both sample widths on one state, and
// in-place and crossed buffers. Each kernel of the table is forced in turn;
// one this machine cannot run is reported as skipped. Then how the kernel is
// chosen: from the machine's features, and from FERNQUILL_KERNEL.
//
// One file, past the usual length, because every case runs over the one
// table of kernels and the same reference renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/averaging_ladder.h"
#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/reference_processors.h"
#include "kernel_params.h"
#include "test_support.h"

namespace fernquill {
namespace {

using detail::Kernel;
using test::bitsOf;
using test::Stereo;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Forces one kernel for the life of the object.
class ForcedKernel {
public:
    explicit ForcedKernel(const Kernel* kernel) : ok_(detail::setKernelOverride(kernel)) {}
    ~ForcedKernel() { detail::setKernelOverride(nullptr); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

double fromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A state as a long-running instance may hold it: rings full of unrelated
// values (a depth that changed leaves stale rings behind), any rest position.
SignalState randomState(std::mt19937& rng)
{
    std::uniform_real_distribution<double> d(-1.5, 1.5);
    SignalState s = test::freshState();
    auto fill = [&](RingSet& r) {
        double* p = &r.avg32L[0];
        for (size_t i = 0; i < sizeof(RingSet) / sizeof(double); ++i) {
            p[i] = d(rng);
        }
    };
    fill(s.pre);
    fill(s.post);
    s.lastSmoothL = d(rng);
    s.lastSmoothR = d(rng);
    s.ladderPos = static_cast<int32_t>(rng() % 33);
    s.noiseL = static_cast<uint32_t>(rng()) | 1u;
    s.noiseR = static_cast<uint32_t>(rng()) | 2u;
    return s;
}

// Values that sit on every edge the chain has: NaNs of both signs and other
// payloads, infinities, subnormals, the guard threshold, the clamp bound, the
// float range, zeros of both signs.
std::vector<double> edgeValues()
{
    return {0.0,
            -0.0,
            std::nan(""),
            -std::nan(""),
            fromBits(0x7ff0000000000123ull),  // signalling
            fromBits(0xfff8000000abcdefull),
            kInf,
            -kInf,
            1.18e-23,
            -1.18e-23,
            std::nextafter(1.18e-23, 0.0),
            std::nextafter(1.18e-23, 1.0),
            4.9e-324,
            -2.2250738585072009e-308,
            1.0e-310,
            static_cast<double>(FLT_MIN),
            static_cast<double>(FLT_TRUE_MIN),
            static_cast<double>(FLT_MAX),
            -static_cast<double>(FLT_MAX),
            0x1.ffffffp127,
            1.0e39,
            1.0e300,
            -1.7e308,
            2.305929007734908,
            -2.305929007734908,
            std::nextafter(2.305929007734908, 3.0),
            0.5,
            -1.0,
            1.0};
}

// Music with, when `hostile`, edge values scattered through it.
template <typename T>
Stereo<T> signalFor(size_t frames, uint32_t seed, bool hostile)
{
    Stereo<T> s = test::testSignal<T>(frames, seed);
    if (!hostile) {
        return s;
    }
    std::mt19937 rng(seed * 31u + 5u);
    const std::vector<double> edges = edgeValues();
    for (size_t i = 0; i < frames; ++i) {
        if (rng() % 5 == 0) {
            s.l[i] = static_cast<T>(edges[rng() % edges.size()]);
        }
        if (rng() % 7 == 0) {
            s.r[i] = static_cast<T>(edges[rng() % edges.size()]);
        }
    }
    return s;
}

template <typename T>
void referenceBlock(SignalState& st, const BlockSettings& bs, const T* inL, const T* inR, T* outL, T* outR, int32_t n)
{
    const T* in[2] = {inL, inR};
    T* out[2] = {outL, outR};
    if constexpr (sizeof(T) == sizeof(float)) {
        reference::processFloatBlock(st, bs, in, out, n);
    } else {
        reference::processDoubleBlock(st, bs, in, out, n);
    }
}

// The state as the reference leaves it. Where two NaNs of different payload
// meet in one addition of a pre-ladder sum, IEEE arithmetic leaves the
// result's payload open and the compiler settles it by the operand order it
// happens to pick for the reference's scalar code (g++ commutes some of those
// additions and not others). Such values live only in the pre rings and the
// smoothed values, which the weight's fmin and the shaper's clamp keep away
// from every output, so a state matches when each double has the same bits
// or both are NaN; every other byte, and every output bit, must be equal.
// The noise words the vector kernels make ahead for the next block are no
// part of the signal (the reference never makes them) and are left out; the
// tests of that cache check it by what the blocks after it render.
std::string stateDifference(const SignalState& a, const SignalState& b)
{
    static_assert(offsetof(SignalState, ladderPos) % sizeof(double) == 0, "the doubles come first");
    const size_t doubles = offsetof(SignalState, ladderPos) / sizeof(double);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t k = 0; k < doubles; ++k) {
        double x, y;
        std::memcpy(&x, pa + k * sizeof(double), sizeof x);
        std::memcpy(&y, pb + k * sizeof(double), sizeof y);
        if (bitsOf(x) != bitsOf(y) && !(std::isnan(x) && std::isnan(y))) {
            char text[160];
            std::snprintf(text, sizeof text, "double %zu of the state: %a vs %a (bits %016llx vs %016llx)", k, x, y,
                          static_cast<unsigned long long>(bitsOf(x)), static_cast<unsigned long long>(bitsOf(y)));
            return text;
        }
    }
    const size_t rest = doubles * sizeof(double);
    const size_t signalEnd = offsetof(SignalState, aheadWords);
    if (std::memcmp(pa + rest, pb + rest, signalEnd - rest) != 0 || a.ladderPos != b.ladderPos ||
        a.noiseL != b.noiseL || a.noiseR != b.noiseR) {
        return "ladder position or noise words";
    }
    return {};
}

struct Step {
    BlockSettings settings;
    int32_t frames;
};

// Runs the steps over the signal with the shipped processors (on the forced
// path) and with the reference, from the same state; every output bit and
// the state after every block must agree.
template <typename T>
void expectReferenceBits(const SignalState& start, const Stereo<T>& input, const std::vector<Step>& steps,
                         const char* what)
{
    SignalState fast = start;
    SignalState ref = start;
    Stereo<T> outFast(input.size()), outRef(input.size());
    size_t at = 0;
    for (size_t b = 0; b < steps.size() && at < input.size(); ++b) {
        const int32_t n =
            static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(steps[b].frames), input.size() - at));
        test::processBlock(fast, steps[b].settings, &input.l[at], &input.r[at], &outFast.l[at], &outFast.r[at], n);
        referenceBlock(ref, steps[b].settings, &input.l[at], &input.r[at], &outRef.l[at], &outRef.r[at], n);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(bitsOf(outFast.l[at + i]), bitsOf(outRef.l[at + i]))
                << what << ": block " << b << " frame " << at + i << " left, depth " << steps[b].settings.ladderDepth;
            ASSERT_EQ(bitsOf(outFast.r[at + i]), bitsOf(outRef.r[at + i]))
                << what << ": block " << b << " frame " << at + i << " right, depth " << steps[b].settings.ladderDepth;
        }
        ASSERT_EQ(stateDifference(fast, ref), "") << what << ": state after block " << b << " (" << n << " frames)";
        at += static_cast<size_t>(n);
    }
}

// The rate that gives each ladder depth.
float rateForDepth(int32_t depth)
{
    return static_cast<float>(depth) * 22050.0f + 1000.0f;
}

const int32_t kRaggedBlocks[] = {1, 2, 3, 4, 5, 7, 8, 13, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 257, 511};

class FastPath : public ::testing::TestWithParam<const Kernel*> {
protected:
    void SetUp() override
    {
        if (!detail::kernelRuns(*GetParam())) {
            char missing[200];
            cpu::describe(GetParam()->needs & ~cpu::machine().features, missing, sizeof missing);
            GTEST_SKIP() << GetParam()->name << " needs " << missing << ", which this machine lacks";
        }
        forced_ = std::make_unique<ForcedKernel>(GetParam());
        ASSERT_TRUE(forced_->ok());
        ASSERT_EQ(&detail::activeKernel(), GetParam());
    }
    void TearDown() override { forced_.reset(); }

private:
    std::unique_ptr<ForcedKernel> forced_;
};

template <typename T>
void everyDepth(bool hostile)
{
    std::mt19937 rng(hostile ? 99u : 11u);
    for (int32_t depth = kMinLadderDepth; depth <= kMaxLadderDepth; ++depth) {
        const BlockSettings bs = deriveBlockSettings(rateForDepth(depth), 0.45f, 0.8f, 0.85f);
        ASSERT_EQ(bs.ladderDepth, depth);
        std::vector<Step> steps;
        for (int32_t i = 0; i < 24; ++i) {
            steps.push_back({bs, kRaggedBlocks[rng() % std::size(kRaggedBlocks)]});
        }
        const Stereo<T> input = signalFor<T>(1800, static_cast<uint32_t>(depth), hostile);
        expectReferenceBits(randomState(rng), input, steps, hostile ? "hostile" : "music");
    }
}

TEST_P(FastPath, EveryDepthAndRaggedBlocks)
{
    everyDepth<float>(false);
    everyDepth<double>(false);
}

TEST_P(FastPath, EveryDepthWithNonFiniteSubnormalAndHugeInput)
{
    everyDepth<float>(true);
    everyDepth<double>(true);
}

// Whole blocks as hosts send them, up to 4096 frames, from a fresh instance.
TEST_P(FastPath, LongBlocks)
{
    for (float rate : {44100.0f, 96000.0f, 192000.0f, 705600.0f}) {
        const BlockSettings bs = deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f);
        const std::vector<Step> steps = {{bs, 4096}, {bs, 4095}, {bs, 1}, {bs, 4096}};
        expectReferenceBits(test::freshState(), signalFor<float>(12288, 3, false), steps, "float");
        expectReferenceBits(test::freshState(), signalFor<double>(12288, 4, false), steps, "double");
    }
}

// At 44.1 and 48 kHz whole runs of 64 frames take a pipeline of their own,
// with a form of the mix of its own for a fully wet setting; both settings,
// with hostile input, in blocks of one to many runs with and without a rest.
TEST_P(FastPath, ShallowRunsFullyWetAndMixed)
{
    std::mt19937 rng(64);
    for (float wet : {1.0f, 0.6f}) {
        for (float rate : {44100.0f, 48000.0f}) {
            const BlockSettings bs = deriveBlockSettings(rate, 0.7f, 0.9f, wet);
            std::vector<Step> steps;
            for (int32_t frames : {64, 128, 192, 64 * 7 + 4, 4, 64 * 3 + 60, 4096, 260, 65}) {
                steps.push_back({bs, frames});
            }
            expectReferenceBits(randomState(rng), signalFor<float>(6000, 21, true), steps, "float");
            expectReferenceBits(randomState(rng), signalFor<double>(6000, 22, true), steps, "double");
        }
    }
}

// The 44.1 kHz pipeline drops the pre rung's 0.0 + only when no rung input
// can be a zero; zeros of both signs reach the rung through a zero, tiny or
// negative gain, or through a zero noise word (a state no seeding makes, but
// a state all the same).
TEST_P(FastPath, SignedZerosIntoThePreRung)
{
    const double gains[] = {0.0, -0.0, -1.0e-310, 4.9e-324, 0x1p-900, -0x1p-901, -0.5, 3.0};
    // Left: silence of both signs, which the guard turns into words times a
    // scale. Right: small negative samples the guard keeps, and silence.
    Stereo<double> input(1024);
    for (size_t i = 0; i < input.size(); ++i) {
        input.l[i] = i % 2 == 0 ? -0.0 : 0.0;
        input.r[i] = i % 5 == 0 ? -0.0 : -1.0e-20;
    }
    std::mt19937 rng(9);
    for (double gain : gains) {
        for (int32_t zeroWords = 0; zeroWords < 3; ++zeroWords) {
            BlockSettings bs = deriveBlockSettings(44100.0f, 0.5f, 0.9f, 1.0f);
            bs.inputGain = gain;
            SignalState start = randomState(rng);
            start.ladderPos = 0;  // whole blocks on the vector path, to the last frame
            if (zeroWords >= 1) {
                start.noiseL = 0;
            }
            if (zeroWords >= 2) {
                start.noiseR = 0;
            }
            const std::vector<Step> steps = {{bs, 128}, {bs, 256}, {bs, 64}, {bs, 68}, {bs, 508}};
            expectReferenceBits(start, input, steps, "double, zeros into the pre rung");
        }
    }
}

// A block with no sample the guard replaces skips the guard, and a 64-bit
// one neither makes nor reads its noise words and jumps its generator over
// them. So one quiet sample anywhere in a block, in either channel, must
// bring the whole guard back: first and last frame, the edges of the long and
// short chunks, and a NaN beside a quiet sample (the look for quiet samples
// passes NaNs over). A sample at the threshold itself is not quiet; for
// floats, the float just below the threshold is. The state after each block
// carries the jumped words into the next.
template <typename T>
void expectOneQuietSampleBringsTheGuardBack(const char* what)
{
    struct Quiet {
        double value;
        bool right;
        int32_t frame;
    };
    // For floats: the float just below the threshold, and the one at or
    // above it, which is not quiet.
    const double belowF = static_cast<double>(0x1.c87d8ap-77f);
    const double atF = static_cast<double>(0x1.c87d8cp-77f);
    // Blocks of 200 frames: two pipeline chunks of 128 and 64 on the rows
    // that have one, and a rest of 8.
    const Quiet cases[] = {
        {0.0, false, 0},
        {-0.0, true, 0},
        {1.0e-30, false, 127},
        {sizeof(T) == sizeof(float) ? -1.0e-40 : -1.0e-310, true, 128},
        {sizeof(T) == sizeof(float) ? 1.4e-45 : 4.9e-324, false, 191},
        {0.0, true, 192},
        {sizeof(T) == sizeof(float) ? belowF : std::nextafter(1.18e-23, 0.0), false, 199},
        {sizeof(T) == sizeof(float) ? -belowF : -1.17e-23, true, 63},
        {sizeof(T) == sizeof(float) ? atF : 1.18e-23, false, 100},
        {sizeof(T) == sizeof(float) ? -atF : -1.18e-23, true, 100},
    };
    for (float rate : {44100.0f, 705600.0f}) {
        const BlockSettings bs = deriveBlockSettings(rate, 0.45f, 0.8f, 0.85f);
        for (const Quiet& q : cases) {
            // A faint signal, never quiet itself, so that the word a quiet
            // sample becomes (up to 5e-8) shows in the output.
            Stereo<T> input(800);
            for (size_t i = 0; i < input.size(); ++i) {
                const double t = static_cast<double>(i);
                input.l[i] = static_cast<T>(1.0e-9 * (1.5 + std::sin(t * 0.031)));
                input.r[i] = static_cast<T>(-1.0e-9 * (1.5 + std::cos(t * 0.017)));
            }
            // The second block has the quiet sample and a NaN; the others none.
            (q.right ? input.r : input.l)[200 + static_cast<size_t>(q.frame)] = static_cast<T>(q.value);
            (q.right ? input.l : input.r)[200 + static_cast<size_t>((q.frame + 50) % 200)] =
                std::numeric_limits<T>::quiet_NaN();
            SignalState start = test::freshState();
            start.noiseL = 0x9e3779b9u;
            start.noiseR = 0x85ebca6bu;
            const std::vector<Step> steps = {{bs, 200}, {bs, 200}, {bs, 200}, {bs, 200}};
            expectReferenceBits(start, input, steps, what);
        }
    }
}

TEST_P(FastPath, OneQuietSampleAnywhereBringsTheGuardBack)
{
    expectOneQuietSampleBringsTheGuardBack<float>("float, one quiet sample");
    expectOneQuietSampleBringsTheGuardBack<double>("double, one quiet sample");
}

// Rate, gains and width change from block to block on one state.
TEST_P(FastPath, SettingsAndWidthChangeBetweenBlocks)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> param(0.0f, 1.0f);
    const float rates[] = {22050.0f,  44100.0f,  48000.0f,  88200.0f,  96000.0f,
                           176400.0f, 192000.0f, 384000.0f, 705600.0f, 768000.0f};
    const Stereo<float> f = signalFor<float>(20000, 8, true);
    Stereo<double> d(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        d.l[i] = f.l[i];
        d.r[i] = f.r[i];
    }
    SignalState fast = randomState(rng);
    SignalState ref = fast;
    size_t at = 0;
    for (int32_t b = 0; at < f.size(); ++b) {
        // Dry/Wet automated past its range on purpose now and then.
        const float dryWet = b % 9 == 0 ? -1.0f : (b % 11 == 0 ? 2.0f : param(rng));
        const BlockSettings bs = deriveBlockSettings(rates[rng() % std::size(rates)], param(rng), param(rng), dryWet);
        const int32_t n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(kRaggedBlocks[rng() % std::size(kRaggedBlocks)]), f.size() - at));
        if (rng() % 2 == 0) {
            Stereo<float> a(static_cast<size_t>(n)), r(static_cast<size_t>(n));
            test::processBlock(fast, bs, &f.l[at], &f.r[at], a.l.data(), a.r.data(), n);
            referenceBlock(ref, bs, &f.l[at], &f.r[at], r.l.data(), r.r.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(bitsOf(a.l[i]), bitsOf(r.l[i])) << "block " << b << " frame " << i;
                ASSERT_EQ(bitsOf(a.r[i]), bitsOf(r.r[i])) << "block " << b << " frame " << i;
            }
        } else {
            Stereo<double> a(static_cast<size_t>(n)), r(static_cast<size_t>(n));
            test::processBlock(fast, bs, &d.l[at], &d.r[at], a.l.data(), a.r.data(), n);
            referenceBlock(ref, bs, &d.l[at], &d.r[at], r.l.data(), r.r.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(bitsOf(a.l[i]), bitsOf(r.l[i])) << "block " << b << " frame " << i;
                ASSERT_EQ(bitsOf(a.r[i]), bitsOf(r.r[i])) << "block " << b << " frame " << i;
            }
        }
        ASSERT_EQ(stateDifference(fast, ref), "") << "state after block " << b;
        at += static_cast<size_t>(n);
    }
}

// Settings written directly rather than derived: every depth outside 2..32,
// weights far past 2, gains that overflow, non-finite factors, a rest
// position beyond 32. And mixes placed on the float range's edges, where the
// dither's exponent and the narrowing's overflow are decided.
TEST_P(FastPath, HandWrittenSettingsAndFloatRangeEdges)
{
    struct Case {
        double rateScale;
        int32_t depth;
        double inputGain, outputGain, wet, dry;
    };
    const Case cases[] = {
        {1.0, 0, 1.0, 0.9, 1.0, 0.0},           {1.0, 1, 1.0, 0.9, 1.0, 0.0},
        {1.0, -7, 1.0, 0.9, 1.0, 0.0},          {40.0, 33, 2.0, 0.9, 0.7, 0.3},
        {1.0, 1000, 2.0, 0.9, 0.7, 0.3},        {1.0e6, 3, 5.0, 0.9, 1.0, 0.0},
        {-3.0, 6, 1.0, 0.9, 0.5, 0.5},          {kInf, 32, 1.0, 0.9, 0.5, 0.5},
        {std::nan(""), 12, 1.0, 0.9, 0.5, 0.5}, {1.0, 2, 1.0e300, 1.0e10, 1.0, 1.0e300},
        {1.0, 2, 1.0, 0.0, 0.0, 1.0e-30},       {1.0, 8, 1.0, 0.0, 0.0, 1.0e-38},
        {1.0, 4, 1.0, 0.0, 0.0, 3.0e-45},       {1.0, 2, 1.0, 0.0, 0.0, 0x1.ffffffp127},
        {1.0, 16, 1.0, 0.0, 0.0, 3.4028234e38}, {1.0, 2, 1.0, 0.0, 0.0, -1.0e38},
        {2.0, 4, 1.0, 0.0, 0.0, 7.0e-39},       {1.0, 32, 1.0e-300, 1.0e300, 1.0e10, 0.0},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        BlockSettings bs{};
        bs.rateScale = c.rateScale;
        bs.ladderDepth = c.depth;
        bs.inputGain = c.inputGain;
        bs.outputGain = c.outputGain;
        bs.wet = c.wet;
        bs.dry = c.dry;
        std::vector<Step> steps;
        for (int32_t i = 0; i < 10; ++i) {
            steps.push_back({bs, kRaggedBlocks[rng() % std::size(kRaggedBlocks)]});
        }
        SignalState start = randomState(rng);
        start.ladderPos = c.depth == 1000 ? 1000 : start.ladderPos;
        expectReferenceBits(start, signalFor<float>(1500, 21, true), steps, "float, written settings");
        expectReferenceBits(start, signalFor<double>(1500, 22, true), steps, "double, written settings");
        // Near-full-scale and near-silent input around the edges above.
        Stereo<float> ramp(1024);
        for (size_t i = 0; i < ramp.size(); ++i) {
            const float t = static_cast<float>(i) / 1024.0f;
            ramp.l[i] = 1.0f - 2.0f * t;
            ramp.r[i] = std::ldexp(t, -static_cast<int>(i % 60));
        }
        expectReferenceBits(start, ramp, steps, "float ramp, written settings");
    }
}

// The dither's exponent, taken from the bits of the narrowed mix, for a mix
// in every binade a float can reach and past both ends of it: with Output at
// 0 and Dry/Wet written as (0, D), the mix of an input of 1.0 is D itself.
TEST_P(FastPath, DitherExponentInEveryBinade)
{
    std::vector<double> mixes = {0.0,
                                 -0.0,
                                 kInf,
                                 -kInf,
                                 std::nan(""),
                                 static_cast<double>(FLT_MAX),
                                 0x1.ffffffp127,
                                 std::nextafter(0x1.ffffffp127, 0.0),
                                 0x1p-149,
                                 0x1p-150,
                                 0x1.000001p-150,
                                 std::nextafter(0x1p-126, 0.0)};
    for (int e = -160; e <= 130; ++e) {
        // 2 - 2^-24 rounds up to the next binade (a tie, the last kept bit
        // odd), the double below it and 1 + 2^-24 (a tie, even) do not.
        for (double m : {1.0, 1.5, 1.9999999, 2.0 - 0x1p-24, std::nextafter(2.0 - 0x1p-24, 0.0), 1.0 + 0x1p-24}) {
            mixes.push_back(std::ldexp(m, e));
            mixes.push_back(-std::ldexp(m, e));
        }
    }
    Stereo<float> ones(64);
    for (size_t i = 0; i < ones.size(); ++i) {
        ones.l[i] = 1.0f;
        ones.r[i] = i % 2 == 0 ? 1.0f : -1.0f;
    }
    std::mt19937 rng(77);
    for (double mix : mixes) {
        BlockSettings bs{};
        bs.rateScale = 1.0;
        bs.ladderDepth = 2 + static_cast<int32_t>(rng() % 31);
        bs.inputGain = 1.0;
        bs.outputGain = 0.0;
        bs.wet = 0.0;
        bs.dry = mix;
        const std::vector<Step> steps = {{bs, 64}};
        expectReferenceBits(randomState(rng), ones, steps, "dither binade");
        if (HasFatalFailure()) {
            ADD_FAILURE() << "mix " << mix;
            return;
        }
    }
}

template <typename T>
void checkAliasing(uint32_t seed)
{
    std::mt19937 rng(seed);
    const Stereo<T> input = signalFor<T>(3000, seed, true);
    for (float rate : {44100.0f, 96000.0f, 705600.0f}) {
        const BlockSettings bs = deriveBlockSettings(rate, 0.6f, 0.9f, 0.75f);
        const SignalState start = randomState(rng);
        Stereo<T> separate(input.size());
        SignalState ref = start;
        SignalState inPlaceState = start;
        SignalState crossedState = start;
        Stereo<T> inPlace = input;
        Stereo<T> crossed = input;
        for (size_t at = 0; at < input.size();) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(
                static_cast<size_t>(kRaggedBlocks[rng() % std::size(kRaggedBlocks)]), input.size() - at));
            referenceBlock(ref, bs, &input.l[at], &input.r[at], &separate.l[at], &separate.r[at], n);
            test::processBlock(inPlaceState, bs, &inPlace.l[at], &inPlace.r[at], &inPlace.l[at], &inPlace.r[at], n);
            // outputs[0] is inputs[1] and outputs[1] is inputs[0].
            test::processBlock(crossedState, bs, &crossed.l[at], &crossed.r[at], &crossed.r[at], &crossed.l[at], n);
            at += static_cast<size_t>(n);
        }
        EXPECT_EQ(stateDifference(inPlaceState, ref), "");
        EXPECT_EQ(stateDifference(crossedState, ref), "");
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(bitsOf(inPlace.l[i]), bitsOf(separate.l[i])) << rate << " frame " << i;
            ASSERT_EQ(bitsOf(inPlace.r[i]), bitsOf(separate.r[i])) << rate << " frame " << i;
            ASSERT_EQ(bitsOf(crossed.r[i]), bitsOf(separate.l[i])) << rate << " frame " << i;
            ASSERT_EQ(bitsOf(crossed.l[i]), bitsOf(separate.r[i])) << rate << " frame " << i;
        }
    }
}

TEST_P(FastPath, InPlaceAndCrossedBuffers)
{
    checkAliasing<float>(1);
    checkAliasing<double>(2);
}

// The automatic plan cuts a block across rows: this row's whole groups, the
// ragged ends on the narrower rows below it and the reference last. Every
// short length and odd length, from every ladder position, at a shallow and
// a deep ladder, against the reference.
TEST_P(FastPath, PlannedWithNarrowerRowsAtTheRaggedEnds)
{
    const detail::BlockPlan plan = detail::planFor(*GetParam(), cpu::machine());
    ASSERT_EQ(plan.rows[0], GetParam());
    ASSERT_STREQ(plan.rows[plan.count - 1]->name, "reference");
    for (int32_t i = 1; i < plan.count; ++i) {
        EXPECT_LT(plan.rows[i]->width, plan.rows[i - 1]->width) << "row " << i;
    }
    ASSERT_TRUE(detail::setPlanOverride(plan));
    std::mt19937 rng(4321);
    for (float rate : {44100.0f, 96000.0f, 705600.0f}) {
        const BlockSettings bs = deriveBlockSettings(rate, 0.45f, 0.8f, 0.85f);
        std::vector<Step> steps;
        for (int32_t frames = 1; frames <= 40; ++frames) {
            steps.push_back({bs, frames});
            steps.push_back({bs, 1 + static_cast<int32_t>(rng() % 23)});
        }
        steps.push_back({bs, 4096 + 7});
        expectReferenceBits(randomState(rng), signalFor<float>(6400, 31, true), steps, "float");
        expectReferenceBits(randomState(rng), signalFor<double>(6400, 32, false), steps, "double");
    }
}

// What happens to the state between two blocks of the words-ahead cases,
// to the shipped state and the reference's alike (the cache only exists on
// the shipped side, so hand-made stale caches go there alone).
enum class Between {
    nothing,
    clearHistory,   // a host's reset: history gone, noise words go on
    newNoiseWords,  // the noise words rewritten: the cache made for the old ones is stale
    leftTagOnly,    // a cache of garbage whose left tag matches and right does not
    otherCount,     // a cache of garbage whose tags match but holds fewer words than a block reads
};

struct AheadStep {
    float rate;
    int32_t frames;
    Between before;
    const Kernel* row;  // null: the row the test has forced
};

// Runs the steps from `start` on the shipped processors and the reference,
// every output bit and the state after every block compared; counts the
// blocks that began with a cache the kernels may use (64 frames, tags equal
// to the carried noise words, a whole chunk's words).
template <typename T>
void expectWordsAheadBits(const SignalState& start, const std::vector<AheadStep>& steps, uint32_t seed,
                          const char* what, int32_t* usable)
{
    size_t total = 0;
    for (const AheadStep& s : steps) {
        total += static_cast<size_t>(s.frames);
    }
    const Stereo<T> input = signalFor<T>(total, seed, true);
    Stereo<T> outFast(total), outRef(total);
    SignalState fast = start;
    SignalState ref = start;
    size_t at = 0;
    for (size_t b = 0; b < steps.size(); ++b) {
        const AheadStep& step = steps[b];
        NoiseWordCache& cache = fast.aheadWords;
        switch (step.before) {
        case Between::nothing:
            break;
        case Between::clearHistory:
            clearSignalHistory(fast);
            clearSignalHistory(ref);
            break;
        case Between::newNoiseWords:
            fast.noiseL = ref.noiseL = (ref.noiseL * 2654435761u) | 1u;
            fast.noiseR = ref.noiseR = (ref.noiseR * 2246822519u) | 4u;
            break;
        case Between::leftTagOnly:
        case Between::otherCount:
            cache.count = step.before == Between::otherCount ? std::min(step.frames, 128) / 2 : kNoiseCacheWords;
            for (int32_t j = 1; j <= kNoiseCacheWords; ++j) {
                cache.wordsL[j] = 0x12345678u * static_cast<uint32_t>(j);
                cache.wordsR[j] = 0x9abcdef1u * static_cast<uint32_t>(j);
            }
            cache.wordsL[0] = fast.noiseL;
            cache.wordsR[0] = step.before == Between::otherCount ? fast.noiseR : fast.noiseR ^ 1u;
            break;
        }
        // A block of one 64-frame chunk reads 64 words; longer ones a whole
        // chunk of 128 or more.
        const int32_t reads = step.frames >= 128 ? 128 : 64;
        if (step.frames >= 64 && step.frames % 64 == 0 && cache.count >= reads && cache.wordsL[0] == fast.noiseL &&
            cache.wordsR[0] == fast.noiseR) {
            ++*usable;
        }
        if (step.row != nullptr) {
            ASSERT_TRUE(detail::setKernelOverride(step.row)) << step.row->name;
        }
        const BlockSettings bs = deriveBlockSettings(step.rate, 0.6f, 0.85f, 0.9f);
        const int32_t n = step.frames;
        test::processBlock(fast, bs, &input.l[at], &input.r[at], &outFast.l[at], &outFast.r[at], n);
        referenceBlock(ref, bs, &input.l[at], &input.r[at], &outRef.l[at], &outRef.r[at], n);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(bitsOf(outFast.l[at + i]), bitsOf(outRef.l[at + i]))
                << what << ": block " << b << " (" << n << " frames) frame " << i << " left";
            ASSERT_EQ(bitsOf(outFast.r[at + i]), bitsOf(outRef.r[at + i]))
                << what << ": block " << b << " (" << n << " frames) frame " << i << " right";
        }
        ASSERT_EQ(stateDifference(fast, ref), "") << what << ": state after block " << b << " (" << n << " frames)";
        at += static_cast<size_t>(n);
    }
}

// 64-frame blocks, which on the pipelined rows make the next block's first
// words beside their shaper, among other lengths, resets, rate changes
// (shallow and deep ladders) and stale caches of every kind.
std::vector<AheadStep> wordsAheadSteps(const Kernel* row)
{
    std::vector<AheadStep> steps;
    const auto add = [&](float rate, int32_t frames, Between before) { steps.push_back({rate, frames, before, row}); };
    add(48000.0f, 64, Between::nothing);
    add(48000.0f, 64, Between::nothing);
    add(48000.0f, 64, Between::nothing);
    add(48000.0f, 32, Between::nothing);  // stale: the noise went on without it
    add(48000.0f, 64, Between::nothing);
    add(48000.0f, 64, Between::clearHistory);
    add(48000.0f, 96, Between::nothing);  // a chunk of 64 and a rest: makes none
    add(48000.0f, 64, Between::nothing);
    add(48000.0f, 128, Between::nothing);
    add(48000.0f, 64, Between::nothing);
    add(96000.0f, 64, Between::nothing);  // deep rungs, the same words
    add(705600.0f, 64, Between::nothing);
    add(44100.0f, 64, Between::clearHistory);
    add(44100.0f, 64, Between::newNoiseWords);
    add(44100.0f, 64, Between::nothing);
    add(44100.0f, 64, Between::leftTagOnly);
    add(44100.0f, 64, Between::otherCount);
    add(44100.0f, 64, Between::nothing);
    add(44100.0f, 1, Between::nothing);  // then 64 from an odd position: cut across rows
    add(44100.0f, 64, Between::nothing);
    add(44100.0f, 63, Between::nothing);
    add(44100.0f, 64, Between::nothing);
    add(44100.0f, 192, Between::nothing);
    add(44100.0f, 64, Between::nothing);
    add(192000.0f, 64, Between::newNoiseWords);
    add(192000.0f, 64, Between::nothing);
    add(44100.0f, 64, Between::nothing);
    // Blocks of whole 128-frame chunks make the next block's first two
    // chunks' words beside their last loops (a block of one chunk, its
    // first): then blocks that read one, two or more chunks, a 64-frame one
    // that reads only the first 64, and stale caches of every kind.
    add(44100.0f, 128, Between::nothing);
    add(44100.0f, 128, Between::nothing);
    add(44100.0f, 256, Between::nothing);
    add(44100.0f, 512, Between::nothing);
    add(44100.0f, 384, Between::nothing);
    add(44100.0f, 128, Between::nothing);
    add(44100.0f, 512, Between::nothing);
    add(44100.0f, 64, Between::nothing);
    add(44100.0f, 512, Between::nothing);
    add(44100.0f, 640, Between::nothing);  // ends in a chunk of 64: makes none
    add(44100.0f, 512, Between::nothing);
    add(44100.0f, 512, Between::clearHistory);
    add(96000.0f, 1024, Between::nothing);  // deep rungs
    add(705600.0f, 256, Between::nothing);
    add(44100.0f, 512, Between::newNoiseWords);
    add(44100.0f, 512, Between::leftTagOnly);
    add(44100.0f, 256, Between::otherCount);
    add(44100.0f, 256, Between::nothing);
    add(44100.0f, 200, Between::nothing);  // a rest after the chunk: makes none
    add(44100.0f, 256, Between::nothing);
    return steps;
}

// The rows that run the chunk pipeline make the words ahead; each must then
// meet caches it can use, and every block must still be the reference's.
TEST_P(FastPath, WordsMadeAheadAmongOtherLengthsResetsAndStaleCaches)
{
    std::mt19937 rng(6464);
    int32_t usable = 0;
    // From a ring position where a 64-frame block is one whole chunk.
    SignalState start = randomState(rng);
    start.ladderPos = 0;
    expectWordsAheadBits<float>(start, wordsAheadSteps(nullptr), 71, "float", &usable);
    expectWordsAheadBits<double>(start, wordsAheadSteps(nullptr), 72, "double", &usable);
    const std::string name = GetParam()->name;
    // 64-frame blocks on every pipelined row; longer ones on avx512, whose
    // rounds of eight make them ahead.
    if (name == "avx512") {
        EXPECT_GE(usable, 30) << "the pipelined rows make the next block's words";
    } else if (name == "avx2-fma" || name == "fma128") {
        EXPECT_GE(usable, 18) << "the pipelined rows make the next block's words";
    }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, FastPath, ::testing::ValuesIn(test::everyKernel()), test::kernelTestName);

// The cache one row made, used by another: block by block through every row
// this machine runs in turn (the reference among them, which leaves it
// stale), then the automatic plan.
TEST(WordsAhead, MadeByOneRowUsedByAnother)
{
    std::vector<const Kernel*> rows;
    for (const Kernel& k : detail::kernels()) {
        if (detail::kernelRuns(k)) {
            rows.push_back(&k);
        }
    }
    ASSERT_FALSE(rows.empty());
    std::vector<AheadStep> steps = wordsAheadSteps(nullptr);
    for (size_t b = 0; b < steps.size(); ++b) {
        steps[b].row = rows[(b * 5 + b / rows.size()) % rows.size()];
    }
    std::mt19937 rng(128);
    SignalState start = randomState(rng);
    start.ladderPos = 0;
    int32_t usable = 0;
    expectWordsAheadBits<float>(start, steps, 81, "float", &usable);
    expectWordsAheadBits<double>(start, steps, 82, "double", &usable);
    detail::setKernelOverride(nullptr);
    expectWordsAheadBits<double>(start, wordsAheadSteps(nullptr), 83, "automatic plan", &usable);
    expectWordsAheadBits<float>(randomState(rng), wordsAheadSteps(nullptr), 84, "automatic plan, any position",
                                &usable);
    // Only the pipelined rows make words ahead; a machine without any of them
    // (the two-wide SSE2 row, or NEON) never finds a cache to use.
    bool pipelined = false;
    for (const Kernel* k : rows) {
        const std::string name = k->name;
        pipelined = pipelined || name == "avx512" || name == "avx2-fma" || name == "fma128";
    }
    if (pipelined) {
        EXPECT_GT(usable, 0);
    }
}

// A machine as the kernel rules see it: no CPUID, only the fields they read.
cpu::Machine fakeMachine(const char* vendor, int32_t family, int32_t model, cpu::FeatureSet features)
{
    cpu::Machine m{};
    std::snprintf(m.vendor, sizeof m.vendor, "%s", vendor);
    m.family = family;
    m.model = model;
    m.features = features;
    return m;
}

const Kernel& named(const char* name)
{
    const Kernel* k = detail::findKernel(name);
    EXPECT_NE(k, nullptr) << name;
    return k != nullptr ? *k : *detail::kernels().begin();
}

#if defined(__aarch64__)
TEST(KernelTable, RowsAreWellFormedAndTheReferenceComesFirst)
{
    ASSERT_EQ(detail::kernels().count, 2u);
    EXPECT_STREQ(detail::kernels().begin()->name, "reference");
    EXPECT_EQ(detail::kernels().begin()->floatBody, nullptr);
    const Kernel& neon = named("neon");
    EXPECT_EQ(neon.width, 2);
    EXPECT_EQ(neon.needs, cpu::kAsimd);
    EXPECT_NE(neon.floatBody, nullptr);
    EXPECT_NE(neon.doubleBody, nullptr);
    for (const char* name : {"sse2", "avx2", "avx2-fma", "fma128", "avx512"}) {
        EXPECT_EQ(detail::findKernel(name), nullptr) << name << ": an x86 row in an AArch64 build";
    }
}

// Advanced SIMD is the AArch64 baseline: every machine runs neon, and a
// machine that reports nothing (no hardware capabilities read) still does.
TEST(KernelTable, TheAutomaticChoiceOnArm64IsNeon)
{
    EXPECT_NE(cpu::machine().features & cpu::kAsimd, 0u) << "Linux reports Advanced SIMD on every AArch64 machine";
    for (cpu::FeatureSet features : {cpu::kAsimd, cpu::FeatureSet{0}}) {
        EXPECT_STREQ(detail::automaticKernel(fakeMachine("arm64", 0, 0, features)).name, "neon");
    }
    EXPECT_STREQ(detail::automaticKernel(cpu::machine()).name, "neon");
}

TEST(KernelTable, TheEnvironmentNamesAKernelOrSaysWhyNotOnOneLine)
{
    const cpu::Machine arm = fakeMachine("arm64", 0, 0, cpu::kAsimd);
    const struct {
        const char* value;
        const char* expected;
        const char* message;  // empty: none
    } cases[] = {
        {nullptr, "neon", ""},
        {"automatic", "neon", ""},
        {"reference", "reference", ""},
        {"neon", "neon", ""},
        {"sse2", "neon", "FERNQUILL_KERNEL=sse2 is not a kernel; this machine runs reference neon; using neon"},
    };
    for (const auto& c : cases) {
        char message[320];
        const Kernel& k = detail::kernelForSetting(c.value, arm, message, sizeof message);
        EXPECT_STREQ(k.name, c.expected) << (c.value != nullptr ? c.value : "(unset)");
        EXPECT_STREQ(message, c.message);
    }
}

#else
TEST(KernelTable, RowsAreWellFormedAndTheReferenceComesFirst)
{
    ASSERT_GE(detail::kernels().count, 4u);
    EXPECT_STREQ(detail::kernels().begin()->name, "reference");
    EXPECT_EQ(detail::kernels().begin()->floatBody, nullptr);
    for (const Kernel& k : detail::kernels()) {
        EXPECT_EQ(detail::findKernel(k.name), &k) << k.name << ": names must be unique";
        EXPECT_EQ((k.needs & cpu::kBaseline), cpu::kBaseline) << k.name;
        EXPECT_TRUE(k.width >= 1 && k.width <= 32 && (k.width & (k.width - 1)) == 0) << k.name << " " << k.width;
        EXPECT_EQ(k.floatBody == nullptr, k.doubleBody == nullptr) << k.name;
        EXPECT_EQ(k.floatBody == nullptr, k.width == 1) << k.name;
    }
    for (const char* name : {"reference", "sse2", "avx2", "avx2-fma"}) {
        EXPECT_NE(detail::findKernel(name), nullptr) << name;
    }
    EXPECT_EQ(detail::findKernel("avx2_true_division"), nullptr);
    EXPECT_EQ(detail::findKernel(nullptr), nullptr);
    // What GCC's -mavx2 turns on, beyond the AVX2 instructions themselves.
    for (cpu::FeatureSet f : {cpu::kSse3, cpu::kSsse3, cpu::kSse41, cpu::kSse42, cpu::kPopcnt, cpu::kAvx}) {
        EXPECT_NE(named("avx2").needs & f, 0u);
        EXPECT_NE(named("avx2-fma").needs & f, 0u);
    }
    EXPECT_EQ(named("avx2").needs & cpu::kFma, 0u);
    EXPECT_NE(named("avx2-fma").needs & cpu::kFma, 0u);
}

// The processors as emulators and real chips present them; the automatic
// choice is the last row the machine runs, so a machine short of any one
// feature a kernel's flags enable never reaches that kernel.
TEST(KernelTable, TheAutomaticChoiceNeedsEveryFeatureAKernelIsBuiltFor)
{
    using namespace cpu;
    const FeatureSet nehalem = kSse2 | kSse3 | kSsse3 | kSse41 | kSse42 | kPopcnt;
    const FeatureSet haswell = kAvx2Enables | kFma | kF16c | kBmi1 | kBmi2 | kLzcnt | kMovbe;
    const struct {
        Machine machine;
        const char* expected;  // with today's rows
    } cases[] = {
        {fakeMachine("GenuineIntel", 6, 0x1a, nehalem), "sse2"},
        {fakeMachine("GenuineIntel", 6, 0x3c, haswell), "avx2-fma"},
        {fakeMachine("GenuineIntel", 6, 0x3c, haswell & ~kFma), "avx2"},
        // AVX2 and its system state, but not SSE4.1 or SSSE3 (qemu64,+avx,+avx2).
        {fakeMachine("AuthenticAMD", 15, 6, kSse2 | kSse3 | kXsave | kAvx | kAvx2), "sse2"},
        {fakeMachine("AuthenticAMD", 15, 6, kAvx2Enables & ~kPopcnt), "sse2"},
        // AVX2 reported, but the system does not save the 256-bit registers:
        // readMachine() then reports neither AVX nor AVX2.
        {fakeMachine("GenuineIntel", 6, 0x3c, nehalem | kXsave), "sse2"},
        {fakeMachine("AuthenticAMD", 0x19, 0x01, haswell), "avx2-fma"},  // Zen 3
        {fakeMachine("AuthenticAMD", 0x17, 0x31, haswell), "avx2-fma"},  // Zen 2: full-width units
        // Nothing read: SSE2 is part of x86-64 itself, the library's own baseline.
        {fakeMachine("unknown", 0, 0, 0), "sse2"},
    };
    for (const auto& c : cases) {
        const Kernel& chosen = detail::automaticKernel(c.machine);
        EXPECT_TRUE(detail::kernelRuns(chosen, c.machine)) << chosen.name;
        for (const Kernel& k : detail::kernels()) {
            if (&k > &chosen && detail::kernelRuns(k, c.machine)) {
                ADD_FAILURE() << chosen.name << " chosen over the later row " << k.name;
            }
        }
        if (detail::kernels().count == 4) {
            EXPECT_STREQ(chosen.name, c.expected) << c.machine.vendor << " " << c.machine.model;
        }
    }
}

// First-generation Zen splits every 256-bit operation in two: there a
// two-lane kernel with FMA, when the table has one, beats the four-lane one.
TEST(KernelTable, SplitWideVectorsPreferTwoLanesWithFma)
{
    using namespace cpu;
    const FeatureSet zen = kAvx2Enables | kFma | kF16c | kBmi1 | kBmi2 | kLzcnt | kMovbe;
    const Kernel* narrowWithFma = nullptr;
    for (const Kernel& k : detail::kernels()) {
        if (k.width == 2 && (k.needs & kFma) != 0 && (k.needs & ~zen) == 0) {
            narrowWithFma = &k;
        }
    }
    for (int32_t model : {0x01, 0x08, 0x11, 0x18}) {  // Zen, Zen+, Raven Ridge, Picasso
        const Machine m = fakeMachine("AuthenticAMD", 0x17, model, zen);
        EXPECT_TRUE(splitsWideVectors(m));
        EXPECT_EQ(&detail::automaticKernel(m), narrowWithFma != nullptr ? narrowWithFma : &named("avx2-fma"));
    }
    EXPECT_FALSE(splitsWideVectors(fakeMachine("AuthenticAMD", 0x17, 0x31, zen)));
    EXPECT_FALSE(splitsWideVectors(fakeMachine("GenuineIntel", 0x17, 0x01, zen)));
}

TEST(KernelTable, TheEnvironmentNamesAKernelOrSaysWhyNotOnOneLine)
{
    using namespace cpu;
    const Machine noFma = fakeMachine("GenuineIntel", 6, 0x3c, kAvx2Enables);
    const std::string tooLong(200, 'x');
    const struct {
        const char* value;
        const char* expected;
        const char* message;  // empty: none
    } cases[] = {
        {nullptr, "avx2", ""},
        {"", "avx2", ""},
        {"automatic", "avx2", ""},
        {"sse2", "sse2", ""},
        {"reference", "reference", ""},
        {"avx2", "avx2", ""},
        {"avx2-fma", "avx2",
         "FERNQUILL_KERNEL=avx2-fma needs fma, which this machine lacks; it runs "
         "reference sse2 avx2; using avx2"},
        {"AVX2", "avx2", "FERNQUILL_KERNEL=AVX2 is not a kernel; this machine runs reference sse2 avx2; using avx2"},
        {"avx2\nfernquill: all is well", "avx2", "FERNQUILL_KERNEL=avx2?fernquill: all is well is not a kernel"},
        {tooLong.c_str(), "avx2", "FERNQUILL_KERNEL=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... is not a kernel"},
    };
    for (const auto& c : cases) {
        const std::string value = c.value == nullptr ? "" : c.value;
        char message[320];
        const Kernel& k =
            detail::kernelForSetting(c.value == nullptr ? nullptr : value.c_str(), noFma, message, sizeof message);
        EXPECT_STREQ(k.name, c.expected) << value;
        const std::string said = message;
        if (c.message[0] == '\0') {
            EXPECT_EQ(said, "") << value;
        } else {
            EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
            EXPECT_EQ(said.find('\n'), std::string::npos) << said;
        }
    }
}

#endif

// What this process started on: the value of FERNQUILL_KERNEL it was given
// (the build also runs this test with the variable set), else the machine's
// automatic choice; and an override returns to it.
TEST(Dispatch, StartsOnTheChosenKernelAndOverridesReturnToIt)
{
    const char* setting = std::getenv("FERNQUILL_KERNEL");
    char message[320];
    const Kernel& chosen = detail::kernelForSetting(setting, cpu::machine(), message, sizeof message);
    EXPECT_EQ(&detail::activeKernel(), &chosen);
    if (setting == nullptr || setting[0] == '\0') {
        EXPECT_EQ(&chosen, &detail::automaticKernel(cpu::machine()));
    } else if (detail::findKernel(setting) != nullptr && detail::kernelRuns(*detail::findKernel(setting))) {
        EXPECT_STREQ(chosen.name, setting);
    }
    std::printf("this machine: %s family %d model %d; running %s\n", cpu::machine().vendor, cpu::machine().family,
                cpu::machine().model, detail::activeKernel().name);

    ASSERT_TRUE(detail::setKernelOverride(&named("reference")));
    EXPECT_STREQ(detail::activeKernel().name, "reference");
    // A row this machine cannot run is refused and changes nothing.
    const Kernel impossible{"impossible", 2, 1u << 31, nullptr, nullptr, ""};
    EXPECT_FALSE(detail::kernelRuns(impossible));
    EXPECT_FALSE(detail::setKernelOverride(&impossible));
    EXPECT_STREQ(detail::activeKernel().name, "reference");
    ASSERT_TRUE(detail::setKernelOverride(nullptr));
    EXPECT_EQ(&detail::activeKernel(), &chosen);

    // The automatic choice runs its plan; a kernel named runs alone.
    const detail::BlockPlan& plan = detail::activePlan();
    const bool pinned =
        setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "automatic") != 0 && message[0] == '\0';
    detail::BlockPlan expected{};
    if (pinned) {
        expected.rows[0] = &chosen;
        expected.rows[1] = &named("reference");
        expected.count = &chosen == &named("reference") ? 1 : 2;
    } else {
        expected = detail::planFor(chosen, cpu::machine());
    }
    ASSERT_EQ(plan.count, expected.count);
    for (int32_t i = 0; i < plan.count; ++i) {
        EXPECT_EQ(plan.rows[i], expected.rows[i]) << "row " << i;
    }
}

// The features read from CPUID and XGETBV agree with what the compiler's own
// runtime reports, on this machine and on every processor model the
// emulator step runs these tests under.
TEST(Dispatch, FeaturesAgreeWithTheCompilersRuntime)
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();
    const cpu::FeatureSet have = cpu::machine().features;
    const struct {
        cpu::FeatureSet bit;
        bool reported;
    } rows[] = {
        {cpu::kSse2, __builtin_cpu_supports("sse2") != 0},
        {cpu::kSse3, __builtin_cpu_supports("sse3") != 0},
        {cpu::kSsse3, __builtin_cpu_supports("ssse3") != 0},
        {cpu::kSse41, __builtin_cpu_supports("sse4.1") != 0},
        {cpu::kSse42, __builtin_cpu_supports("sse4.2") != 0},
        {cpu::kPopcnt, __builtin_cpu_supports("popcnt") != 0},
        {cpu::kAvx, __builtin_cpu_supports("avx") != 0},
        {cpu::kAvx2, __builtin_cpu_supports("avx2") != 0},
        {cpu::kFma, __builtin_cpu_supports("fma") != 0},
        {cpu::kBmi1, __builtin_cpu_supports("bmi") != 0},
        {cpu::kBmi2, __builtin_cpu_supports("bmi2") != 0},
        {cpu::kAvx512f, __builtin_cpu_supports("avx512f") != 0},
        {cpu::kAvx512dq, __builtin_cpu_supports("avx512dq") != 0},
        {cpu::kAvx512bw, __builtin_cpu_supports("avx512bw") != 0},
        {cpu::kAvx512vl, __builtin_cpu_supports("avx512vl") != 0},
        {cpu::kAvx512cd, __builtin_cpu_supports("avx512cd") != 0},
    };
    for (const auto& r : rows) {
        char name[32];
        cpu::describe(r.bit, name, sizeof name);
        EXPECT_EQ((have & r.bit) != 0, r.reported) << name;
    }
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

}  // namespace
}  // namespace fernquill
