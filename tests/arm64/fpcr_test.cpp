// The same bits on AArch64 whatever the host left in FPCR. Hosts run their
// audio threads with flush-to-zero (FZ) on, some with the default-NaN mode
// or another rounding mode; the guard sets the IEEE default for each block
// and gives the host's word back. Every kernel of the table, both widths,
// inputs and settings whose arithmetic passes through subnormals, against
// the same kernel under the default; and the proof that the cases reach what
// FZ changes: unguarded, a flushing host hears other bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/fp_environment.h"
#include "kernel_params.h"
#include "test_support.h"

namespace fernquill {
namespace {

using detail::Kernel;
using test::Stereo;

constexpr uint64_t kFz = 1u << 24;
constexpr uint64_t kDefaultNaN = 1u << 25;
constexpr uint64_t kRoundUp = 1u << 22;
constexpr uint64_t kRoundDown = 2u << 22;
constexpr uint64_t kRoundToZero = 3u << 22;

struct HostFpcr {
    const char* name;
    uint64_t fpcr;
    bool changesSubnormalsOnly;  // unguarded, differs only where values are subnormal
};

const HostFpcr kHosts[] = {
    {"FZ", kFz, true},
    {"FZ and default NaN", kFz | kDefaultNaN, true},
    {"rounding up", kRoundUp, false},
    {"rounding down, FZ", kRoundDown | kFz, false},
    {"rounding toward zero", kRoundToZero, false},
};

struct Case {
    BlockSettings settings;
    Stereo<double> input;  // narrowed for the float width
};

// Whether the guard runs is the point: the unguarded entry shows what the
// host's mode alone does to the same block.
template <typename T>
std::vector<uint64_t> render(const Case& c, uint64_t fpcr, bool guarded, uint64_t* fpcrAfter)
{
    static const int32_t kBlocks[] = {64, 1, 3, 128, 7, 512};
    Stereo<T> in(c.input.size()), out(c.input.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in.l[i] = static_cast<T>(c.input.l[i]);
        in.r[i] = static_cast<T>(c.input.r[i]);
    }
    SignalState st = test::freshState();
    size_t at = 0;
    for (size_t b = 0; at < in.size(); ++b) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlocks[b % std::size(kBlocks)], in.size() - at));
        const T* ins[2] = {&in.l[at], &in.r[at]};
        T* outs[2] = {&out.l[at], &out.r[at]};
        detail::writeFpcr(fpcr);
        if constexpr (sizeof(T) == sizeof(float)) {
            guarded ? processFloatBlock(st, c.settings, ins, outs, n)
                    : detail::processFloatBlockUnguarded(st, c.settings, ins, outs, n);
        } else {
            guarded ? processDoubleBlock(st, c.settings, ins, outs, n)
                    : detail::processDoubleBlockUnguarded(st, c.settings, ins, outs, n);
        }
        const uint64_t after = detail::readFpcr();
        detail::writeFpcr(0);
        if (fpcrAfter != nullptr && after != fpcr) {
            *fpcrAfter = after;
        }
        at += static_cast<size_t>(n);
    }
    std::vector<uint64_t> bits;
    for (size_t i = 0; i < out.size(); ++i) {
        bits.push_back(test::bitsOf(out.l[i]));
        bits.push_back(test::bitsOf(out.r[i]));
    }
    return bits;
}

Stereo<double> scaled(size_t frames, uint32_t seed, double scale)
{
    Stereo<double> s = test::testSignal<double>(frames, seed);
    for (size_t i = 0; i < frames; ++i) {
        s.l[i] *= scale;
        s.r[i] *= scale;
    }
    return s;
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (float rate : {44100.0f, 96000.0f, 705600.0f}) {
        // An Output of 1.4e-45: every float output is subnormal or zero.
        all.push_back({deriveBlockSettings(rate, 0.5f, 1.4e-45f, 1.0f), scaled(700, 1, 1.0)});
        all.push_back({deriveBlockSettings(rate, 0.3f, 0.9f, 0.5f), scaled(700, 2, 1e-38)});
        all.push_back({deriveBlockSettings(rate, 0.7f, 1e-39f, 0.8f), scaled(700, 3, 1e-310)});
        // No host derives a gain this small, but a double output in the
        // subnormal range is what FZ changes at double width.
        BlockSettings written = deriveBlockSettings(rate, 0.5f, 0.9f, 1.0f);
        written.outputGain = 1e-310;
        all.push_back({written, scaled(700, 4, 1.0)});
        all.push_back({deriveBlockSettings(rate, 0.45f, 0.8f, 0.6f), scaled(700, 5, 1.0)});
    }
    return all;
}

class HostFpcrModes : public ::testing::TestWithParam<const Kernel*> {
protected:
    void SetUp() override { ASSERT_TRUE(detail::setKernelOverride(GetParam())); }
    void TearDown() override
    {
        detail::setKernelOverride(nullptr);
        detail::writeFpcr(0);
    }

    template <typename T>
    void expectDefaultBitsInEveryHost()
    {
        const std::vector<Case> all = cases();
        for (const HostFpcr& host : kHosts) {
            int unguardedDiffers = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const std::vector<uint64_t> ieee = render<T>(all[i], 0, true, nullptr);
                uint64_t wrong = host.fpcr;
                EXPECT_EQ(render<T>(all[i], host.fpcr, true, &wrong), ieee) << "case " << i << ", " << host.name;
                EXPECT_EQ(wrong, host.fpcr) << host.name << ": the host's FPCR did not come back";
                unguardedDiffers += render<T>(all[i], host.fpcr, false, nullptr) != ieee ? 1 : 0;
            }
            // The cases reach what the mode changes: without the guard a
            // flushing host hears other bits where outputs are subnormal,
            // another rounding mode in nearly every case.
            if (host.changesSubnormalsOnly) {
                EXPECT_GT(unguardedDiffers, 0) << host.name;
            } else {
                EXPECT_GT(unguardedDiffers, static_cast<int>(all.size()) / 2) << host.name;
            }
        }
    }
};

TEST_P(HostFpcrModes, FloatBlocksGiveTheDefaultBits)
{
    expectDefaultBitsInEveryHost<float>();
}

TEST_P(HostFpcrModes, DoubleBlocksGiveTheDefaultBits)
{
    expectDefaultBitsInEveryHost<double>();
}

INSTANTIATE_TEST_SUITE_P(EachKernel, HostFpcrModes, ::testing::ValuesIn(test::everyKernel()), test::kernelTestName);

// A host that keeps the default: the guard writes nothing and leaves it so.
TEST(HostFpcr, TheDefaultStaysAsItIs)
{
    const Case c{deriveBlockSettings(48000.0f, 0.5f, 0.9f, 1.0f), scaled(256, 6, 1.0)};
    uint64_t after = 0;
    render<float>(c, 0, true, &after);
    EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace fernquill
