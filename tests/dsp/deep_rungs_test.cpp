// The deep rungs of every vector path against the reference, bit for bit,
// entered at every ring position. The vector rungs carry the partial sum of
// the slots a pass over a ring has written from one group of frames to the
// next, start it from the state's ring when a block begins part way through
// a pass, and start it again from zero where the pass wraps; some rings live
// in registers through a pass and go back to the state at its end. Each of
// those edges is met here at every position, for every ladder depth that
// runs deep rungs, with blocks that end inside a pass, on a pass boundary,
// inside a chunk and on one.
#include <gtest/gtest.h>

#include <random>
#include <string>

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

class DeepRungs : public ::testing::TestWithParam<const Kernel*> {
protected:
    void SetUp() override
    {
        if (!detail::kernelRuns(*GetParam())) {
            GTEST_SKIP() << GetParam()->name << " does not run on this machine";
        }
        ASSERT_TRUE(detail::setKernelOverride(GetParam()));
    }
    void TearDown() override { detail::setKernelOverride(nullptr); }
};

// Rings full of distinct values, so that a slot read from the wrong place
// or summed in the wrong order shows in the output.
SignalState stateAt(int32_t position, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    SignalState s = test::freshState();
    double* pre = &s.pre.avg32L[0];
    double* post = &s.post.avg32L[0];
    for (size_t i = 0; i < sizeof(RingSet) / sizeof(double); ++i) {
        pre[i] = d(rng);
        post[i] = d(rng);
    }
    s.lastSmoothL = d(rng);
    s.lastSmoothR = d(rng);
    s.ladderPos = position;
    return s;
}

template <typename T>
void expectReferenceFromEveryPosition(int32_t depth)
{
    const BlockSettings bs = deriveBlockSettings(static_cast<float>(depth) * 22050.0f + 1000.0f, 0.6f, 0.9f, 0.8f);
    ASSERT_EQ(bs.ladderDepth, depth);
    // Inside a pass, on pass and chunk boundaries, a pipeline chunk and a
    // rest, several chunks and a short one.
    const int32_t blocks[] = {8, 200, 136, 64, 72, 24, 520};
    const Stereo<T> input = test::testSignal<T>(1024, static_cast<uint32_t>(depth));
    for (int32_t position = 0; position <= 32; ++position) {
        SignalState fast = stateAt(position, static_cast<uint32_t>(position * 131 + depth));
        SignalState ref = fast;
        for (int32_t n : blocks) {
            Stereo<T> outFast(static_cast<size_t>(n)), outRef(static_cast<size_t>(n));
            test::processBlock(fast, bs, input.l.data(), input.r.data(), outFast.l.data(), outFast.r.data(), n);
            const T* in[2] = {input.l.data(), input.r.data()};
            T* out[2] = {outRef.l.data(), outRef.r.data()};
            if constexpr (sizeof(T) == sizeof(float)) {
                reference::processFloatBlock(ref, bs, in, out, n);
            } else {
                reference::processDoubleBlock(ref, bs, in, out, n);
            }
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(bitsOf(outFast.l[static_cast<size_t>(i)]), bitsOf(outRef.l[static_cast<size_t>(i)]))
                    << "depth " << depth << ", entered at " << position << ", block of " << n << ", frame " << i;
                ASSERT_EQ(bitsOf(outFast.r[static_cast<size_t>(i)]), bitsOf(outRef.r[static_cast<size_t>(i)]))
                    << "depth " << depth << ", entered at " << position << ", block of " << n << ", frame " << i;
            }
            ASSERT_TRUE(test::sameState(fast, ref))
                << "depth " << depth << ", entered at " << position << ", state after a block of " << n;
        }
    }
}

TEST_P(DeepRungs, MatchTheReferenceFromEveryRingPosition)
{
    for (int32_t depth : {4, 7, 8, 15, 16, 31, 32}) {
        expectReferenceFromEveryPosition<float>(depth);
        expectReferenceFromEveryPosition<double>(depth);
    }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, DeepRungs, ::testing::ValuesIn(test::everyKernel()), test::kernelTestName);

}  // namespace
}  // namespace fernquill
