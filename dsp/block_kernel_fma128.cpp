// The two-frame vector path with FMA, for processors that run AVX2 and FMA
// but split each 256-bit operation in two (first-generation Zen and others),
// where two lanes per operation cost what four do and the narrower form
// keeps more groups in flight. This file is compiled with the same options
// as the AVX2 and FMA path (see dsp/CMakeLists.txt), so every operation is
// VEX-encoded, and the dispatcher calls it only on a machine that reports
// AVX2 and FMA. The build keeps -ffp-contract=off: the only fused
// multiply-adds are the shaper's proven exact divisions
// (dsp/exact_division.h).
#include "dsp/simd_sse2.h"
// The vector type comes first: the kernel's templates are instantiated with it.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"

#if !defined(__AVX2__) || !defined(__FMA__)
#error "block_kernel_fma128.cpp must be compiled with -mavx2 -mfma"
#endif

namespace fernquill::detail::fma128 {

static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");
static_assert(kWidth == kernel::VecFma128::W);
static_assert(kernel::VecFma128::kExactQuotients);

void processFloat(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                  float* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecFma128>(st, bs, inL, inR, outL, outR, frames);
}

void processDouble(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR, double* outL,
                   double* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecFma128>(st, bs, inL, inR, outL, outR, frames);
}

}  // namespace fernquill::detail::fma128
