// The averaging ladder: a cascade of plain moving averages of 32, 16, 8, 4
// and 2 samples, of which more rungs run the higher the sample rate. Each
// mean is summed afresh over all of its slots in slot order, never as a
// running sum: a running sum rounds differently and would change the sound.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/effect_state.h"

namespace fernquill {

// The double nearest 1/44100. The rate is scaled by multiplying with it, not
// by dividing by 44100: the two differ in the last bit for some rates.
inline constexpr double kInverseBaseRate = 2.2675736961451248e-05;

inline constexpr int32_t kMinLadderDepth = 2;
inline constexpr int32_t kMaxLadderDepth = 32;

// The host's rate relative to 44.1 kHz.
inline double rateScaleFor(float sampleRate) noexcept
{
    return static_cast<double>(sampleRate) * kInverseBaseRate;
}

// floor(2 * rateScale), limited to 2..32. A value that does not fit a 32-bit
// integer (a rate near 4.7e13 Hz or above, infinity) or NaN counts as below 2,
// as a truncating conversion to int would report it on this hardware; doing
// the range test here keeps the conversion defined.
inline int32_t ladderDepthFor(double rateScale) noexcept
{
    const double t = std::floor(rateScale + rateScale);
    if (!(t >= -2147483648.0 && t < 2147483648.0)) {
        return kMinLadderDepth;
    }
    const int32_t depth = static_cast<int32_t>(t);
    if (depth < kMinLadderDepth) {
        return kMinLadderDepth;
    }
    if (depth > kMaxLadderDepth) {
        return kMaxLadderDepth;
    }
    return depth;
}

// One rung of N slots: store the rung input at slot `slot`, then average all
// N slots, summed from 0.0 in slot order. Multiplying by 1/N is exact, as N
// is a power of two.
template <int32_t N>
inline double rungMean(double* ring, int32_t slot, double in) noexcept
{
    ring[slot] = in;
    double sum = 0.0;
    for (int32_t k = 0; k < N; ++k) {
        sum = sum + ring[k];
    }
    return sum * (1.0 / N);
}

struct StereoSample {
    double l;
    double r;
};

// One pass through the ladder for both channels. Rungs of N slots run when
// ladderDepth >= N; the others pass their input on and keep their rings as
// they were. Wraps ladderPos to 0 once it has passed 31, never advances it.
inline StereoSample ladderPass(RingSet& rings, int32_t ladderDepth, int32_t& ladderPos, double inL, double inR) noexcept
{
    if (ladderPos > 31) {
        ladderPos = 0;
    }
    const int32_t pos = ladderPos;
    double a = inL;
    double b = inR;
    if (ladderDepth > 31) {
        a = rungMean<32>(rings.avg32L, pos, a);
        b = rungMean<32>(rings.avg32R, pos, b);
    }
    if (ladderDepth > 15) {
        a = rungMean<16>(rings.avg16L, pos & 15, a);
        b = rungMean<16>(rings.avg16R, pos & 15, b);
    }
    if (ladderDepth > 7) {
        a = rungMean<8>(rings.avg8L, pos & 7, a);
        b = rungMean<8>(rings.avg8R, pos & 7, b);
    }
    if (ladderDepth > 3) {
        a = rungMean<4>(rings.avg4L, pos & 3, a);
        b = rungMean<4>(rings.avg4R, pos & 3, b);
    }
    if (ladderDepth > 1) {
        a = rungMean<2>(rings.avg2L, pos & 1, a);
        b = rungMean<2>(rings.avg2R, pos & 1, b);
    }
    return {a, b};
}

}  // namespace fernquill
