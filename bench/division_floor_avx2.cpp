// The division floor: ten independent true divisions per stereo frame,
// packed four to a 256-bit vdivpd, which is what the shaper's five divisions
// per channel cost at best on this hardware. Compiled for AVX2 alone.
#include "bench/floors.h"

#include <immintrin.h>

namespace fernquill::bench {

void divideTenPerFrameAvx2(const double* in, double* out, int32_t frames) noexcept
{
    // Two frames (four samples) per group, five divisions each: ten per frame.
    const __m256d c0 = _mm256_set1_pd(6.0);
    const __m256d c1 = _mm256_set1_pd(69.0);
    const __m256d c2 = _mm256_set1_pd(2530.08);
    const __m256d c3 = _mm256_set1_pd(224985.6);
    const __m256d c4 = _mm256_set1_pd(9979200.0);
    for (int32_t i = 0; i < 2 * frames; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        _mm256_storeu_pd(out + 5 * i, _mm256_div_pd(x, c0));
        _mm256_storeu_pd(out + 5 * i + 4, _mm256_div_pd(x, c1));
        _mm256_storeu_pd(out + 5 * i + 8, _mm256_div_pd(x, c2));
        _mm256_storeu_pd(out + 5 * i + 12, _mm256_div_pd(x, c3));
        _mm256_storeu_pd(out + 5 * i + 16, _mm256_div_pd(x, c4));
    }
}

}  // namespace fernquill::bench
