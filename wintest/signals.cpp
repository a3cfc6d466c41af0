#include "wintest/signals.h"

#include <cfloat>
#include <limits>

namespace wintest {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A parabolic sine, y = 4t(1 - |t|) on a triangle phase t, from integer
// arithmetic and exact scalings only.
double parabola(int64_t frame, int64_t period, double amplitude)
{
    const int64_t p = frame % period;
    const double t = static_cast<double>(2 * p - period) / static_cast<double>(period);  // -1..1
    const double a = t < 0.0 ? -t : t;
    return amplitude * (4.0 * t * (1.0 - a));
}

}  // namespace

float toHostFloat(double x)
{
    if (x != x) {
        return static_cast<float>(x);
    }
    if (x >= 0x1.ffffffp127) {
        return std::numeric_limits<float>::infinity();
    }
    if (x <= -0x1.ffffffp127) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}

// Silence of both signs, the input guard's threshold, float and double
// subnormals, full scale, the shaper's clamp, beyond the float range,
// infinities and NaNs with payloads.
const double kSpecials[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    0.99999994039535522,  // largest float below 1
    -0.99999994039535522,
    2.305929007734908,  // the shaper's clamp bound
    -2.305929007734908,
    2.3059290077349084,
    3.0,
    -7.5,
    100.0,
    1e10,
    FLT_MAX,
    -FLT_MAX,
    1e30,
    -1e38,
    1e300,  // beyond float: an infinity in float buffers
    DBL_MAX,
    -DBL_MAX,
    kInf,
    -kInf,
    f64FromBits(0x7ff8000000000000ull),  // quiet NaN
    f64FromBits(0xfff8000000000000ull),  // negative quiet NaN
    f64FromBits(0x7ff80000dead0000ull),  // NaN with a payload a float keeps
    f64FromBits(0x7ff0000000000001ull),  // signalling NaN
    1.18e-23,                            // the guard's threshold: passes
    1.1799999999999999e-23,
    -1.1799999999999999e-23,
    1.18e-20,
    FLT_MIN,
    -FLT_MIN,
    1.401298464324817e-45,  // smallest float subnormal
    -1.401298464324817e-45,
    5.877471754111438e-39,  // a float subnormal
    DBL_MIN,
    -DBL_MIN,
    4.9406564584124654e-324,  // smallest double subnormal
    1e-310,
    -1e-310,
    1e-5,
    -3.0517578125e-05,
};
const int kSpecialCount = static_cast<int>(sizeof kSpecials / sizeof kSpecials[0]);

// Silence, then full-scale tones, the special values woven into a tone, tiny
// noise around the guard, a tone driven far into the clamp, the specials
// alone, and silence again.
Input makeInput(int frames)
{
    Input in;
    Lcg noise{12345u};
    for (int i = 0; i < frames; ++i) {
        double l = 0.0;
        double r = 0.0;
        const int segment = (i * 8) / frames;
        switch (segment) {
        case 0:  // digital silence (and a single click)
            l = i == frames / 16 ? 1.0 : 0.0;
            r = 0.0;
            break;
        case 1:  // full-scale tones
            l = parabola(i, 37, 1.0);
            r = parabola(i, 100, -1.0);
            break;
        case 2:  // specials woven into a tone
            l = i % 3 == 0 ? kSpecials[(i / 3) % kSpecialCount] : parabola(i, 23, 0.7);
            r = i % 2 == 0 ? kSpecials[(i / 2 + 7) % kSpecialCount] : parabola(i, 50, 0.3);
            break;
        case 3:  // noise around the guard threshold and the subnormals
            l = noise.unit() * 1.5e-23;
            r = noise.unit() * 0x1p-1060;
            break;
        case 4:  // driven into the clamp
            l = parabola(i, 64, 8.0);
            r = parabola(i, 19, 40.0) + noise.unit() * 1e-3;
            break;
        case 5:  // specials alone
            l = kSpecials[i % kSpecialCount];
            r = kSpecials[(kSpecialCount - 1) - (i % kSpecialCount)];
            break;
        case 6:  // quiet tone with noise
            l = parabola(i, 441, 1e-3) + noise.unit() * 1e-6;
            r = noise.unit() * 0.25;
            break;
        default:  // silence again: the rings and the NaNs drain
            break;
        }
        in.dl.push_back(l);
        in.dr.push_back(r);
        in.fl.push_back(toHostFloat(l));
        in.fr.push_back(toHostFloat(r));
    }
    return in;
}

}  // namespace wintest
