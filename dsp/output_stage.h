// The per-frame pieces on either side of the ladder-and-shaper chain: the
// input guard that keeps silence out of the subnormal range, the dry/wet mix,
// and the float path's exponent-scaled dither.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/effect_state.h"

namespace fernquill {

// Inputs quieter than this are replaced by a tiny value from the noise word.
inline constexpr double kGuardThreshold = 1.18e-23;
inline constexpr double kGuardScale = 1.18e-17;
// Centre of the unsigned word range, and the dither's scale before the
// exponent: together they keep the dither just under one float step.
inline constexpr double kNoiseCentre = 2147483647.0;
inline constexpr double kDitherScale = 5.5e-36;
inline constexpr int32_t kDitherExponentOffset = 62;

// The exponent field of a mix's float, read from the mix's own bits (the
// vector rows' dither, narrowedFieldFromBits), without narrowing it.
//
// Where mix's float is normal, RN24(mix), the mix rounded to a float's 24
// significant bits, lies in mix's binade or, rounded up, is the next power
// of two. It is the next one exactly when the 24 leading significand bits
// (fraction bits 51..29) are all ones and the round bit (28) is set: a tie
// there rounds up too, as the last kept bit is a one. That is exactly when
// adding 2^28 to the bits carries into the exponent field, and otherwise the
// field is untouched: so the field of bits + 2^28 is RN24(mix)'s. The lanes
// read this way are those whose field F so read is 897..1150 (2^-126 <=
// |RN24(mix)| < 2^128, every float there normal and finite; F = 897 from a
// carry out of 896 is 2^-126 itself, which the float's subnormal step
// 2^-149 rounds to as well). Zeros, float subnormals, overflows, infinities
// and NaNs fall outside (a carry out of 2047 clears the field), as do the
// rest: those are narrowed.
inline constexpr int64_t kNarrowedCarry = int64_t{1} << 28;
inline constexpr uint64_t kNarrowedLeastField = uint64_t{1023 - 126} << 52;
inline constexpr uint64_t kNarrowedFieldSpan = uint64_t{127 + 126} << 52;

// |x| < threshold (NaN compares false and passes) becomes word * 1.18e-17.
// Reads the word, never advances it.
inline double guardInput(double x, uint32_t word) noexcept
{
    if (std::fabs(x) < kGuardThreshold) {
        return static_cast<double>(word) * kGuardScale;
    }
    return x;
}

inline double mixOutput(double blend, double drySample, double outputGain, double wet, double dry) noexcept
{
    return ((blend * outputGain) * wet) + (dry * drySample);
}

// Round-to-nearest narrowing to float with IEEE overflow: every double that
// rounds beyond FLT_MAX becomes an infinity of its sign. Written out because
// converting an out-of-range double to float is undefined in C++, and the
// float path must store infinities for a mix beyond the float range on every
// compiler and sanitizer. The threshold is the midpoint between FLT_MAX and
// 2^128, which rounds (to even) upward.
inline float narrowToFloat(double x) noexcept
{
    constexpr double kOverflowMidpoint = 0x1.ffffffp127;
    if (x >= kOverflowMidpoint) {
        return std::numeric_limits<float>::infinity();
    }
    if (x <= -kOverflowMidpoint) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}

// frexp's exponent: v = m * 2^e with 0.5 <= |m| < 1, e = 0 for zero. For an
// infinity or NaN the C libraries disagree; 0 is used so that the scale stays
// finite and the stored value is the infinity or NaN itself.
inline int32_t frexpExponent(double v) noexcept
{
    if (!std::isfinite(v)) {
        return 0;
    }
    int e = 0;
    (void)std::frexp(v, &e);
    return e;
}

// Adds a noise of just under one float step, scaled to the binary exponent of
// the narrowed value, then narrows. Advances the channel's word.
inline float ditherToFloat(double mix, uint32_t& word) noexcept
{
    const double v = static_cast<double>(narrowToFloat(mix));
    const int32_t e = frexpExponent(v);
    word = nextNoise(word);
    const double scale = std::pow(2.0, static_cast<double>(e + kDitherExponentOffset));
    const double noise = (static_cast<double>(word) - kNoiseCentre) * kDitherScale;
    return narrowToFloat((scale * noise) + mix);
}

}  // namespace fernquill
