// The same bits on AArch64 whatever the host left in FPCR. Hosts run their
// audio threads with flush-to-zero (FZ) on, some with the default-NaN mode
// or another rounding mode; the guard sets the IEEE default for each block
// and gives the host's word back. Every kernel of the table, both widths,
// inputs and settings whose arithmetic passes through subnormals, against
// the same kernel under the default; and the proof that the cases reach what
// FZ changes: unguarded, a flushing host hears other bits. Every call that
// is not an audio block gives the host its FPCR and its FPSR (the sticky
// flags) back bit for bit; and vst2host's --flush-denormals sets FZ here.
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
#include "plugin/product.h"
#include "plugin/vst2/fernquill.h"
#include "test_support.h"
#include "vst2host/host/fp_mode.h"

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

// FPSR's cumulative flags: invalid operation, division by zero, overflow,
// underflow, inexact, and the saturation flag of the integer vector forms.
constexpr uint64_t kInvalid = 1u << 0, kDivideByZero = 1u << 1, kOverflow = 1u << 2, kUnderflow = 1u << 3,
                   kInexact = 1u << 4, kSaturation = 1u << 27;
constexpr uint64_t kIeeeFlags = kInvalid | kDivideByZero | kOverflow | kUnderflow | kInexact;

// Raises each of the five IEEE flags.
FERNQUILL_OUT_OF_LINE void raiseEveryFlag()
{
    volatile double zero = 0.0, one = 1.0, three = 3.0, huge = 1e308, tiny = 1e-300;
    volatile double sink = zero / zero;
    sink = one / zero;
    sink = huge * huge;
    sink = tiny * tiny;
    sink = one / three;
    (void)sink;
}

vst2::VstIntPtr VSTCALLBACK hostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*,
                                         float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

struct HostWords {
    const char* name;
    uint64_t fpcr;
    uint64_t fpsr;
};

const HostWords kHostWords[] = {
    {"the default, no flags", 0, 0},
    {"the default, flags of its own", 0, kInexact | kUnderflow},
    {"FZ, no flags", kFz, 0},
    {"FZ, default NaN, rounding down, flags of its own", kFz | kDefaultNaN | kRoundDown, kInvalid | kSaturation},
};

// A call that is not an audio block, in the form every face wraps them in,
// and a parameter text through the VST 2.4 face: whatever the call raised,
// the host finds both words as it left them.
TEST(HostFpcr, NonAudioCallsGiveTheHostsFpcrAndFpsrBack)
{
    Fernquill fx(hostCallback);
    // The text's arithmetic raises a flag of its own, which the face must take back.
    char expected[kDisplayTextLength + 1];
    detail::writeFpsr(0);
    displayText(0.1f, expected);
    EXPECT_NE(detail::readFpsr() & kIeeeFlags, 0u);
    for (const HostWords& host : kHostWords) {
        SCOPED_TRACE(host.name);
        uint64_t inside = ~uint64_t{0}, raised = 0;
        detail::writeFpcr(host.fpcr);
        detail::writeFpsr(host.fpsr);
        inCallbackEnvironment([&] {
            inside = detail::readFpcr();
            raiseEveryFlag();
            raised = detail::readFpsr();
        });
        const uint64_t fpcr = detail::readFpcr(), fpsr = detail::readFpsr();

        detail::writeFpcr(host.fpcr);
        detail::writeFpsr(host.fpsr);
        char text[vst2::kVstMaxParamStrLen + 1] = {};
        fx.setParameter(kInput, 0.1f);
        fx.getParameterDisplay(kInput, text);
        const uint64_t faceFpcr = detail::readFpcr(), faceFpsr = detail::readFpsr();
        detail::writeFpcr(0);
        detail::writeFpsr(0);

        EXPECT_EQ(inside, detail::kIeeeFpcr);
        EXPECT_EQ(raised & kIeeeFlags, kIeeeFlags);
        EXPECT_EQ(fpcr, host.fpcr);
        EXPECT_EQ(fpsr, host.fpsr);
        EXPECT_EQ(faceFpcr, host.fpcr);
        EXPECT_EQ(faceFpsr, host.fpsr);
        EXPECT_STREQ(text, expected);
    }
}

// What an audio block leaves in a host that keeps the default: the flags it
// raised, beside the host's own, and no register written.
TEST(HostFpcr, AudioBlocksLeaveTheirFlagsInADefaultHost)
{
    detail::writeFpcr(0);
    detail::writeFpsr(kSaturation);
    {
        const CallbackEnvironment environment(kAudioCallback);
        detail::runOutOfLine(raiseEveryFlag);
    }
    const uint64_t fpsr = detail::readFpsr();
    detail::writeFpsr(0);
    EXPECT_EQ(fpsr, kSaturation | kIeeeFlags);
}

// vst2host --flush-denormals: FZ for the plug-in's calls (a subnormal
// product flushes to zero), then the host's exact FPCR and FPSR again.
FERNQUILL_OUT_OF_LINE double subnormalProduct()
{
    volatile double a = 1e-300, b = 1e-10;
    return a * b;
}

TEST(HostFpcr, Vst2hostFlushDenormalsSetsFzAndGivesTheWordsBack)
{
    static_assert(vst2host::flushDenormalsSupported());
    for (bool on : {false, true}) {
        detail::writeFpcr(kRoundUp);
        detail::writeFpsr(kSaturation);
        uint64_t inside = 0;
        double product = -1.0;
        {
            const vst2host::ScopedFlushDenormals flush(on);
            inside = detail::readFpcr();
            product = subnormalProduct();
        }
        const uint64_t fpcr = detail::readFpcr(), fpsr = detail::readFpsr();
        detail::writeFpcr(0);
        detail::writeFpsr(0);
        EXPECT_EQ(inside, on ? kRoundUp | kFz : kRoundUp) << on;
        EXPECT_EQ(product == 0.0, on) << on;
        EXPECT_EQ(fpcr, kRoundUp) << on;
        EXPECT_EQ(fpsr, on ? kSaturation : kSaturation | kUnderflow | kInexact) << on;
    }
}

}  // namespace
}  // namespace fernquill
