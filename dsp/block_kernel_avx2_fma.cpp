// The four-frame vector path for machines with AVX2 and FMA. Compiled with
// -mfma, as only the two-frame FMA and the AVX-512 paths also are (see
// dsp/CMakeLists.txt); the build keeps
// -ffp-contract=off, so the compiler fuses nothing by itself: the only fused
// multiply-adds are the intrinsics of dsp/exact_division.h, where the shaper
// divides by its constants, with the proof that they give the true
// division's bits. Everything else is the plain AVX2 path's code.
#include "dsp/simd_avx2.h"
// The vector type comes first: the kernel's templates are instantiated with it.
#include "dsp/block_dispatch.h"
#include "dsp/block_kernel.h"
#include "dsp/exact_division.h"

#if !defined(__AVX2__) || !defined(__FMA__)
#error "block_kernel_avx2_fma.cpp must be compiled with -mavx2 -mfma"
#endif

namespace fernquill::detail::avx2fma {

static_assert(kWidth == kernel::VecAvx2::W);
static_assert(kFeatures == cpu::kCompiledFeatures, "the kernel table must name what this unit is built for");
static_assert(kernel::VecAvx2::kExactQuotients);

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

void divideByShaperDivisor(int32_t index, const double* x, double* out, int32_t count) noexcept
{
    const ExactDivisor& k = kShaperDivisors[index];
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, simd::exactQuotient(_mm256_loadu_pd(x + i), k));
    }
    if (i < count) {
        double in[4] = {1.0, 1.0, 1.0, 1.0};
        double res[4];
        for (int32_t j = 0; i + j < count; ++j) {
            in[j] = x[i + j];
        }
        _mm256_storeu_pd(res, simd::exactQuotient(_mm256_loadu_pd(in), k));
        for (int32_t j = 0; i + j < count; ++j) {
            out[i + j] = res[j];
        }
    }
}

}  // namespace fernquill::detail::avx2fma
