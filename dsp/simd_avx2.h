// Four frames of one channel per 256-bit vector. Included only by the AVX2
// translation unit, inside its own anonymous namespace, so none of this can
// be merged with code built for the baseline instruction set.
//
// Every operation is a single IEEE double operation of the same kind and
// operand order as the scalar form (vaddpd for +, vdivpd for /, ...): each
// lane rounds exactly as the reference does for that frame.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/exact_division.h"
#include "dsp/output_stage.h"

namespace fernquill::kernel {
namespace {

struct VecAvx2 {
    static constexpr int32_t W = 4;
    __m256d v;

    static VecAvx2 zero() noexcept { return {_mm256_setzero_pd()}; }
    static VecAvx2 set1(double x) noexcept { return {_mm256_set1_pd(x)}; }
    static VecAvx2 load(const double* p) noexcept { return {_mm256_loadu_pd(p)}; }
    // The W frames before p's, p[-1 .. W-2].
    static VecAvx2 previousFrames(const double* p) noexcept { return load(p - 1); }
    static void store(double* p, VecAvx2 a) noexcept { _mm256_storeu_pd(p, a.v); }
    static VecAvx2 bcast(const double* p) noexcept { return {_mm256_broadcast_sd(p)}; }
    static double lane(VecAvx2 a, int32_t j) noexcept
    {
        if (j == 0) {
            return _mm256_cvtsd_f64(a.v);
        }
        double t[4];
        _mm256_storeu_pd(t, a.v);
        return t[j];
    }
    // Lanes W-2 and W-1 set to a and b (the others are never read).
    static VecAvx2 tail2(double a, double b) noexcept { return {_mm256_set_pd(b, a, 0.0, 0.0)}; }

    // float -> double is exact (a signalling NaN is quieted, as cvtss2sd does).
    static VecAvx2 loadFloat(const float* p) noexcept { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
    static void storeFloat(float* p, VecAvx2 a) noexcept { _mm_storeu_ps(p, _mm256_cvtpd_ps(a.v)); }
    // double -> float -> double. vcvtpd2ps under the default MXCSR rounds to
    // nearest even and turns every value that rounds beyond FLT_MAX into an
    // infinity of its sign: the IEEE conversion narrowToFloat spells out.
    static VecAvx2 viaFloat(VecAvx2 a) noexcept { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.v))}; }

    static VecAvx2 add(VecAvx2 a, VecAvx2 b) noexcept { return {_mm256_add_pd(a.v, b.v)}; }
    static VecAvx2 sub(VecAvx2 a, VecAvx2 b) noexcept { return {_mm256_sub_pd(a.v, b.v)}; }
    static VecAvx2 mul(VecAvx2 a, VecAvx2 b) noexcept { return {_mm256_mul_pd(a.v, b.v)}; }
    static VecAvx2 div(VecAvx2 a, VecAvx2 b) noexcept { return {_mm256_div_pd(a.v, b.v)}; }
#if defined(__FMA__)
    // Built with FMA (block_kernel_avx2_fma.cpp only): the shaper may divide
    // by its constants through the product form of dsp/exact_division.h.
    // a + b as a * 1 + b: a * 1 is a itself, so the one rounding is the
    // addition's and the bits are the same; it issues on the multiply pipes,
    // where the deep rungs' sums leave them idle.
    static VecAvx2 addOnMultiplyPipes(VecAvx2 a, VecAvx2 b) noexcept
    {
        return {_mm256_fmadd_pd(a.v, _mm256_set1_pd(1.0), b.v)};
    }
    // The deep rungs of a whole 128-frame chunk go through segment rows
    // (see segmentDeepLadder), each row's left and right half one vector:
    // lanes 0..3 a channel's four 32-frame segments.
    static constexpr bool kSegmentRows = true;
    // The same row of each lane's previous segment: (hist, cur[0], cur[1],
    // cur[2]), hist standing for the segment before the chunk's first.
    static VecAvx2 previousSegment(VecAvx2 cur, double hist) noexcept
    {
        return {_mm256_blend_pd(_mm256_permute4x64_pd(cur.v, 0x90), _mm256_set1_pd(hist), 0x1)};
    }
    // Four rows of four from memory to columns: lane i of out[j] is
    // src[i][j]. Row halves are loaded into the vectors' halves, so that one
    // stage of in-lane unpacks finishes it. Always inlined, as the AVX-512
    // one is.
    __attribute__((always_inline)) static void transposeFrom(const double* const* src, VecAvx2 (&out)[W]) noexcept
    {
        const auto halves = [](const double* low, const double* high) {
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
        };
        const __m256d x0 = halves(src[0], src[2]);
        const __m256d x1 = halves(src[1], src[3]);
        const __m256d x2 = halves(src[0] + 2, src[2] + 2);
        const __m256d x3 = halves(src[1] + 2, src[3] + 2);
        out[0].v = _mm256_unpacklo_pd(x0, x1);
        out[1].v = _mm256_unpackhi_pd(x0, x1);
        out[2].v = _mm256_unpacklo_pd(x2, x3);
        out[3].v = _mm256_unpackhi_pd(x2, x3);
    }
    static constexpr bool kExactQuotients = true;
    static VecAvx2 exactQuotientInRange(VecAvx2 x, const ExactDivisor& k) noexcept
    {
        return {simd::exactQuotientInRange(x.v, k)};
    }
    // True when every lane of both a and b is >= bound (false for a NaN lane).
    static bool bothAtLeast(VecAvx2 a, VecAvx2 b, double bound) noexcept
    {
        const __m256d t = _mm256_set1_pd(bound);
        const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(a.v, t, _CMP_GE_OQ), _mm256_cmp_pd(b.v, t, _CMP_GE_OQ));
        return _mm256_movemask_pd(ok) == 0xf;
    }
#else
    static constexpr bool kExactQuotients = false;
#endif
    // a < b ? a : b, which is fmin(a, b) whenever b is not a NaN.
    static VecAvx2 minNumber(VecAvx2 a, VecAvx2 b) noexcept
    {
        return {_mm256_min_pd(a.v, b.v)};
    }
    // a > b ? a : b, which is fmax(a, b) whenever b is not a NaN.
    static VecAvx2 maxNumber(VecAvx2 a, VecAvx2 b) noexcept
    {
        return {_mm256_max_pd(a.v, b.v)};
    }
    static VecAvx2 abs(VecAvx2 a) noexcept
    {
        return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)};
    }
    // |x| < threshold ? replacement : x; a NaN compares false and is kept.
    static VecAvx2 replaceBelow(VecAvx2 x, double threshold, VecAvx2 replacement) noexcept
    {
        const __m256d quiet = _mm256_cmp_pd(abs(x).v, _mm256_set1_pd(threshold), _CMP_LT_OQ);
        return {_mm256_blendv_pd(x.v, replacement.v, quiet)};
    }

    // Even lanes from a, odd lanes from b.
    static VecAvx2 oddFrom(VecAvx2 a, VecAvx2 b) noexcept
    {
        return {_mm256_blend_pd(a.v, b.v, 0b1010)};
    }
    // Lane kLane of a in every lane.
    template <int32_t kLane>
    static VecAvx2 laneEverywhere(VecAvx2 a) noexcept
    {
        static_assert(kLane >= 0 && kLane < W, "a lane of the vector");
        return {_mm256_permute4x64_pd(a.v, kLane * 0x55)};
    }
    // Lanes kFirst.. from b, the lanes below from a.
    template <int32_t kFirst>
    static VecAvx2 fromLane(VecAvx2 a, VecAvx2 b) noexcept
    {
        static_assert(kFirst >= 0 && kFirst < W, "a lane of the vector");
        return {_mm256_blend_pd(a.v, b.v, (0xf << kFirst) & 0xf)};
    }
    // The previous frame of every lane: (prev[3], cur[0], cur[1], cur[2]).
    static VecAvx2 shiftIn(VecAvx2 prev, VecAvx2 cur) noexcept
    {
        const __m256d t = _mm256_permute2f128_pd(prev.v, cur.v, 0x21);
        return {_mm256_shuffle_pd(t, cur.v, 0b0101)};
    }
    // (cur[0], cur[0], cur[2], cur[2]).
    static VecAvx2 evenLanesTwice(VecAvx2 cur) noexcept
    {
        return {_mm256_movedup_pd(cur.v)};
    }
    // (prev[3], cur[1], cur[1], cur[3]).
    static VecAvx2 previousOfEvenSelfOfOdd(VecAvx2 prev, VecAvx2 cur) noexcept
    {
        const __m256d t = _mm256_permute2f128_pd(prev.v, cur.v, 0x21);  // prev[2] prev[3] cur[0] cur[1]
        return {_mm256_shuffle_pd(t, cur.v, 0b1111)};
    }
    // W consecutive noise words.
    using Words = __m128i;
    static __m128i loadWords(const uint32_t* p) noexcept
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    // (double)word, exactly, without the conversion unit: the word,
    // zero-extended, as the low significand bits of 2^52 is 2^52 + word,
    // and subtracting 2^52 is exact.
    static VecAvx2 fromWords(__m128i w) noexcept
    {
        return {_mm256_sub_pd(biasedWords(w), _mm256_set1_pd(0x1p52))};
    }
    // (double)word - 2147483647.0, exactly: (2^52 + word) - (2^52 + 2147483647)
    // subtracts two doubles of one binade.
    static VecAvx2 centredWords(__m128i w) noexcept
    {
        return {_mm256_sub_pd(biasedWords(w), _mm256_set1_pd(0x1p52 + 2147483647.0))};
    }
    static __m256d biasedWords(__m128i w) noexcept
    {
        return _mm256_castsi256_pd(
            _mm256_or_si256(_mm256_cvtepu32_epi64(w), _mm256_castpd_si256(_mm256_set1_pd(0x1p52))));
    }

    // exponentFieldPlus(viaFloat(mix), ...) read from mix's bits where every
    // lane's float is normal and finite, as kNarrowedCarry says
    // (dsp/output_stage.h). AVX2 has only signed 64-bit compares: the
    // unsigned test F - least <= span is the signed one with both sides'
    // top bits flipped, and adding 2^63 - least flips F - least's.
    static constexpr bool kNarrowedFieldFromBits = true;
    static bool narrowedFieldFromBits(VecAvx2 mix, int64_t addend, VecAvx2& out) noexcept
    {
        constexpr uint64_t kLeast = kNarrowedLeastField;
        constexpr uint64_t kSpan = kNarrowedFieldSpan;
        constexpr uint64_t kTop = uint64_t{1} << 63;
        const __m256i carried = _mm256_add_epi64(_mm256_castpd_si256(mix.v), _mm256_set1_epi64x(kNarrowedCarry));
        const __m256i field = _mm256_and_si256(carried, _mm256_set1_epi64x(0x7ff0000000000000));
        const __m256i flipped = _mm256_add_epi64(field, _mm256_set1_epi64x(static_cast<int64_t>(kTop - kLeast)));
        const __m256i outside = _mm256_cmpgt_epi64(flipped, _mm256_set1_epi64x(static_cast<int64_t>(kTop + kSpan)));
        out = {_mm256_castsi256_pd(_mm256_add_epi64(field, _mm256_set1_epi64x(addend)))};
        return _mm256_testz_si256(outside, outside) != 0;
    }

    // Where v is finite and not zero, the bits of its exponent field plus
    // addend, as a double; elsewhere ifExceptional. See ditherNoiseScale
    // (dsp/kernel/lanes.h). v is a float widened, so its field E is 0 (a
    // zero), 874..1150 (a float) or 2047 (an infinity or NaN): one signed
    // 64-bit compare finds both ends, as E + 1 in bits 52.. is 1 for a zero
    // and carries into the sign bit for 2047.
    static VecAvx2 exponentFieldPlus(VecAvx2 v, int64_t addend, double ifExceptional) noexcept
    {
        constexpr int64_t kLeastFloatField = 1023 - 149;  // 2^-149
        const __m256i expField = _mm256_and_si256(_mm256_castpd_si256(v.v), _mm256_set1_epi64x(0x7ff0000000000000));
        const __m256i sum = _mm256_add_epi64(expField, _mm256_set1_epi64x(addend));
        const __m256i exceptional = _mm256_cmpgt_epi64(_mm256_set1_epi64x(kLeastFloatField << 52),
                                                       _mm256_add_epi64(expField, _mm256_set1_epi64x(int64_t{1} << 52)));
        return {_mm256_blendv_pd(_mm256_castsi256_pd(sum), _mm256_set1_pd(ifExceptional),
                                 _mm256_castsi256_pd(exceptional))};
    }
};

}  // namespace
}  // namespace fernquill::kernel
