// The four-frame vector path with true divisions. Compiled for AVX2 without
// FMA (see dsp/CMakeLists.txt); the dispatcher calls it only on a machine
// that reports AVX2. It uses no FMA: -mfma is not given, so none can appear.
#include "dsp/simd_avx2.h"
// The vector type comes first: the kernel's templates are instantiated with it.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"

#if !defined(__AVX2__)
#error "block_kernel_avx2.cpp must be compiled with -mavx2"
#endif
#if defined(__FMA__)
#error "block_kernel_avx2.cpp must not be compiled with FMA enabled"
#endif

namespace fernquill::detail::avx2 {

static_assert(kWidth == kernel::VecAvx2::W);
static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");

void processFloat(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                  float* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecAvx2>(st, bs, inL, inR, outL, outR, frames);
}

void processDouble(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR, double* outL,
                   double* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecAvx2>(st, bs, inL, inR, outL, outR, frames);
}

}  // namespace fernquill::detail::avx2
