// The same bits whatever floating-point environment the host runs the
// plug-in in: hosts switch flush-to-zero and denormals-are-zero on for their
// audio threads, some change the rounding mode or unmask exceptions, and the
// shipped processors must still give what they give under the IEEE default.
// Every kernel of the table, both widths, inputs and settings that produce
// subnormals on the way (an Output of 1.4e-45, tiny input, random cases),
// against the same kernel under the default; and the host's control word
// comes back as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/fp_environment.h"
#include "kernel_params.h"
#include "test_support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define FERNQUILL_TEST_MXCSR 1
#endif

namespace fernquill {
namespace {

#ifdef FERNQUILL_TEST_MXCSR

using detail::Kernel;
using test::Stereo;

constexpr uint32_t kFtz = 0x8000u;
constexpr uint32_t kDaz = 0x0040u;
constexpr uint32_t kRoundDown = 0x2000u;
constexpr uint32_t kRoundUp = 0x4000u;
constexpr uint32_t kRoundToZero = 0x6000u;
constexpr uint32_t kAllMasks = 0x1F80u;

struct HostEnvironment {
    const char* name;
    uint32_t mxcsr;
};

const HostEnvironment kHosts[] = {
    {"FTZ and DAZ", kAllMasks | kFtz | kDaz},
    {"FTZ", kAllMasks | kFtz},
    {"DAZ", kAllMasks | kDaz},
    {"rounding down", kAllMasks | kRoundDown},
    {"rounding up, FTZ and DAZ", kAllMasks | kRoundUp | kFtz | kDaz},
    {"rounding toward zero", kAllMasks | kRoundToZero},
    // Unmasked, an invalid operation or a division by zero would trap.
    {"every exception unmasked", 0u},
    {"FTZ and DAZ, status flags already raised", kAllMasks | kFtz | kDaz | 0x3Fu},
};

struct Rendered {
    std::vector<uint64_t> bits;  // every output sample, widened
    SignalState state;
};

// One case: blocks of ragged sizes over the signal, from one state.
struct Case {
    BlockSettings settings;
    SignalState start;
    Stereo<double> input;  // narrowed for the float width
};

template <typename T>
Rendered render(const Case& c, uint32_t mxcsr, bool guarded, std::vector<std::string>* wrongControl)
{
    static const int32_t kBlocks[] = {64, 1, 3, 128, 7, 512, 33, 256};
    Stereo<T> in(c.input.size()), out(c.input.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in.l[i] = static_cast<T>(c.input.l[i]);
        in.r[i] = static_cast<T>(c.input.r[i]);
    }
    Rendered r{{}, c.start};
    size_t at = 0;
    for (size_t b = 0; at < in.size(); ++b) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlocks[b % std::size(kBlocks)], in.size() - at));
        const T* ins[2] = {&in.l[at], &in.r[at]};
        T* outs[2] = {&out.l[at], &out.r[at]};
        // Only the call itself runs in the host's environment: gtest's own
        // arithmetic would trap with the exceptions unmasked.
        _mm_setcsr(mxcsr);
        if (guarded) {
            if constexpr (sizeof(T) == sizeof(float)) {
                processFloatBlock(r.state, c.settings, ins, outs, n);
            } else {
                processDoubleBlock(r.state, c.settings, ins, outs, n);
            }
        } else {
            if constexpr (sizeof(T) == sizeof(float)) {
                detail::processFloatBlockUnguarded(r.state, c.settings, ins, outs, n);
            } else {
                detail::processDoubleBlockUnguarded(r.state, c.settings, ins, outs, n);
            }
        }
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(kAllMasks);
        if (wrongControl != nullptr &&
            ((after & detail::kMxcsrControlMask) != (mxcsr & detail::kMxcsrControlMask) ||
             (after & mxcsr & detail::kMxcsrStatusMask) != (mxcsr & detail::kMxcsrStatusMask))) {
            char text[96];
            std::snprintf(text, sizeof text, "MXCSR %04x before a block, %04x after it", mxcsr, after);
            wrongControl->push_back(text);
        }
        at += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < out.size(); ++i) {
        r.bits.push_back(test::bitsOf(out.l[i]));
        r.bits.push_back(test::bitsOf(out.r[i]));
    }
    return r;
}

bool sameRun(const Rendered& a, const Rendered& b)
{
    return a.bits == b.bits && std::memcmp(&a.state, &b.state, sizeof a.state) == 0;
}

// Settings as a host derives them (deriveBlockSettings runs in the
// default environment here), so only the block itself sees the host's.
BlockSettings settingsFor(float rate, float input, float output, float dryWet)
{
    _mm_setcsr(kAllMasks);
    return deriveBlockSettings(rate, input, output, dryWet);
}

Stereo<double> scaled(size_t frames, uint32_t seed, double scale)
{
    const Stereo<double> music = test::testSignal<double>(frames, seed);
    Stereo<double> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        s.l[i] = music.l[i] * scale;
        s.r[i] = music.r[i] * scale * 0.75;
    }
    return s;
}

// The cases: the Output of 1.4e-45 that first showed the difference, input
// down in and below the float and double subnormal range, and random ones.
std::vector<Case> cases()
{
    std::vector<Case> all;
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 705600.0f};
    for (float rate : {44100.0f, 96000.0f, 705600.0f}) {
        all.push_back({settingsFor(rate, 0.5f, 1.4e-45f, 1.0f), test::freshState(), scaled(900, 1, 1.0)});
        all.push_back({settingsFor(rate, 0.3f, 0.9f, 0.5f), test::freshState(), scaled(900, 2, 1e-38)});
        all.push_back({settingsFor(rate, 1.0f, 0.9f, 0.0f), test::freshState(), scaled(900, 3, 1e-44)});
        all.push_back({settingsFor(rate, 0.7f, 1e-39f, 0.8f), test::freshState(), scaled(900, 4, 1e-310)});
        // No host derives a gain this small, but a double output in the
        // subnormal range is what FTZ changes at double width.
        BlockSettings written = settingsFor(rate, 0.5f, 0.9f, 1.0f);
        written.outputGain = 1e-310;
        all.push_back({written, test::freshState(), scaled(900, 5, 1.0)});
    }
    std::mt19937 rng(400);
    std::uniform_real_distribution<float> param(0.0f, 1.0f);
    std::uniform_real_distribution<double> exponent(-320.0, 0.0);
    for (int i = 0; i < 40; ++i) {
        const float output = rng() % 3 == 0 ? std::ldexp(1.0f, -149 + static_cast<int>(rng() % 30)) : param(rng);
        SignalState start = test::freshState(static_cast<uint32_t>(rng()) | 1u, static_cast<uint32_t>(rng()) | 1u);
        start.ladderPos = static_cast<int32_t>(rng() % 32);
        all.push_back({settingsFor(rates[rng() % std::size(rates)], param(rng), output, param(rng)), start,
                       scaled(300, static_cast<uint32_t>(i), i % 2 == 0 ? 1.0 : std::pow(10.0, exponent(rng)))});
    }
    return all;
}

class HostEnvironments : public ::testing::TestWithParam<const Kernel*> {
protected:
    void SetUp() override
    {
        if (!detail::kernelRuns(*GetParam())) {
            GTEST_SKIP() << GetParam()->name << " does not run on this machine";
        }
        ASSERT_TRUE(detail::setKernelOverride(GetParam()));
    }
    void TearDown() override
    {
        detail::setKernelOverride(nullptr);
        _mm_setcsr(kAllMasks);
    }

    template <typename T>
    void expectDefaultBitsInEveryHost()
    {
        const std::vector<Case> all = cases();
        int unguardedDiffers[std::size(kHosts)] = {};
        for (size_t i = 0; i < all.size(); ++i) {
            const Rendered ieee = render<T>(all[i], kAllMasks, true, nullptr);
            for (size_t h = 0; h < std::size(kHosts); ++h) {
                const HostEnvironment& host = kHosts[h];
                std::vector<std::string> wrongControl;
                const Rendered inHost = render<T>(all[i], host.mxcsr, true, &wrongControl);
                ASSERT_TRUE(sameRun(inHost, ieee)) << "case " << i << " in a host with " << host.name;
                ASSERT_TRUE(wrongControl.empty()) << host.name << ": " << wrongControl.front();
                // Unguarded with the exceptions unmasked, the block would trap.
                if ((host.mxcsr & kAllMasks) == kAllMasks &&
                    !sameRun(render<T>(all[i], host.mxcsr, false, nullptr), ieee)) {
                    ++unguardedDiffers[h];
                }
            }
        }
        // The cases reach the arithmetic the host's settings change: without
        // the guard, a host that rounds otherwise hears something else in
        // nearly every case, and one that flushes in the cases whose output
        // is subnormal (a float output below 2^-126 at float width, the
        // written gain at double width).
        std::string counts;
        for (size_t h = 0; h < std::size(kHosts); ++h) {
            if ((kHosts[h].mxcsr & 0x6000u) != 0) {
                EXPECT_GT(unguardedDiffers[h], static_cast<int>(all.size()) / 2) << kHosts[h].name;
            } else if ((kHosts[h].mxcsr & kFtz) != 0) {
                EXPECT_GT(unguardedDiffers[h], 0) << kHosts[h].name;
            }
            counts += (h == 0 ? "" : ", ") + std::to_string(unguardedDiffers[h]);
        }
        std::printf("    cases that differ without the guard, host by host (of %zu): %s\n", all.size(), counts.c_str());
    }
};

TEST_P(HostEnvironments, FloatBlocksGiveTheDefaultEnvironmentsBits)
{
    expectDefaultBitsInEveryHost<float>();
}

TEST_P(HostEnvironments, DoubleBlocksGiveTheDefaultEnvironmentsBits)
{
    expectDefaultBitsInEveryHost<double>();
}

INSTANTIATE_TEST_SUITE_P(EachKernel, HostEnvironments, ::testing::ValuesIn(test::everyKernel()), test::kernelTestName);

// In a host that keeps the default, the status flags a block raises stay
// raised, as they would for the host's own code.
TEST(HostEnvironment, TheDefaultIsLeftAsItIsAndFlagsAccumulate)
{
    const Case c{settingsFor(44100.0f, 0.5f, 1.4e-45f, 1.0f), test::freshState(), scaled(256, 5, 1e-40)};
    std::vector<std::string> wrongControl;
    render<double>(c, kAllMasks, true, &wrongControl);
    EXPECT_TRUE(wrongControl.empty());
    _mm_setcsr(kAllMasks);
    const double* in[2] = {c.input.l.data(), c.input.r.data()};
    std::vector<double> l(256), r(256);
    double* out[2] = {l.data(), r.data()};
    SignalState st = c.start;
    processDoubleBlock(st, c.settings, in, out, 256);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(kAllMasks);
    EXPECT_EQ(after & detail::kMxcsrControlMask, kAllMasks);
    EXPECT_NE(after & 0x20u, 0u) << "the precision (inexact) flag of the block's arithmetic";
}

// Arithmetic that raises the inexact, underflow and denormal flags, out of
// line from the guard as the guard asks.
__attribute__((noinline)) void raiseFlags(volatile double* x)
{
    *x = *x * 1e-300 / 3.0 + 1e-20;
}

// Every call that is not an audio block gives the host its whole word back,
// status flags included, in every host: inside, the verified control bits
// with every exception masked; outside, exactly what the host had.
TEST(HostEnvironment, EveryOtherCallGivesTheWholeWordBack)
{
    std::vector<uint32_t> hosts = {kAllMasks, kAllMasks | 0x3Fu};
    for (const HostEnvironment& host : kHosts) {
        hosts.push_back(host.mxcsr);
    }
    volatile double tiny = 1e-20;
    for (uint32_t word : hosts) {
        _mm_setcsr(word);
        uint32_t inside = 0;
        {
            const detail::VerifiedEnvironment environment;
            inside = _mm_getcsr();
            raiseFlags(&tiny);
        }
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(kAllMasks);
        EXPECT_EQ(inside & detail::kMxcsrControlMask, detail::kIeeeControl) << std::hex << word;
        EXPECT_EQ(after, word) << std::hex << word;
    }
}

#else
TEST(HostEnvironment, OnlyForProcessorsWithAnSseControlRegister)
{
    GTEST_SKIP() << "no MXCSR on this processor";
}
#endif

}  // namespace
}  // namespace fernquill
