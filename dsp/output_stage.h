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
