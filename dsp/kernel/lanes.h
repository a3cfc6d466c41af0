// The lane operations of the vector kernel: each the reference's per-frame
// step (guard, weight, blend, shaper, mix, dither) on the W frames of one
// vector, with the same operations on the same operands in the same order.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/block_processors.h"
#include "dsp/exact_division.h"
#include "dsp/kernel/common.h"
#include "dsp/output_stage.h"
#include "dsp/saturator.h"

namespace fernquill::kernel {
namespace {

template <class V>
struct Params {
    V inputGain, rateScale, outputGain, wet, dry;
    explicit Params(const BlockSettings& bs) noexcept
        : inputGain(V::set1(bs.inputGain)),
          rateScale(V::set1(bs.rateScale)),
          outputGain(V::set1(bs.outputGain)),
          wet(V::set1(bs.wet)),
          dry(V::set1(bs.dry))
    {
    }
};

// guardInput with the words of W frames.
template <class V>
FERNQUILL_HOT V guardInput(V x, typename V::Words words) noexcept
{
    return V::replaceBelow(x, kGuardThreshold, V::mul(V::fromWords(words), V::set1(kGuardScale)));
}

// slewWeight: fmin(t, 1.0) is minNumber(t, 1.0), a NaN distance giving 1.
// kUnitRate: rateScale is 1.0 (44.1 kHz), and a product by 1.0 returns its
// operand, a NaN included (an arithmetic result, never signalling).
template <class V, bool kUnitRate = false>
FERNQUILL_HOT V slewWeight(V x, V lastSmooth, V rateScale) noexcept
{
    const V one = V::set1(1.0);
    const V d = V::abs(V::sub(lastSmooth, x));
    V t = V::mul(d, V::set1(kSlewFactor));
    if constexpr (!kUnitRate) {
        t = V::mul(t, rateScale);
    } else {
        (void)rateScale;
    }
    const V s = V::minNumber(t, one);
    V u = V::sub(one, s);
    u = V::sub(u, s);
    return V::sub(one, u);
}

template <class V>
FERNQUILL_HOT V slewBlend(V a, V b, V slew) noexcept
{
    const V p = V::sub(V::set1(1.0), slew);
    return V::add(V::mul(p, a), V::mul(slew, b));
}

// saturate in two steps. The clamp: fmin(v, bound) sends a NaN to the
// bound, as minNumber does; the clamped value is never a NaN, so maxNumber
// is fmax.
template <class V>
FERNQUILL_HOT V clampForShaper(V v) noexcept
{
    const V w = V::minNumber(v, V::set1(kClampBound));
    return V::maxNumber(w, V::set1(-kClampBound));
}

// The polynomial of a clamped w, written once: quotient(x, k) divides x by
// kShaperDivisors[k], the shaper's constants in the order it divides by them.
template <class V, class Quotient>
FERNQUILL_HOT V shapePolynomial(V w, Quotient quotient) noexcept
{
    const V x2 = V::mul(w, w);
    const V x3 = V::mul(x2, w);
    const V x5 = V::mul(x3, x2);
    const V x7 = V::mul(x5, x2);
    const V x9 = V::mul(x7, x2);
    const V x11 = V::mul(x9, x2);
    V y = V::sub(w, quotient(x3, 0));
    y = V::add(y, quotient(x5, 1));
    y = V::sub(y, quotient(x7, 2));
    y = V::add(y, quotient(x9, 3));
    y = V::sub(y, quotient(x11, 4));
    return y;
}

// With true divisions.
template <class V>
FERNQUILL_HOT V shapeDividing(V w) noexcept
{
    return shapePolynomial(
        w,
        [](V x, int32_t k) __attribute__((always_inline)) { return V::div(x, V::set1(kShaperDivisors[k].divisor)); });
}

// The quotients the FMA builds still divide for: by 6 (x^3) and by
// 9979200 (x^11), the first and last of the five. A true division is the
// reference's own operation, and the divider runs beside the multiply pipes
// that every other step of the shaper keeps busy, so two of the five cost
// less there than as products (measured on Zen 5: about 5 % less a frame at
// 44.1 kHz on each FMA row when a product took two fused multiply-adds;
// with one, dividing one or none of them reads the same, and all five was
// found slower than none).
constexpr unsigned kDividedQuotients = (1u << 0) | (1u << 4);

// On the FMA builds, each division but those of kDividedQuotients replaced
// by the product form of dsp/exact_division.h: the same bits whenever every
// lane has |w| >= 2^-81 (kExactQuotientMinClamped there), which the caller
// checks.
template <class V>
FERNQUILL_HOT V shapeExact(V w) noexcept
{
    return shapePolynomial(
        w, [](V x, int32_t k) __attribute__((always_inline)) {
            if (((kDividedQuotients >> k) & 1u) != 0) {
                return V::div(x, V::set1(kShaperDivisors[k].divisor));
            }
            return V::exactQuotientInRange(x, kShaperDivisors[k]);
        });
}

// The exact quotients' range, |w| >= 2^-81, read from w * w >= 2^-162,
// the square every shaper takes first: rounding is monotonic and 2^-162 is
// a double, so a |w| at or above 2^-81 squares to at least 2^-162, and the
// largest double below 2^-81 squares to below it. No absolute value needed.
inline constexpr double kExactQuotientMinSquare = kExactQuotientMinClamped * kExactQuotientMinClamped;
static_assert(kExactQuotientMinSquare == 0x1p-162, "the bound's square is exact");

// saturate() of both channels' vectors, with one check of the exact
// quotients' range for the two.
template <class V>
FERNQUILL_HOT void saturatePair(V& l, V& r) noexcept
{
    const V wL = clampForShaper(l);
    const V wR = clampForShaper(r);
    if constexpr (V::kExactQuotients) {
        if (__builtin_expect(V::bothAtLeast(V::mul(wL, wL), V::mul(wR, wR), kExactQuotientMinSquare), 1)) {
            l = shapeExact(wL);
            r = shapeExact(wR);
            return;
        }
    }
    l = shapeDividing(wL);
    r = shapeDividing(wR);
}

template <class V>
FERNQUILL_HOT void saturateInPlace(double* l, double* r) noexcept
{
    V a = V::load(l);
    V b = V::load(r);
    saturatePair(a, b);
    V::store(l, a);
    V::store(r, b);
}

template <class V>
FERNQUILL_HOT V mixOutput(V blend, V drySample, const Params<V>& p) noexcept
{
    return V::add(V::mul(V::mul(blend, p.outputGain), p.wet), V::mul(p.dry, drySample));
}

// The same for wet == 1.0 (a fully wet mix, the default): the product with
// 1.0 returns its operand unchanged, even a NaN, since the operand is the
// result of arithmetic and so never a signalling NaN.
template <class V>
FERNQUILL_HOT V mixOutputFullyWet(V blend, V drySample, const Params<V>& p) noexcept
{
    return V::add(V::mul(blend, p.outputGain), V::mul(p.dry, drySample));
}

// The binary exponent of a positive finite double, x = m * 2^e with 1 <= m < 2.
constexpr int32_t binaryExponentOf(double x)
{
    int32_t e = 0;
    for (; x >= 2.0; x /= 2.0) {
        ++e;
    }
    for (; x < 1.0; x *= 2.0) {
        --e;
    }
    return e;
}

// ditherToFloat's scale * noise as one product. With c the centred word (an
// integer, |c| <= 2^31) and s = 2^(e + 62) the scale, the reference forms
// RN(c * kDitherScale) * s, and the product by s is exact. For c != 0 both
// c * kDitherScale and c * (kDitherScale * s) are normal doubles (the
// asserts below), and a power-of-two factor commutes with rounding there,
// so the two are the same double: RN(c * (kDitherScale * s)), one product.
// For c = 0 both are +0.
//
// kDitherScale * s is kDitherScale with e + 62 added to its exponent field.
// The narrowed mix v is a float widened, never a subnormal double, so a
// finite non-zero v has the field E = e + 1022: the field sum E + addend,
// addend = kDitherScale's bits + (62 + 1 - 1023) * 2^52. A zero, whose e is
// 0, and an infinity or NaN, for which frexp's e is unspecified (0 where the
// reference runs), get kDitherScale * 2^62: the stored value is then the
// dither alone, or the infinity or NaN the mix narrows to, as the reference
// stores.
//
// Where a row can read it from the mix's own bits (V::kNarrowedFieldFromBits),
// the narrowing itself is left out: for a mix whose float is normal, the
// exponent field of RN24(mix), the mix rounded to a float's 24 significant
// bits, is the field of mix's bits plus 2^28 (kNarrowedCarry, dsp/output_stage.h).
template <class V>
FERNQUILL_HOT V ditherNoiseScale(V mix) noexcept
{
    constexpr int32_t kLeastFloatE = -148;  // 2^-149 = 0.5 * 2^-148
    constexpr int32_t kGreatestFloatE = 128;
    static_assert(binaryExponentOf(kDitherScale) + kLeastFloatE + kDitherExponentOffset >= -1022 &&
                      binaryExponentOf(kDitherScale) + kGreatestFloatE + kDitherExponentOffset + 32 < 1023,
                  "c * kDitherScale * s is a normal double for every float's e and every c != 0");
    constexpr double kIfExceptional = kDitherScale * static_cast<double>(uint64_t{1} << kDitherExponentOffset);
    int64_t scaleBits = 0;
    std::memcpy(&scaleBits, &kDitherScale, sizeof scaleBits);
    const int64_t addend = scaleBits + int64_t{kDitherExponentOffset + 1 - 1023} * (int64_t{1} << 52);
    if constexpr (V::kNarrowedFieldFromBits) {
        V scale;
        if (__builtin_expect(V::narrowedFieldFromBits(mix, addend, scale), 1)) {
            return scale;
        }
    }
    return V::exponentFieldPlus(V::viaFloat(mix), addend, kIfExceptional);
}

// ditherToFloat for W frames, returning the double whose float is stored:
// the narrowing of the result is the store itself.
template <class V>
FERNQUILL_HOT V dither(V mix, typename V::Words words) noexcept
{
    return V::add(V::mul(V::centredWords(words), ditherNoiseScale(mix)), mix);
}

template <class V, class Sample>
FERNQUILL_HOT V loadSamples(const Sample* p) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(float)) {
        return V::loadFloat(p);
    } else {
        return V::load(p);
    }
}

// Stores the mixes of W frames: the float form dithers them first.
template <class V, class Sample>
FERNQUILL_HOT void storeSamples(Sample* p, V mix, typename V::Words ditherWords) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(float)) {
        V::storeFloat(p, dither(mix, ditherWords));
    } else {
        (void)ditherWords;
        V::store(p, mix);
    }
}

// Whether the guard replaces any sample of frames 0..frames-1 (a multiple of
// W) of either channel. Without one a block need not run the guard, and a
// 64-bit block reads none of its noise words.
//
// Doubles: the least magnitude, not-a-number passed over (minNumber keeps
// its second operand then), against the threshold. Floats: a float is quiet
// when its magnitude is below kQuietFloatBound, the least float at or above
// the threshold, which is the same test once it is widened; read from the
// bits, with no widening, sixteen floats to a 512-bit vector: with the sign
// cleared an IEEE value's bits order as its magnitude does, and a NaN's lie
// above every bound, so it is never quiet, as the guard's compare leaves it.
// (The same on the doubles' bits measured slower on the four-wide rows,
// which have no 64-bit unsigned minimum.)
inline constexpr float kQuietFloatBound = 0x1.c87d8cp-77f;
static_assert(static_cast<double>(kQuietFloatBound) >= kGuardThreshold &&
                  static_cast<double>(0x1.c87d8ap-77f) < kGuardThreshold,
              "the least float at or above the threshold; the float below it is below");

template <class V, class Sample>
inline bool anyQuietSample(const Sample* l, const Sample* r, int32_t frames) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(double)) {
        V leastL = V::set1(kGuardThreshold);
        V leastR = leastL;
        for (int32_t i = 0; i < frames; i += V::W) {
            leastL = V::minNumber(V::abs(V::load(l + i)), leastL);
            leastR = V::minNumber(V::abs(V::load(r + i)), leastR);
        }
        const V least = V::minNumber(leastL, leastR);
        for (int32_t j = 0; j < V::W; ++j) {
            if (V::lane(least, j) < kGuardThreshold) {
                return true;
            }
        }
        return false;
    } else {
        constexpr uint32_t kMagnitude = 0x7fffffffu;
        uint32_t bound = 0;
        std::memcpy(&bound, &kQuietFloatBound, sizeof bound);
        uint32_t least = kMagnitude;
        for (int32_t i = 0; i < frames; ++i) {
            uint32_t a, b;
            std::memcpy(&a, l + i, sizeof a);
            std::memcpy(&b, r + i, sizeof b);
            a &= kMagnitude;
            b &= kMagnitude;
            least = a < least ? a : least;
            least = b < least ? b : least;
        }
        return least < bound;
    }
}

}  // namespace
}  // namespace fernquill::kernel
