// Two frames of one channel per 128-bit vector in Advanced SIMD (VecNeon):
// the AArch64 form of the baseline x86-64 vector (dsp/simd_sse2.h), lane for
// lane. Included by the NEON translation unit only, inside its own anonymous
// namespace.
//
// Every operation is a single IEEE double operation of the same kind and
// operand order as the scalar form, so each lane rounds exactly as the
// reference does for that frame. GCC writes vmulq_f64 and vaddq_f64 as plain
// vector products and sums, which it would contract into fused
// multiply-adds but for -ffp-contract=off; the build's fp-contract check
// disassembles this unit to prove none is left. The shaper keeps its true
// divisions (fdiv). Minimum and maximum are a compare and a select, not
// fmin or fminnm: a < b ? a : b is what the reference's order and its NaN
// rule ask for, whatever the operands.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace fernquill::kernel {
namespace {

struct VecNeon {
    static constexpr int32_t W = 2;
    static constexpr bool kExactQuotients = false;
    float64x2_t v;

    static VecNeon zero() noexcept
    {
        return {vdupq_n_f64(0.0)};
    }
    static VecNeon set1(double x) noexcept
    {
        return {vdupq_n_f64(x)};
    }
    static VecNeon load(const double* p) noexcept
    {
        return {vld1q_f64(p)};
    }
    // The W frames before p's, p[-1 .. W-2].
    static VecNeon previousFrames(const double* p) noexcept { return load(p - 1); }
    static void store(double* p, VecNeon a) noexcept
    {
        vst1q_f64(p, a.v);
    }
    static VecNeon bcast(const double* p) noexcept
    {
        return {vld1q_dup_f64(p)};
    }
    static double lane(VecNeon a, int32_t j) noexcept
    {
        return j == 0 ? vgetq_lane_f64(a.v, 0) : vgetq_lane_f64(a.v, 1);
    }
    static VecNeon tail2(double a, double b) noexcept
    {
        return {vcombine_f64(vdup_n_f64(a), vdup_n_f64(b))};
    }

    static VecNeon loadFloat(const float* p) noexcept
    {
        return {vcvt_f64_f32(vld1_f32(p))};
    }
    static void storeFloat(float* p, VecNeon a) noexcept
    {
        vst1_f32(p, vcvt_f32_f64(a.v));
    }
    // double -> float -> double. fcvtn under the verified FPCR (round to
    // nearest, no flushing) rounds to nearest even and turns every value that
    // rounds beyond FLT_MAX into an infinity of its sign: the IEEE conversion
    // narrowToFloat spells out.
    static VecNeon viaFloat(VecNeon a) noexcept
    {
        return {vcvt_f64_f32(vcvt_f32_f64(a.v))};
    }

    static VecNeon add(VecNeon a, VecNeon b) noexcept
    {
        return {vaddq_f64(a.v, b.v)};
    }
    static VecNeon sub(VecNeon a, VecNeon b) noexcept
    {
        return {vsubq_f64(a.v, b.v)};
    }
    static VecNeon mul(VecNeon a, VecNeon b) noexcept
    {
        return {vmulq_f64(a.v, b.v)};
    }
    static VecNeon div(VecNeon a, VecNeon b) noexcept
    {
        return {vdivq_f64(a.v, b.v)};
    }
    // a < b ? a : b, which is fmin(a, b) whenever b is not a NaN.
    static VecNeon minNumber(VecNeon a, VecNeon b) noexcept
    {
        return {vbslq_f64(vcltq_f64(a.v, b.v), a.v, b.v)};
    }
    // a > b ? a : b, which is fmax(a, b) whenever b is not a NaN.
    static VecNeon maxNumber(VecNeon a, VecNeon b) noexcept
    {
        return {vbslq_f64(vcgtq_f64(a.v, b.v), a.v, b.v)};
    }
    // The sign bit cleared, NaNs included, as the x86 form's mask does.
    static VecNeon abs(VecNeon a) noexcept
    {
        return {vabsq_f64(a.v)};
    }
    // |x| < threshold ? replacement : x; a NaN compares false and is kept.
    static VecNeon replaceBelow(VecNeon x, double threshold, VecNeon replacement) noexcept
    {
        const uint64x2_t quiet = vcaltq_f64(x.v, vdupq_n_f64(threshold));
        return {vbslq_f64(quiet, replacement.v, x.v)};
    }

    // Lane 0 from a, lane 1 from b.
    static VecNeon oddFrom(VecNeon a, VecNeon b) noexcept
    {
        return {vcopyq_laneq_f64(b.v, 0, a.v, 0)};
    }
    // Lane kLane of a in every lane.
    template <int32_t kLane>
    static VecNeon laneEverywhere(VecNeon a) noexcept
    {
        static_assert(kLane >= 0 && kLane < W, "a lane of the vector");
        return {vdupq_laneq_f64(a.v, kLane)};
    }
    // Lanes kFirst.. from b, the lanes below from a.
    template <int32_t kFirst>
    static VecNeon fromLane(VecNeon a, VecNeon b) noexcept
    {
        static_assert(kFirst == 0 || kFirst == 1, "a lane of the vector");
        if constexpr (kFirst == 0) {
            return b;
        } else {
            return oddFrom(a, b);
        }
    }
    // The previous frame of every lane: (prev[1], cur[0]).
    static VecNeon shiftIn(VecNeon prev, VecNeon cur) noexcept
    {
        return {vextq_f64(prev.v, cur.v, 1)};
    }
    // (cur[0], cur[0]).
    static VecNeon evenLanesTwice(VecNeon cur) noexcept
    {
        return {vdupq_laneq_f64(cur.v, 0)};
    }
    // (prev[1], cur[1]).
    static VecNeon previousOfEvenSelfOfOdd(VecNeon prev, VecNeon cur) noexcept
    {
        return {vzip2q_f64(prev.v, cur.v)};
    }

    // W consecutive noise words.
    using Words = uint32x2_t;
    static uint32x2_t loadWords(const uint32_t* p) noexcept
    {
        return vld1_u32(p);
    }
    // (double)word, exactly: widened to 64 bits, then converted.
    static VecNeon fromWords(uint32x2_t w) noexcept
    {
        return {vcvtq_f64_u64(vmovl_u32(w))};
    }
    // (double)word - 2147483647.0, exactly (both are integers far below 2^53).
    static VecNeon centredWords(uint32x2_t w) noexcept
    {
        return {vsubq_f64(fromWords(w).v, vdupq_n_f64(2147483647.0))};
    }

    // The dither narrows every mix (see kNarrowedCarry, dsp/output_stage.h).
    static constexpr bool kNarrowedFieldFromBits = false;

    // Where v is finite and not zero, the bits of its exponent field plus
    // addend, as a double; elsewhere ifExceptional. See ditherNoiseScale
    // (dsp/kernel/lanes.h).
    static VecNeon exponentFieldPlus(VecNeon v, int64_t addend, double ifExceptional) noexcept
    {
        const uint64x2_t expField = vandq_u64(vreinterpretq_u64_f64(v.v), vdupq_n_u64(0x7ff0000000000000u));
        const uint64x2_t sum = vaddq_u64(expField, vdupq_n_u64(static_cast<uint64_t>(addend)));
        const float64x2_t a = vabsq_f64(v.v);
        const uint64x2_t finiteNonZero =
            vandq_u64(vcgtq_f64(a, vdupq_n_f64(0.0)), vcltq_f64(a, vdupq_n_f64(__builtin_inf())));
        return {vbslq_f64(finiteNonZero, vreinterpretq_f64_u64(sum), vdupq_n_f64(ifExceptional))};
    }
};

}  // namespace
}  // namespace fernquill::kernel
