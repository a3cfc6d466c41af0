// The eight-wide division floor: the ten true divisions per stereo frame of
// bench/division_floor_avx2.cpp, eight to a 512-bit vdivpd. Compiled with
// -mavx512f alone (when the compiler has it), called only on a machine that
// reports AVX-512F with its register state saved.
#include <immintrin.h>

#include "bench/floors.h"

namespace fernquill::bench {

void divideTenPerFrameAvx512(const double* in, double* out, int32_t frames) noexcept
{
    // Four frames (eight samples) per group, five divisions each.
    const __m512d c0 = _mm512_set1_pd(6.0);
    const __m512d c1 = _mm512_set1_pd(69.0);
    const __m512d c2 = _mm512_set1_pd(2530.08);
    const __m512d c3 = _mm512_set1_pd(224985.6);
    const __m512d c4 = _mm512_set1_pd(9979200.0);
    for (int32_t i = 0; i < 2 * frames; i += 8) {
        const __m512d x = _mm512_loadu_pd(in + i);
        _mm512_storeu_pd(out + 5 * i, _mm512_div_pd(x, c0));
        _mm512_storeu_pd(out + 5 * i + 8, _mm512_div_pd(x, c1));
        _mm512_storeu_pd(out + 5 * i + 16, _mm512_div_pd(x, c2));
        _mm512_storeu_pd(out + 5 * i + 24, _mm512_div_pd(x, c3));
        _mm512_storeu_pd(out + 5 * i + 32, _mm512_div_pd(x, c4));
    }
}

}  // namespace fernquill::bench
