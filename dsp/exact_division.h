// The shaper's divisions by its five constants as a product and two fused
// multiply-adds, giving the correctly rounded quotient x / c, the bits of the
// true division, for every x in the range checked below; outside it, and on
// a machine without FMA, the true division stays.
//
// For a divisor c > 0 let y = RN(1/c) (RN: round to nearest even, the only
// mode the plug-in runs in), and for a lane x:
//
//   q  = RN(x * y)                  a multiply
//   r  = RN(x - q * c)              fnmadd; exact, see (2)
//   q' = RN(q + r * y)              fmadd; q' = RN(x / c), see (3)
//
// used only when 2^-920 <= |q| < 2^1000, which also excludes x = +-0 (where
// q' would lose the sign of -0), subnormal x, infinities and NaN.
//
// Notation. c = C * 2^g with C an odd integer; d = y*c - 1 (an exact
// rational); u = ulp(q) = 2^(Eq - 52) where 2^Eq <= |q| < 2^(Eq+1); t = u*2^g.
// The argument is symmetric in the sign of x, and y, c > 0.
//
// Per-constant facts, each checked exactly in tests/dsp/exact_division_test.cpp:
//   (a) C >= 3.
//   (b) |d| <= 2^-53, and d is fma(y, c, -1) exactly: y*c and 1 are both
//       integer multiples of ulp(y)*ulp(c) (y*c is near 1, so that unit is
//       2^-104 or 2^-105 and divides 1), and |y*c - 1| <= 2^-53 is at most
//       2^52 such units, so the difference is a double and fma returns it.
//   (c) K = 1/2 + 2^53*|d|*(1 + 2^-51) < 5/4.
//   (d) C*K <= 2^53.
//   (e) 4*C*K*|d| < 1.
//
// (1) q is within K*u of x/c. x*y = (x/c)(1 + d). Rounding to nearest gives
//     |q - x*y| <= u/2 (only u/4 if x*y rounded up into q's binade), and
//     |x*y| < 2^(Eq+1) (else q >= 2^(Eq+1) by monotony), so
//     |x/c| < 2^(Eq+1) / (1 - 2^-53) < 2^(Eq+1) (1 + 2^-51) = u*2^53*(1 + 2^-51)
//     and |x/c - q| <= |x/c|*|d| + u/2 < u*K (<= u/2 when d = 0). By (c),
//     x/c lies in (q - 5u/4, q + 5u/4), inside the binades of q and the
//     ones just below and above it.
// (2) r is exact. |x| = c*|x/c| > C*2^g * 2^Eq * (1 - 5*2^-54) > 2^(Eq+g+1)
//     since C >= 3 (a), so the exponent of x is at least Eq+g+1 and x is a
//     multiple of 2^(Eq+g-51), a multiple of t. q*c = Q*C*2^(Eq-52+g) with Q
//     q's integer significand, also a multiple of t. So x - q*c = n*t for an
//     integer n with |n| = c*|x/c - q|/t < C*K <= 2^53 by (1) and (d): a
//     double, and t >= 2^(-920-52-39) (g >= -39 for these constants) is far
//     above the subnormal range. The fnmadd rounds it once: exactly.
// (3) q' is correctly rounded. x/c = q + r/c exactly, and q + r*y, which the
//     fmadd rounds once, differs from it by |r*(y - 1/c)| = |r|*|d|/c
//     < K*u*|d|. A rounding boundary (a midpoint between neighbouring
//     doubles) within 5u/4 of q is a multiple of 2^(Eq-54), since it lies in
//     the binade of q or the one below or above. Such a midpoint m is odd
//     times a power of two with an odd part of 54 bits, at least 2^53; if
//     x = m*c, x's odd part would be that times C, more than 53 bits. So
//     x - m*c is a nonzero multiple of 2^(Eq+g-54) (both terms are), and
//     |x/c - m| >= 2^(Eq-54)/C = u/(4C) > K*u*|d| by (e). No rounding
//     boundary lies between x/c and q + r*y, so both round to the same
//     double: q' = RN(x/c), the true division's result.
// Ranges: with 2^-920 <= |q| < 2^1000 every operand and result above (x, q,
// r when not zero, q', and the divisor constants) is a normal double and
// nothing overflows, so a host's flush-to-zero or denormals-are-zero modes
// change none of these steps. Every x the guard sends to the true division
// (zero, subnormal, tiny, huge, infinite, NaN) gets the same division as the
// reference, under whatever mode the host has set.
#pragma once

#include <cstdint>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace fernquill {

struct ExactDivisor {
    double divisor;     // c
    double reciprocal;  // RN(1/c); the compiler folds 1.0 / c correctly rounded
};

// The shaper's divisors, in the order saturate() divides by them.
inline constexpr ExactDivisor kShaperDivisors[5] = {
    {6.0, 1.0 / 6.0},           {69.0, 1.0 / 69.0},           {2530.08, 1.0 / 2530.08},
    {224985.6, 1.0 / 224985.6}, {9979200.0, 1.0 / 9979200.0},
};

// The range of q = RN(x*y) in which the product form is used: biased
// exponent fields 103 (2^-920) through 2022 (just below 2^1000).
inline constexpr int64_t kExactQuotientLowField = int64_t{1023 - 920} << 52;
inline constexpr int64_t kExactQuotientHighField = int64_t{1023 + 999} << 52;

// In saturate(), every power of the clamped w (|w| <= kClampBound < 2^2)
// is below 2^14, and if |w| >= 2^-81 every power x^k (k <= 11) is at least
// 2^-891 (each rounded product of values at or above powers of two stays at
// or above their product), so q >= 2^-891 * y >= 2^-915 for y >= 2^-24: one
// check on w covers all five quotients.
inline constexpr double kExactQuotientMinClamped = 0x1p-81;

#if defined(__AVX2__) && defined(__FMA__)
namespace simd {

// The product form for four lanes, without the range check: the caller
// guarantees 2^-920 <= |RN(x*y)| < 2^1000 in every lane it keeps.
inline __m256d exactQuotientInRange(__m256d x, const ExactDivisor& k) noexcept
{
    const __m256d y = _mm256_set1_pd(k.reciprocal);
    const __m256d q = _mm256_mul_pd(x, y);
    const __m256d r = _mm256_fnmadd_pd(q, _mm256_set1_pd(k.divisor), x);
    return _mm256_fmadd_pd(r, y, q);
}

// The same for two lanes.
inline __m128d exactQuotientInRange(__m128d x, const ExactDivisor& k) noexcept
{
    const __m128d y = _mm_set1_pd(k.reciprocal);
    const __m128d q = _mm_mul_pd(x, y);
    const __m128d r = _mm_fnmadd_pd(q, _mm_set1_pd(k.divisor), x);
    return _mm_fmadd_pd(r, y, q);
}

#if defined(__AVX512F__)
// The same for eight lanes.
inline __m512d exactQuotientInRange(__m512d x, const ExactDivisor& k) noexcept
{
    const __m512d y = _mm512_set1_pd(k.reciprocal);
    const __m512d q = _mm512_mul_pd(x, y);
    const __m512d r = _mm512_fnmadd_pd(q, _mm512_set1_pd(k.divisor), x);
    return _mm512_fmadd_pd(r, y, q);
}
#endif

// x / c in every lane: the product form where q is in range, the true
// division in the other lanes (only computed when some lane needs it).
inline __m256d exactQuotient(__m256d x, const ExactDivisor& k) noexcept
{
    const __m256d q = _mm256_mul_pd(x, _mm256_set1_pd(k.reciprocal));
    const __m256i field = _mm256_and_si256(_mm256_castpd_si256(q), _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(kExactQuotientLowField), field),
                                            _mm256_cmpgt_epi64(field, _mm256_set1_epi64x(kExactQuotientHighField)));
    const __m256d fast = exactQuotientInRange(x, k);
    if (_mm256_testz_si256(outside, outside) != 0) {
        return fast;
    }
    return _mm256_blendv_pd(fast, _mm256_div_pd(x, _mm256_set1_pd(k.divisor)), _mm256_castsi256_pd(outside));
}

}  // namespace simd
#endif

}  // namespace fernquill
