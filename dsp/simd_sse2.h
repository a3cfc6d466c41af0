// Two frames of one channel per 128-bit vector, with nothing beyond SSE2: the
// baseline every x86-64 machine runs (VecSse2). Included by the baseline
// vector translation unit, inside its own anonymous namespace; and by the
// two-frame FMA translation unit, built for AVX2 and FMA (so every operation
// is VEX-encoded), where VecFma128 also divides by the shaper's constants
// through the exact product form: for processors whose 256-bit operations
// are split in two, where two lanes cost what four do.
//
// Every operation is a single IEEE double operation of the same kind and
// operand order as the scalar form: each lane rounds exactly as the
// reference does for that frame.
#pragma once

#include <emmintrin.h>
#if defined(__FMA__)
#include <immintrin.h>
#endif

#include <cstdint>

#include "dsp/exact_division.h"
#include "dsp/output_stage.h"

namespace fernquill::kernel {
namespace {

template <bool kProductQuotients>
struct Vec128 {
    static constexpr int32_t W = 2;
    // Without FMA the shaper keeps its true divisions.
    static constexpr bool kExactQuotients = kProductQuotients;
    __m128d v;
#if defined(__FMA__)
    static Vec128 exactQuotientInRange(Vec128 x, const ExactDivisor& k) noexcept
    {
        return {simd::exactQuotientInRange(x.v, k)};
    }
    // True when every lane of both a and b is >= bound (false for a NaN lane).
    static bool bothAtLeast(Vec128 a, Vec128 b, double bound) noexcept
    {
        const __m128d t = _mm_set1_pd(bound);
        return _mm_movemask_pd(_mm_and_pd(_mm_cmp_pd(a.v, t, _CMP_GE_OQ), _mm_cmp_pd(b.v, t, _CMP_GE_OQ))) == 0x3;
    }
    // a + b as a * 1 + b: a * 1 is a itself, so the one rounding is the
    // addition's and the bits are the same; it issues on the multiply pipes,
    // where the deep rungs' sums leave them idle.
    static Vec128 addOnMultiplyPipes(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_fmadd_pd(a.v, _mm_set1_pd(1.0), b.v)};
    }
    // The deep rungs of a whole 128-frame chunk go through segment rows
    // (see segmentDeepLadder), each row four vectors of two segments.
    static constexpr bool kSegmentRows = kProductQuotients;
    // Two rows of two from memory to columns: lane i of out[j] is src[i][j].
    // Always inlined, as the AVX-512 one is.
    __attribute__((always_inline)) static void transposeFrom(const double* const* src, Vec128 (&out)[W]) noexcept
    {
        const __m128d a = _mm_loadu_pd(src[0]);
        const __m128d b = _mm_loadu_pd(src[1]);
        out[0].v = _mm_unpacklo_pd(a, b);
        out[1].v = _mm_unpackhi_pd(a, b);
    }
#endif

    static Vec128 zero() noexcept
    {
        return {_mm_setzero_pd()};
    }
    static Vec128 set1(double x) noexcept
    {
        return {_mm_set1_pd(x)};
    }
    static Vec128 load(const double* p) noexcept
    {
        return {_mm_loadu_pd(p)};
    }
    // The W frames before p's, p[-1 .. W-2].
    static Vec128 previousFrames(const double* p) noexcept { return load(p - 1); }
    static void store(double* p, Vec128 a) noexcept
    {
        _mm_storeu_pd(p, a.v);
    }
    static Vec128 bcast(const double* p) noexcept
    {
        return {_mm_load1_pd(p)};
    }
    static double lane(Vec128 a, int32_t j) noexcept
    {
        return j == 0 ? _mm_cvtsd_f64(a.v) : _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
    }
    static Vec128 tail2(double a, double b) noexcept
    {
        return {_mm_set_pd(b, a)};
    }

    static Vec128 loadFloat(const float* p) noexcept
    {
        return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))};
    }
    static void storeFloat(float* p, Vec128 a) noexcept
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(a.v)));
    }
    // double -> float -> double. cvtpd2ps under the default MXCSR rounds to
    // nearest even and turns every value that rounds beyond FLT_MAX into an
    // infinity of its sign: the IEEE conversion narrowToFloat spells out.
    static Vec128 viaFloat(Vec128 a) noexcept
    {
        return {_mm_cvtps_pd(_mm_cvtpd_ps(a.v))};
    }

    static Vec128 add(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_add_pd(a.v, b.v)};
    }
    static Vec128 sub(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_sub_pd(a.v, b.v)};
    }
    static Vec128 mul(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_mul_pd(a.v, b.v)};
    }
    static Vec128 div(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_div_pd(a.v, b.v)};
    }
    // a < b ? a : b, which is fmin(a, b) whenever b is not a NaN.
    static Vec128 minNumber(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_min_pd(a.v, b.v)};
    }
    // a > b ? a : b, which is fmax(a, b) whenever b is not a NaN.
    static Vec128 maxNumber(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_max_pd(a.v, b.v)};
    }
    static Vec128 abs(Vec128 a) noexcept
    {
        return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)};
    }
    static __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) noexcept
    {
        return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
    }
    // |x| < threshold ? replacement : x; a NaN compares false and is kept.
    static Vec128 replaceBelow(Vec128 x, double threshold, Vec128 replacement) noexcept
    {
        const __m128d quiet = _mm_cmplt_pd(abs(x).v, _mm_set1_pd(threshold));
        return {select(quiet, replacement.v, x.v)};
    }

    // Lane 0 from a, lane 1 from b.
    static Vec128 oddFrom(Vec128 a, Vec128 b) noexcept
    {
        return {_mm_move_sd(b.v, a.v)};
    }
    // Lane kLane of a in every lane.
    template <int32_t kLane>
    static Vec128 laneEverywhere(Vec128 a) noexcept
    {
        static_assert(kLane >= 0 && kLane < W, "a lane of the vector");
        return {_mm_shuffle_pd(a.v, a.v, kLane * 3)};
    }
    // Lanes kFirst.. from b, the lanes below from a.
    template <int32_t kFirst>
    static Vec128 fromLane(Vec128 a, Vec128 b) noexcept
    {
        static_assert(kFirst == 0 || kFirst == 1, "a lane of the vector");
        if constexpr (kFirst == 0) {
            return b;
        } else {
            return {_mm_move_sd(b.v, a.v)};
        }
    }
    // The previous frame of every lane: (prev[1], cur[0]).
    static Vec128 shiftIn(Vec128 prev, Vec128 cur) noexcept
    {
        return {_mm_shuffle_pd(prev.v, cur.v, 0b01)};
    }
    // (cur[0], cur[0]).
    static Vec128 evenLanesTwice(Vec128 cur) noexcept
    {
        return {_mm_unpacklo_pd(cur.v, cur.v)};
    }
    // (prev[1], cur[1]).
    static Vec128 previousOfEvenSelfOfOdd(Vec128 prev, Vec128 cur) noexcept
    {
        return {_mm_shuffle_pd(prev.v, cur.v, 0b11)};
    }
    // W consecutive noise words.
    using Words = __m128i;
    static __m128i loadWords(const uint32_t* p) noexcept
    {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }

    // (double)word, exactly: flipping the top bit makes the word a signed
    // integer 2^31 lower, which converts exactly and gets 2^31 back exactly.
    static Vec128 fromWords(__m128i w) noexcept
    {
        const __m128i s = _mm_xor_si128(w, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
        return {_mm_add_pd(_mm_cvtepi32_pd(s), _mm_set1_pd(2147483648.0))};
    }
    // (double)word - 2147483647.0, exactly (both are integers far below 2^53).
    static Vec128 centredWords(__m128i w) noexcept
    {
        const __m128i s = _mm_xor_si128(w, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
        return {_mm_add_pd(_mm_cvtepi32_pd(s), _mm_set1_pd(1.0))};
    }

    // exponentFieldPlus(viaFloat(mix), ...) read from mix's bits where every
    // lane's float is normal and finite, as kNarrowedCarry says
    // (dsp/output_stage.h). SSE2 has no 64-bit compare, but the field and
    // both bounds have zero low halves, so the high halves' signed 32-bit
    // compare decides (the low halves compare 0 > 0): the unsigned test
    // F - least <= span, with both sides' top bits flipped, and adding
    // 2^31 - least's high half flips F - least's.
    static constexpr bool kNarrowedFieldFromBits = true;
    static bool narrowedFieldFromBits(Vec128 mix, int64_t addend, Vec128& out) noexcept
    {
        constexpr auto kLeastHigh = static_cast<uint32_t>(kNarrowedLeastField >> 32);
        constexpr auto kSpanHigh = static_cast<uint32_t>(kNarrowedFieldSpan >> 32);
        constexpr uint32_t kTop = uint32_t{1} << 31;
        constexpr auto high = [](uint32_t h) { return static_cast<int64_t>(uint64_t{h} << 32); };
        const __m128i carried = _mm_add_epi64(_mm_castpd_si128(mix.v), _mm_set1_epi64x(kNarrowedCarry));
        const __m128i field = _mm_and_si128(carried, _mm_set1_epi64x(0x7ff0000000000000));
        const __m128i flipped = _mm_add_epi32(field, _mm_set1_epi64x(high(kTop - kLeastHigh)));
        const __m128i outside =
            _mm_cmpgt_epi32(flipped, _mm_set1_epi64x(high(kTop + kSpanHigh)));
        out = {_mm_castsi128_pd(_mm_add_epi64(field, _mm_set1_epi64x(addend)))};
        return _mm_movemask_epi8(outside) == 0;
    }

    // Where v is finite and not zero, the bits of its exponent field plus
    // addend, as a double; elsewhere ifExceptional. See ditherNoiseScale
    // (dsp/kernel/lanes.h).
    static Vec128 exponentFieldPlus(Vec128 v, int64_t addend, double ifExceptional) noexcept
    {
        const __m128i expField = _mm_and_si128(_mm_castpd_si128(v.v), _mm_set1_epi64x(0x7ff0000000000000));
        const __m128i sum = _mm_add_epi64(expField, _mm_set1_epi64x(addend));
        const __m128d a = abs(v).v;
        const __m128d finiteNonZero =
            _mm_and_pd(_mm_cmpgt_pd(a, _mm_setzero_pd()), _mm_cmplt_pd(a, _mm_set1_pd(__builtin_inf())));
        return {select(finiteNonZero, _mm_castsi128_pd(sum), _mm_set1_pd(ifExceptional))};
    }
};

using VecSse2 = Vec128<false>;
#if defined(__FMA__)
using VecFma128 = Vec128<true>;
#endif

}  // namespace
}  // namespace fernquill::kernel
