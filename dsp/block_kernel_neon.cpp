// The two-frame vector path for AArch64, Advanced SIMD: the baseline x86-64
// kernel's design (dsp/block_kernel_sse2.cpp) on the NEON registers. It runs
// on every AArch64 machine the library loads on, and is the automatic choice
// there.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"
#include "dsp/simd_neon.h"

namespace fernquill::detail::neon {

static_assert(kWidth == kernel::VecNeon::W);
static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");

void processFloat(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                  float* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecNeon>(st, bs, inL, inR, outL, outR, frames);
}

void processDouble(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR, double* outL,
                   double* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecNeon>(st, bs, inL, inR, outL, outR, frames);
}

}  // namespace fernquill::detail::neon
