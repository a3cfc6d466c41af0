// The two-frame vector path, baseline x86-64: it runs on every machine the
// library loads on, and is what the dispatcher picks when AVX2 is missing.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"
#include "dsp/simd_sse2.h"

namespace fernquill::detail::sse2 {

static_assert(kWidth == kernel::VecSse2::W);
static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");

void processFloat(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                  float* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecSse2>(st, bs, inL, inR, outL, outR, frames);
}

void processDouble(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR, double* outL,
                   double* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecSse2>(st, bs, inL, inR, outL, outR, frames);
}

}  // namespace fernquill::detail::sse2
