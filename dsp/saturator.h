// The slew-blended saturator: a weight that grows with how far the input has
// moved from the previous smoothed value, the blend it drives, and an odd
// polynomial shaper of degree eleven on a clamped range.
// Every expression is written in the order and association that define the
// sound; the build forbids contraction into fused multiply-adds.
#pragma once

#include <cmath>

namespace fernquill {

inline constexpr double kSlewFactor = 0.12;
// Where the shaper's polynomial ends; beyond it the output holds its value.
inline constexpr double kClampBound = 2.305929007734908;

// 2*s up to rounding, as 1 - ((1 - s) - s): exactly 0 for tiny s, and a
// multiple of 2^-53 below s = 0.5. fmin turns a NaN distance into s = 1.
inline double slewWeight(double x, double lastSmooth, double rateScale) noexcept
{
    const double d = std::fabs(lastSmooth - x);
    const double s = std::fmin((d * kSlewFactor) * rateScale, 1.0);
    double u = 1.0 - s;
    u = u - s;
    return 1.0 - u;
}

// (1 - slew)*a + slew*b; for slew above 1 it extrapolates beyond b.
inline double slewBlend(double a, double b, double slew) noexcept
{
    const double p = 1.0 - slew;
    return (p * a) + (slew * b);
}

// Clamp (NaN goes to the upper bound through fmin), then the polynomial with
// true divisions by its constants, summed left to right.
inline double saturate(double v) noexcept
{
    double w = std::fmin(v, kClampBound);
    w = std::fmax(w, -kClampBound);
    const double x2 = w * w;
    const double x3 = x2 * w;
    const double x5 = x3 * x2;
    const double x7 = x5 * x2;
    const double x9 = x7 * x2;
    const double x11 = x9 * x2;
    double y = w - x3 / 6.0;
    y = y + x5 / 69.0;
    y = y - x7 / 2530.08;
    y = y + x9 / 224985.6;
    y = y - x11 / 9979200.0;
    return y;
}

}  // namespace fernquill
