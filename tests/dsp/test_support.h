// Shared helpers for the signal-core tests: states with chosen noise words,
// bit comparison and a fixed-seed stereo signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"

namespace fernquill::test {

inline SignalState freshState(uint32_t noiseL = 4294967255u, uint32_t noiseR = 4294934529u)
{
    SignalState s;
    std::memset(&s, 0, sizeof s);
    s.noiseL = noiseL;
    s.noiseR = noiseR;
    return s;
}

inline uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline uint32_t bitsOf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every byte of the signal state; the words the vector kernels make ahead
// for the next block (which the reference never makes) are no part of it.
inline bool sameState(const SignalState& a, const SignalState& b)
{
    return std::memcmp(&a, &b, offsetof(SignalState, aheadWords)) == 0;
}

template <typename T>
struct Stereo {
    std::vector<T> l, r;
    explicit Stereo(size_t n = 0) : l(n), r(n) {}
    size_t size() const { return l.size(); }
};

// Music-like: a few partials with noise, peaks near full scale, plus a
// stretch of digital silence so the input guard is exercised.
template <typename T>
Stereo<T> testSignal(size_t frames, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    Stereo<T> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        const bool silent = (i / 300) % 5 == 4;
        s.l[i] = silent ? T(0) : static_cast<T>(0.6 * std::sin(t * 0.031) + 0.3 * std::sin(t * 0.47) + noise(rng));
        s.r[i] = silent ? T(0) : static_cast<T>(0.7 * std::cos(t * 0.017) - 0.25 * std::sin(t * 0.9) + noise(rng));
    }
    return s;
}

template <typename T>
void processBlock(SignalState& st, const BlockSettings& bs, const T* inL, const T* inR, T* outL, T* outR,
                  int32_t frames)
{
    const T* in[2] = {inL, inR};
    T* out[2] = {outL, outR};
    if constexpr (sizeof(T) == sizeof(float)) {
        processFloatBlock(st, bs, in, out, frames);
    } else {
        processDoubleBlock(st, bs, in, out, frames);
    }
}

// Renders a whole signal in blocks of `block` frames from the given state.
template <typename T>
Stereo<T> render(SignalState st, const BlockSettings& bs, const Stereo<T>& input, int32_t block)
{
    Stereo<T> out(input.size());
    const int32_t total = static_cast<int32_t>(input.size());
    for (int32_t i = 0; i < total; i += block) {
        const int32_t n = std::min(block, total - i);
        processBlock(st, bs, &input.l[i], &input.r[i], &out.l[i], &out.r[i], n);
    }
    return out;
}

}  // namespace fernquill::test
