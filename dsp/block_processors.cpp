// The shipped block processors: the fastest path this machine runs, chosen
// once, bit for bit the reference's output (dsp/reference_processors.cpp).
//
// A vector path takes whole groups of its width (2 or 4 frames) starting at a
// ladder position that is a multiple of the width; the dispatcher hands the
// up to width-1 frames before the first such position, and the remainder
// after the last whole group, to the reference. Settings no host can produce
// through deriveBlockSettings (a ladder depth below 2, a negative ladder
// position) also go to the reference.
#include "dsp/block_processors.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "dsp/averaging_ladder.h"
#include "dsp/block_dispatch.h"
#include "dsp/reference_processors.h"

namespace fernquill {

BlockSettings deriveBlockSettings(float sampleRate, float inputParam, float outputParam, float dryWetParam) noexcept
{
    BlockSettings s{};
    s.rateScale = rateScaleFor(sampleRate);
    s.ladderDepth = ladderDepthFor(s.rateScale);
    s.inputGain = static_cast<double>(inputParam) * kInputGainRange;
    s.wet = static_cast<double>(dryWetParam);
    s.outputGain = static_cast<double>(outputParam) * kOutputGainRange;
    s.dry = 1.0 - s.wet;
    return s;
}

namespace detail {

namespace {

bool machineHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Also checks that the system saves the 256-bit registers (OSXSAVE/XCR0).
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool machineHasFma() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Asked once: the block processors consult it on every block.
    static const bool has = [] {
        __builtin_cpu_init();
        return machineHasAvx2() && __builtin_cpu_supports("fma") != 0;
    }();
    return has;
#else
    return false;
#endif
}

namespace {

// AVX-512 F, DQ, BW and VL with FMA, and a system that saves the mask and
// 512-bit registers (XCR0 bits 1, 2 and 5..7) as well as the 256-bit ones.
bool machineHasAvx512() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        if (!machineHasFma() || __builtin_cpu_supports("avx512f") == 0 || __builtin_cpu_supports("avx512dq") == 0 ||
            __builtin_cpu_supports("avx512bw") == 0 || __builtin_cpu_supports("avx512vl") == 0) {
            return false;
        }
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
            return false;
        }
        unsigned xcr0 = 0, xcr0High = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        constexpr unsigned kZmmState = 0xe6;
        return (xcr0 & kZmmState) == kZmmState;
    }();
    return has;
#else
    return false;
#endif
}

Isa bestIsa() noexcept
{
    if (machineHasAvx512()) {
        return Isa::Avx512;
    }
    return machineHasAvx2() ? Isa::Avx2 : Isa::Sse2;
}

// The path in use, resolved on first use. Selecting it twice from two
// threads is harmless: both store the same value.
std::atomic<int32_t> gActive{static_cast<int32_t>(Isa::Automatic)};

Isa currentIsa() noexcept
{
    auto isa = static_cast<Isa>(gActive.load(std::memory_order_relaxed));
    if (isa == Isa::Automatic) {
        isa = bestIsa();
        gActive.store(static_cast<int32_t>(isa), std::memory_order_relaxed);
    }
    return isa;
}

template <class Sample>
struct Path {
    using Body = void (*)(SignalState&, const BlockSettings&, const Sample*, const Sample*, Sample*, Sample*,
                          int32_t) noexcept;
    Body body;
    int32_t width;
};

Path<float> floatPath(Isa isa) noexcept
{
    if (isa == Isa::Avx512) {
        return {avx512::processFloat, avx512::kWidth};
    }
    if (isa == Isa::Fma128) {
        return {fma128::processFloat, fma128::kWidth};
    }
    if (isa == Isa::Avx2 && machineHasFma()) {
        return {avx2fma::processFloat, avx2fma::kWidth};
    }
    if (isa == Isa::Avx2 || isa == Isa::Avx2TrueDivision) {
        return {avx2::processFloat, avx2::kWidth};
    }
    if (isa == Isa::Sse2) {
        return {sse2::processFloat, sse2::kWidth};
    }
    return {nullptr, 1};
}

Path<double> doublePath(Isa isa) noexcept
{
    if (isa == Isa::Avx512) {
        return {avx512::processDouble, avx512::kWidth};
    }
    if (isa == Isa::Fma128) {
        return {fma128::processDouble, fma128::kWidth};
    }
    if (isa == Isa::Avx2 && machineHasFma()) {
        return {avx2fma::processDouble, avx2fma::kWidth};
    }
    if (isa == Isa::Avx2 || isa == Isa::Avx2TrueDivision) {
        return {avx2::processDouble, avx2::kWidth};
    }
    if (isa == Isa::Sse2) {
        return {sse2::processDouble, sse2::kWidth};
    }
    return {nullptr, 1};
}

inline void referenceFrames(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                            float* outR, int32_t frames) noexcept
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    reference::processFloatBlock(st, bs, in, out, frames);
}

inline void referenceFrames(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR,
                            double* outL, double* outR, int32_t frames) noexcept
{
    const double* in[2] = {inL, inR};
    double* out[2] = {outL, outR};
    reference::processDoubleBlock(st, bs, in, out, frames);
}

template <class Sample>
void dispatchBlock(const Path<Sample>& path, SignalState& st, const BlockSettings& bs, const Sample* const* inputs,
                   Sample* const* outputs, int32_t frames) noexcept
{
    if (frames <= 0) {
        return;
    }
    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];
    if (path.body == nullptr || bs.ladderDepth < kMinLadderDepth || st.ladderPos < 0) {
        referenceFrames(st, bs, inL, inR, outL, outR, frames);
        return;
    }
    const int32_t w = path.width;
    const int32_t pos = st.ladderPos > 31 ? 0 : st.ladderPos;
    int32_t lead = (w - (pos & (w - 1))) & (w - 1);
    if (lead > frames) {
        lead = frames;
    }
    if (lead > 0) {
        referenceFrames(st, bs, inL, inR, outL, outR, lead);
    }
    const int32_t body = ((frames - lead) / w) * w;
    if (body > 0) {
        path.body(st, bs, inL + lead, inR + lead, outL + lead, outR + lead, body);
    }
    const int32_t done = lead + body;
    if (done < frames) {
        referenceFrames(st, bs, inL + done, inR + done, outL + done, outR + done, frames - done);
    }
}

}  // namespace

bool isaAvailable(Isa isa) noexcept
{
    switch (isa) {
    case Isa::Automatic:
    case Isa::Reference:
    case Isa::Sse2:
        return true;
    case Isa::Avx2:
    case Isa::Avx2TrueDivision:
        return machineHasAvx2();
    case Isa::Avx512:
        return machineHasAvx512();
    case Isa::Fma128:
        return machineHasFma();
    }
    return false;
}

bool setIsaOverride(Isa isa) noexcept
{
    if (!isaAvailable(isa)) {
        return false;
    }
    const Isa resolved = isa == Isa::Automatic ? bestIsa() : isa;
    gActive.store(static_cast<int32_t>(resolved), std::memory_order_relaxed);
    return true;
}

Isa activeIsa() noexcept
{
    return currentIsa();
}

const char* isaName(Isa isa) noexcept
{
    switch (isa) {
    case Isa::Automatic:
        return "automatic";
    case Isa::Reference:
        return "reference";
    case Isa::Sse2:
        return "sse2";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx2TrueDivision:
        return "avx2_true_division";
    case Isa::Avx512:
        return "avx512";
    case Isa::Fma128:
        return "fma128";
    }
    return "?";
}

}  // namespace detail

void processFloatBlock(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                       float* const* outputs, int32_t sampleFrames) noexcept
{
    detail::dispatchBlock(detail::floatPath(detail::currentIsa()), state, settings, inputs, outputs, sampleFrames);
}

void processDoubleBlock(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                        double* const* outputs, int32_t sampleFrames) noexcept
{
    detail::dispatchBlock(detail::doublePath(detail::currentIsa()), state, settings, inputs, outputs, sampleFrames);
}

}  // namespace fernquill
