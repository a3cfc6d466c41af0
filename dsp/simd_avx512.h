// Eight frames of one channel per 512-bit vector. Included only by the
// AVX-512 translation unit, inside its own anonymous namespace, so none of
// this can be merged with code built for another instruction set.
//
// Every operation is a single IEEE double operation of the same kind and
// operand order as the scalar form (vaddpd for +, vdivpd for /, ...): each
// lane rounds exactly as the reference does for that frame. Lane selections
// use mask registers; none of them computes anything.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/exact_division.h"
#include "dsp/output_stage.h"

namespace fernquill::kernel {
namespace {

struct VecAvx512 {
    static constexpr int32_t W = 8;
    __m512d v;

    static VecAvx512 zero() noexcept { return {_mm512_setzero_pd()}; }
    static VecAvx512 set1(double x) noexcept { return {_mm512_set1_pd(x)}; }
    static VecAvx512 load(const double* p) noexcept { return {_mm512_loadu_pd(p)}; }
    // The W frames before p's, p[-1 .. W-2], for p on a vector's boundary:
    // the last lane of the vector before p's, then the first W-1 of p's. A
    // load from p - 1 would cross a cache line every time (a vector is one
    // line long), and such loads cost a tenth of a frame at 44.1 kHz.
    static VecAvx512 previousFrames(const double* p) noexcept
    {
        return {_mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(_mm512_loadu_pd(p)),
                                                        _mm512_castpd_si512(_mm512_loadu_pd(p - W)), 7))};
    }
    static void store(double* p, VecAvx512 a) noexcept { _mm512_storeu_pd(p, a.v); }
    static VecAvx512 bcast(const double* p) noexcept { return {_mm512_set1_pd(*p)}; }
    static double lane(VecAvx512 a, int32_t j) noexcept
    {
        if (j == 0) {
            return _mm512_cvtsd_f64(a.v);
        }
        double t[8];
        _mm512_storeu_pd(t, a.v);
        return t[j];
    }
    // Lanes W-2 and W-1 set to a and b (the others are never read).
    static VecAvx512 tail2(double a, double b) noexcept { return {_mm512_set_pd(b, a, 0, 0, 0, 0, 0, 0)}; }

    // float -> double is exact (a signalling NaN is quieted, as cvtss2sd does).
    static VecAvx512 loadFloat(const float* p) noexcept { return {_mm512_cvtps_pd(_mm256_loadu_ps(p))}; }
    static void storeFloat(float* p, VecAvx512 a) noexcept { _mm256_storeu_ps(p, _mm512_cvtpd_ps(a.v)); }
    // double -> float -> double. vcvtpd2ps without a rounding override rounds
    // as MXCSR says, to nearest even in the environment the processors run
    // in, and turns every value that rounds beyond FLT_MAX into an infinity of
    // its sign: the IEEE conversion narrowToFloat spells out.
    static VecAvx512 viaFloat(VecAvx512 a) noexcept { return {_mm512_cvtps_pd(_mm512_cvtpd_ps(a.v))}; }

    static VecAvx512 add(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_add_pd(a.v, b.v)}; }
    static VecAvx512 sub(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_sub_pd(a.v, b.v)}; }
    static VecAvx512 mul(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_mul_pd(a.v, b.v)}; }
    // a + b as a fused multiply-add, a * 1 + b: a * 1 is a itself, so the
    // one rounding is the addition's and the bits are the same; it issues on
    // the multiply pipes, where the deep rungs' sums leave them idle.
    static VecAvx512 addOnMultiplyPipes(VecAvx512 a, VecAvx512 b) noexcept
    {
        return {_mm512_fmadd_pd(a.v, _mm512_set1_pd(1.0), b.v)};
    }
    static VecAvx512 div(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_div_pd(a.v, b.v)}; }

    // Built with FMA: the shaper divides by its constants through the
    // product form of dsp/exact_division.h.
    static constexpr bool kExactQuotients = true;
    static VecAvx512 exactQuotientInRange(VecAvx512 x, const ExactDivisor& k) noexcept
    {
        return {simd::exactQuotientInRange(x.v, k)};
    }
    // True when every lane of both a and b is >= bound (false for a NaN lane).
    static bool bothAtLeast(VecAvx512 a, VecAvx512 b, double bound) noexcept
    {
        const __m512d t = _mm512_set1_pd(bound);
        const __mmask8 ok = _mm512_cmp_pd_mask(a.v, t, _CMP_GE_OQ) & _mm512_cmp_pd_mask(b.v, t, _CMP_GE_OQ);
        return ok == 0xff;
    }

    // a < b ? a : b, which is fmin(a, b) whenever b is not a NaN.
    static VecAvx512 minNumber(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_min_pd(a.v, b.v)}; }
    // a > b ? a : b, which is fmax(a, b) whenever b is not a NaN.
    static VecAvx512 maxNumber(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_max_pd(a.v, b.v)}; }
    static VecAvx512 abs(VecAvx512 a) noexcept { return {_mm512_abs_pd(a.v)}; }
    // |x| < threshold ? replacement : x; a NaN compares false and is kept.
    static VecAvx512 replaceBelow(VecAvx512 x, double threshold, VecAvx512 replacement) noexcept
    {
        const __mmask8 quiet = _mm512_cmp_pd_mask(abs(x).v, _mm512_set1_pd(threshold), _CMP_LT_OQ);
        return {_mm512_mask_blend_pd(quiet, x.v, replacement.v)};
    }

    // Even lanes from a, odd lanes from b.
    static VecAvx512 oddFrom(VecAvx512 a, VecAvx512 b) noexcept { return {_mm512_mask_blend_pd(0xaa, a.v, b.v)}; }
    // Lane kLane of a in every lane.
    template <int32_t kLane>
    static VecAvx512 laneEverywhere(VecAvx512 a) noexcept
    {
        static_assert(kLane >= 0 && kLane < W, "a lane of the vector");
        return {_mm512_permutexvar_pd(_mm512_set1_epi64(kLane), a.v)};
    }
    // Lanes kFirst.. from b, the lanes below from a.
    template <int32_t kFirst>
    static VecAvx512 fromLane(VecAvx512 a, VecAvx512 b) noexcept
    {
        static_assert(kFirst >= 0 && kFirst < W, "a lane of the vector");
        return {_mm512_mask_blend_pd(static_cast<__mmask8>((0xff << kFirst) & 0xff), a.v, b.v)};
    }
    // The deep rungs' slot vectors take one two-source permute each (below)
    // instead of two broadcasts and a blend: the loads were what bound them.
    static constexpr bool kSlotsByPermute = true;
    // Slot kSlot as every lane sees it: lanes kSlot.. the new value
    // fresh[kSlot], the lanes below the old value old[kSlot].
    template <int32_t kSlot>
    static VecAvx512 slotFrom(VecAvx512 old, VecAvx512 fresh) noexcept
    {
        static_assert(kSlot >= 0 && kSlot < W, "a lane of the vector");
        const __m512i index =
            _mm512_set_epi64(slotIndex<kSlot>(7), slotIndex<kSlot>(6), slotIndex<kSlot>(5), slotIndex<kSlot>(4),
                             slotIndex<kSlot>(3), slotIndex<kSlot>(2), slotIndex<kSlot>(1), slotIndex<kSlot>(0));
        return {_mm512_permutex2var_pd(old.v, index, fresh.v)};
    }
    // Slot kSlot of a ring of W / 2 slots for a group covering two passes
    // over it, the old slots in the high lanes of `old` (where the last
    // group's inputs leave them): lanes kSlot + W/2.. see fresh[kSlot + W/2],
    // lanes kSlot.. fresh[kSlot], the lanes below old[kSlot + W/2].
    template <int32_t kSlot>
    static VecAvx512 halfRingSlotFrom(VecAvx512 old, VecAvx512 fresh) noexcept
    {
        static_assert(kSlot >= 0 && kSlot < W / 2, "a slot of the half-width ring");
        const __m512i index = _mm512_set_epi64(
            halfSlotIndex<kSlot>(7), halfSlotIndex<kSlot>(6), halfSlotIndex<kSlot>(5), halfSlotIndex<kSlot>(4),
            halfSlotIndex<kSlot>(3), halfSlotIndex<kSlot>(2), halfSlotIndex<kSlot>(1), halfSlotIndex<kSlot>(0));
        return {_mm512_permutex2var_pd(old.v, index, fresh.v)};
    }
    // W / 2 values to the high lanes (the low ones are never read), and back.
    static VecAvx512 loadHigh(const double* p) noexcept
    {
        return {_mm512_insertf64x4(_mm512_setzero_pd(), _mm256_loadu_pd(p), 1)};
    }
    static void storeHigh(double* p, VecAvx512 a) noexcept { _mm256_storeu_pd(p, _mm512_extractf64x4_pd(a.v, 1)); }
    template <int32_t kSlot>
    static constexpr int64_t slotIndex(int32_t lane) noexcept
    {
        return lane >= kSlot ? W + kSlot : kSlot;
    }
    template <int32_t kSlot>
    static constexpr int64_t halfSlotIndex(int32_t lane) noexcept
    {
        return lane >= kSlot + W / 2 ? W + kSlot + W / 2 : lane >= kSlot ? W + kSlot : kSlot + W / 2;
    }

    // The deep rungs of a whole 128-frame chunk go through segment rows
    // (see segmentDeepLadder): lanes 0..3 the left channel's four 32-frame
    // segments, lanes 4..7 the right channel's.
    static constexpr bool kSegmentRows = true;
    // The same row of each lane's previous segment: (histL, cur[0], cur[1],
    // cur[2], histR, cur[4], cur[5], cur[6]), the hist values standing for
    // the segment before the chunk's first.
    static VecAvx512 previousSegments(VecAvx512 cur, double histL, double histR) noexcept
    {
        const __m512d hist = _mm512_castpd128_pd512(_mm_set_pd(histR, histL));
        const __m512i index = _mm512_set_epi64(6, 5, 4, 8 + 1, 2, 1, 0, 8 + 0);
        return {_mm512_permutex2var_pd(cur.v, index, hist)};
    }
    // Lanes 3 and 7 (the last segment of each channel) of `count` rows of
    // eight from memory (count 4 or a multiple of 8), to l[0..count-1] and
    // r[0..count-1]: three permutes per eight rows rather than a load and a
    // store per value. Always inlined, as every method here is meant to be
    // (tests/dsp/vector_methods_inline.sh): g++ left it out of line after an
    // unrelated change to the weights loop.
    __attribute__((always_inline)) static void lastSegments(const double* rows, int32_t count, double* l, double* r) noexcept
    {
        // (a3, b3, a7, b7) from rows a and b, in the low four lanes.
        const __m512i pair = _mm512_set_epi64(15, 7, 11, 3, 15, 7, 11, 3);
        // (a3, b3, c3, d3, a7, b7, c7, d7) from two such pairs.
        const __m512i quad = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
        const auto four = [&](const double* at) {
            const __m512d ab = _mm512_permutex2var_pd(_mm512_loadu_pd(at), pair, _mm512_loadu_pd(at + W));
            const __m512d cd = _mm512_permutex2var_pd(_mm512_loadu_pd(at + 2 * W), pair, _mm512_loadu_pd(at + 3 * W));
            return _mm512_permutex2var_pd(ab, quad, cd);
        };
        if (count == 4) {
            const __m512d q = four(rows);
            _mm256_storeu_pd(l, _mm512_castpd512_pd256(q));
            _mm256_storeu_pd(r, _mm512_extractf64x4_pd(q, 1));
            return;
        }
        for (int32_t k = 0; k < count; k += 8) {
            const __m512d lo = four(rows + k * W);
            const __m512d hi = four(rows + (k + 4) * W);
            _mm512_storeu_pd(l + k, _mm512_shuffle_f64x2(lo, hi, 0x44));
            _mm512_storeu_pd(r + k, _mm512_shuffle_f64x2(lo, hi, 0xee));
        }
    }

    // Eight rows of eight from memory to columns: lane i of out[j] is
    // src[i][j]. Halves of rows are loaded into the halves of each vector,
    // so that two shuffle stages do what takes three from whole rows, and
    // within 128-bit lanes for one of them. Always inlined: called out of
    // line, its eight vectors go back through memory, and whether g++ inlined
    // it flipped with unrelated changes to the unit, moving the 705.6 kHz
    // cost by 8 to 10 %.
    __attribute__((always_inline)) static void transposeFrom(const double* const* src, VecAvx512 (&out)[W]) noexcept
    {
        const auto halves = [](const double* low, const double* high) {
            return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(low)), _mm256_loadu_pd(high), 1);
        };
        for (int32_t e = 0; e < W; e += 4) {
            // Rows in the order 0, 2, 1, 3 (and 4, 6, 5, 7), which the
            // 128-bit shuffles below put back in order.
            const __m512d x0 = halves(src[0] + e, src[2] + e);
            const __m512d x1 = halves(src[1] + e, src[3] + e);
            const __m512d x2 = halves(src[4] + e, src[6] + e);
            const __m512d x3 = halves(src[5] + e, src[7] + e);
            const __m512d t0 = _mm512_unpacklo_pd(x0, x1);
            const __m512d t1 = _mm512_unpackhi_pd(x0, x1);
            const __m512d t2 = _mm512_unpacklo_pd(x2, x3);
            const __m512d t3 = _mm512_unpackhi_pd(x2, x3);
            out[e].v = _mm512_shuffle_f64x2(t0, t2, 0x88);
            out[e + 1].v = _mm512_shuffle_f64x2(t1, t3, 0x88);
            out[e + 2].v = _mm512_shuffle_f64x2(t0, t2, 0xdd);
            out[e + 3].v = _mm512_shuffle_f64x2(t1, t3, 0xdd);
        }
    }

    // The previous frame of every lane: (prev[7], cur[0], ..., cur[6]).
    static VecAvx512 shiftIn(VecAvx512 prev, VecAvx512 cur) noexcept
    {
        return {_mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(cur.v), _mm512_castpd_si512(prev.v), 7))};
    }
    // (cur[0], cur[0], cur[2], cur[2], ...).
    static VecAvx512 evenLanesTwice(VecAvx512 cur) noexcept { return {_mm512_movedup_pd(cur.v)}; }
    // (prev[7], cur[1], cur[1], cur[3], cur[3], cur[5], cur[5], cur[7]).
    static VecAvx512 previousOfEvenSelfOfOdd(VecAvx512 prev, VecAvx512 cur) noexcept
    {
        const __m512i index = _mm512_set_epi64(7, 5, 5, 3, 3, 1, 1, 8 + 7);
        return {_mm512_permutex2var_pd(cur.v, index, prev.v)};
    }

    // W consecutive noise words.
    using Words = __m256i;
    static __m256i loadWords(const uint32_t* p) noexcept
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // (double)word: every 32-bit word converts exactly.
    static VecAvx512 fromWords(__m256i w) noexcept { return {_mm512_cvtepu32_pd(w)}; }
    // (double)word - 2147483647.0, exactly (both are integers far below 2^53).
    static VecAvx512 centredWords(__m256i w) noexcept
    {
        return {_mm512_sub_pd(_mm512_cvtepu32_pd(w), _mm512_set1_pd(2147483647.0))};
    }

    // Where v is finite and not zero, the bits of its exponent field plus
    // addend, as a double; elsewhere ifExceptional. See ditherNoiseScale
    // (dsp/kernel/lanes.h). One class test finds the zeros, infinities and
    // NaNs.
    static VecAvx512 exponentFieldPlus(VecAvx512 v, int64_t addend, double ifExceptional) noexcept
    {
        constexpr int kZeroInfinityOrNaN = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x80;
        const __m512i expField = _mm512_and_si512(_mm512_castpd_si512(v.v), _mm512_set1_epi64(0x7ff0000000000000));
        const __m512i sum = _mm512_add_epi64(expField, _mm512_set1_epi64(addend));
        const __mmask8 exceptional = _mm512_fpclass_pd_mask(v.v, kZeroInfinityOrNaN);
        return {_mm512_mask_blend_pd(exceptional, _mm512_castsi512_pd(sum), _mm512_set1_pd(ifExceptional))};
    }

    // exponentFieldPlus(viaFloat(mix), ...) without the two conversions,
    // which take the pipes the float path's additions need (each conversion
    // two issue slots there on Zen 5), read from mix's bits as
    // kNarrowedCarry says (dsp/output_stage.h): true, with out set, when
    // every lane's float is normal and finite; false, out unset, otherwise.
    static constexpr bool kNarrowedFieldFromBits = true;
    static bool narrowedFieldFromBits(VecAvx512 mix, int64_t addend, VecAvx512& out) noexcept
    {
        constexpr auto kLeast = static_cast<int64_t>(kNarrowedLeastField);
        constexpr auto kSpan = static_cast<int64_t>(kNarrowedFieldSpan);
        const __m512i carried = _mm512_add_epi64(_mm512_castpd_si512(mix.v), _mm512_set1_epi64(kNarrowedCarry));
        const __m512i field = _mm512_and_si512(carried, _mm512_set1_epi64(0x7ff0000000000000));
        const __mmask8 normal =
            _mm512_cmple_epu64_mask(_mm512_sub_epi64(field, _mm512_set1_epi64(kLeast)), _mm512_set1_epi64(kSpan));
        out = {_mm512_castsi512_pd(_mm512_add_epi64(field, _mm512_set1_epi64(addend)))};
        return normal == 0xFF;
    }
};

}  // namespace
}  // namespace fernquill::kernel
