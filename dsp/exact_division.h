// The shaper's divisions by its five constants as a product and one fused
// multiply-add, giving the correctly rounded quotient x / c, the bits of the
// true division, for every x in the range checked below; outside it, and on
// a machine without FMA, the true division stays.
//
// For a divisor c > 0 let y = RN(1/c) (RN: round to nearest even, the only
// mode the plug-in runs in), d = y*c - 1 (an exact rational; 1/c = y - d/c)
// and y' = RN(-d/c), the reciprocal's remainder, so that y + y' is 1/c to
// about 106 bits. For a lane x:
//
//   t = RN(x * y')                  a multiply
//   q = RN(x * y + t)               fmadd; q = RN(x / c), see (3)
//
// used only when 2^-920 <= |RN(x * y)| < 2^1000, which also excludes x = +-0,
// subnormal x, infinities and NaN.
//
// Notation. c = C * 2^g with C an odd integer; e = y' + d/c (an exact
// rational: the remainder's own rounding error); 2^E <= |x/c| < 2^(E+1).
// The argument is symmetric in the sign of x, and y, c > 0.
//
// Per-constant facts, each checked exactly in tests/dsp/exact_division_test.cpp:
//   (a) C >= 3.
//   (b) 2^-100 <= |d| <= 2^-53, and d is fma(y, c, -1) exactly: y*c and 1
//       are both integer multiples of ulp(y)*ulp(c) (y*c is near 1, so that
//       unit is 2^-104 or 2^-105 and divides 1), and |y*c - 1| <= 2^-53 is
//       at most 2^52 such units, so the difference is a double and fma
//       returns it. y' is then -d / c, one correctly rounded division.
//   (c) F = 2^55 * c * C * (|e| + 2^-53 * |y'|) < 1.
//
// (1) The sum is within |x| * (|e| + 2^-53 |y'|) of x/c. x*y = x/c + x*d/c
//     and x*d/c = x*(e - y'), so x*y + t - x/c = x*e + (t - x*y'), and the
//     product rounds by |t - x*y'| <= 2^-53 |x*y'| (it is a normal double,
//     see Ranges). With |x| = c*|x/c| < c*2^(E+1) the error is below
//     2^(E+1) * c * (|e| + 2^-53 |y'|) = F * 2^(E-54) / C.
// (2) No rounding boundary lies that close to x/c. A midpoint m between
//     neighbouring doubles in the binade of x/c or the ones just below and
//     above it is a multiple of 2^(E-54). It is odd times a power of two
//     with an odd part of 54 bits, at least 2^53; if x = m*c, x's odd part
//     would be that times C, more than 53 bits by (a). |x| = c*|x/c| >=
//     C*2^(E+g) > 2^(E+g+1), so x's exponent is at least E+g+1 and x is a
//     multiple of 2^(E+g-51); m*c is a multiple of 2^(E+g-54). So x - m*c
//     is a nonzero multiple of 2^(E+g-54), and |x/c - m| >= 2^(E-54)/C.
// (3) q is correctly rounded. By (1), (2) and (c), x*y + t, which the fmadd
//     rounds once, and x/c have no rounding boundary between them (nor on
//     either), so both round to the same double: q = RN(x/c), the true
//     division's result.
// Ranges: with 2^-920 <= |RN(x*y)| < 2^1000, |x*y'| is about |x*y| * |d|,
// at least 2^-1021 by (b), so t is a normal double; x, q and the constants
// are normal and nothing overflows. So a host's flush-to-zero or
// denormals-are-zero modes change none of these steps. Every x the guard
// sends to the true division (zero, subnormal, tiny, huge, infinite, NaN)
// gets the same division as the reference, under whatever mode the host has
// set.
//
// (An earlier form used a product and two fused multiply-adds, the second
// correcting the first quotient by its exact remainder; this one gives the
// same bits with one operation fewer and a shorter chain.)
#pragma once

#include <cstdint>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace fernquill {

struct ExactDivisor {
    double divisor;     // c
    double reciprocal;  // y = RN(1/c); the compiler folds 1.0 / c correctly rounded
    double remainder;   // y' = RN(-d/c), d = y*c - 1
};

// y*c - 1 exactly, without a fused operation (the compiler folds this
// constant): Veltkamp splitting gives y*c = hi + lo exactly; hi is within a
// factor two of 1, so hi - 1 is exact, and the sum with lo is a multiple of
// 2^-105 below 2^-52 in magnitude, hence exact too.
constexpr double productMinusOne(double y, double c) noexcept
{
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ty = kSplit * y;
    const double yh = ty - (ty - y);
    const double yl = y - yh;
    const double tc = kSplit * c;
    const double ch = tc - (tc - c);
    const double cl = c - ch;
    const double hi = y * c;
    const double lo = (((yh * ch - hi) + yh * cl) + yl * ch) + yl * cl;
    return (hi - 1.0) + lo;
}

constexpr ExactDivisor exactDivisor(double c) noexcept
{
    const double y = 1.0 / c;
    return {c, y, -productMinusOne(y, c) / c};
}

// The shaper's divisors, in the order saturate() divides by them.
inline constexpr ExactDivisor kShaperDivisors[5] = {
    exactDivisor(6.0),      exactDivisor(69.0),      exactDivisor(2530.08),
    exactDivisor(224985.6), exactDivisor(9979200.0),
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
    const __m256d t = _mm256_mul_pd(x, _mm256_set1_pd(k.remainder));
    return _mm256_fmadd_pd(x, _mm256_set1_pd(k.reciprocal), t);
}

// The same for two lanes.
inline __m128d exactQuotientInRange(__m128d x, const ExactDivisor& k) noexcept
{
    const __m128d t = _mm_mul_pd(x, _mm_set1_pd(k.remainder));
    return _mm_fmadd_pd(x, _mm_set1_pd(k.reciprocal), t);
}

#if defined(__AVX512F__)
// The same for eight lanes.
inline __m512d exactQuotientInRange(__m512d x, const ExactDivisor& k) noexcept
{
    const __m512d t = _mm512_mul_pd(x, _mm512_set1_pd(k.remainder));
    return _mm512_fmadd_pd(x, _mm512_set1_pd(k.reciprocal), t);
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
