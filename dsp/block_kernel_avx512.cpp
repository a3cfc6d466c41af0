// The eight-frame vector path for machines with AVX-512 (foundation, double
// and quadword, byte and word, vector length) and FMA. This file alone is
// compiled for AVX-512 (see dsp/CMakeLists.txt), and the dispatcher calls it
// only on a machine that reports those features and whose system saves the
// 512-bit and mask registers. As in the AVX2 and FMA path, the build keeps
// -ffp-contract=off: the only fused multiply-adds are the shaper's proven
// exact divisions (dsp/exact_division.h).

// g++ before 13 warns, wrongly, that the AVX-512 intrinsics built on
// _mm512_undefined_pd() read an uninitialised value (GCC bug 105593) once
// they are inlined. The warning is off in this file only: the kernel's
// templates are the same code that the other vector paths compile with it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "dsp/simd_avx512.h"
// The vector type comes first: the kernel's templates are instantiated with it.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) ||             \
    !defined(__FMA__)
#error "block_kernel_avx512.cpp must be compiled with -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma"
#endif

namespace fernquill::detail::avx512 {

static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");
static_assert(kWidth == kernel::VecAvx512::W);

void processFloat(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                  float* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecAvx512>(st, bs, inL, inR, outL, outR, frames);
}

void processDouble(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR, double* outL,
                   double* outR, int32_t frames) noexcept
{
    kernel::processBody<kernel::VecAvx512>(st, bs, inL, inR, outL, outR, frames);
}

}  // namespace fernquill::detail::avx512
