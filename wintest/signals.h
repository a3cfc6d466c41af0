// What the scenario plays: bit-exact values and the stereo input, built from
// integer arithmetic and exact constants only, so that no libm call of
// either C runtime feeds the plug-in.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace wintest {

template <typename To, typename From>
To bitCast(From v)
{
    static_assert(sizeof(To) == sizeof(From), "same size");
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

inline float f32FromBits(uint32_t bits)
{
    return bitCast<float>(bits);
}
inline double f64FromBits(uint64_t bits)
{
    return bitCast<double>(bits);
}

// What a float host buffer holds for a double value: round to nearest, with
// anything beyond the float range an infinity (the cast alone is undefined
// there) and NaNs keeping their sign and leading payload bits.
float toHostFloat(double x);

// Values at and around every edge the signal path has (signals.cpp).
extern const double kSpecials[];
extern const int kSpecialCount;

// Low-order bits of a fixed LCG, for noise and automation that are the same
// everywhere.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // -1..1 in steps of 2^-23
    double unit() { return static_cast<double>(static_cast<int32_t>(next()) >> 8) * 0x1p-23; }
};

// The stereo input every render case plays, in both sample widths.
struct Input {
    std::vector<double> dl, dr;
    std::vector<float> fl, fr;
};

Input makeInput(int frames);

}  // namespace wintest
