// How the shipped block processors pick their implementation, and the entry
// points of the vector paths. Internal to the signal core and its tests.
//
// Each vector path lives in its own translation unit, compiled for its
// instruction set; the library itself stays baseline x86-64 and chooses a
// path once, at first use, from what the processor reports. Every path gives
// the reference's bits exactly; they differ in speed only.
#pragma once

#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"

namespace fernquill::detail {

enum class Isa : int32_t {
    Automatic = 0,         // the fastest path this machine runs (the default)
    Reference = 1,         // the plain per-frame form
    Sse2 = 2,              // two frames per vector, baseline x86-64
    Avx2 = 3,              // four frames per vector; the shaper's exact product
                           // form instead of divisions when the machine has FMA
    Avx2TrueDivision = 4,  // four frames per vector, true divisions (what
                           // a machine with AVX2 but no FMA runs)
    Avx512 = 5,            // eight frames per vector (AVX-512 F, DQ, BW, VL
                           // and FMA), the shaper's exact product form
    Fma128 = 6,            // two frames per vector, VEX-encoded, with the
                           // exact product form (AVX2 and FMA machines whose
                           // 256-bit operations are split in two)
};

// True when this machine (and build) can run the path.
bool isaAvailable(Isa isa) noexcept;

// Forces the shipped processors onto one path, for tests and benchmarks.
// Returns false, changing nothing, for a path the machine cannot run.
// Not meant to be called while another thread is processing.
bool setIsaOverride(Isa isa) noexcept;

// The path the shipped processors take now (never Automatic).
Isa activeIsa() noexcept;

const char* isaName(Isa isa) noexcept;

// The vector bodies. Their contract, which the dispatcher establishes: frames
// is a positive multiple of the path's width, the ladder position at entry
// (after its wrap from 32 to 0) is a multiple of the width, and
// settings.ladderDepth >= 2. Frames outside that shape go to the reference.
using FloatBody = void (*)(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL,
                           float* outR, int32_t frames) noexcept;
using DoubleBody = void (*)(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL,
                            double* outR, int32_t frames) noexcept;

namespace sse2 {
inline constexpr int32_t kWidth = 2;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace sse2

namespace avx2 {
inline constexpr int32_t kWidth = 4;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace avx2

namespace avx2fma {
inline constexpr int32_t kWidth = 4;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
// out[i] = x[i] / kShaperDivisors[index].divisor through the product form
// where it applies and the true division elsewhere (for tests). Only on a
// machine where isaAvailable(Isa::Avx2) and machineHasFma() hold.
void divideByShaperDivisor(int32_t index, const double* x, double* out, int32_t count) noexcept;
}  // namespace avx2fma

namespace fma128 {
inline constexpr int32_t kWidth = 2;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace fma128

namespace avx512 {
inline constexpr int32_t kWidth = 8;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace avx512

// True when the machine (and system) runs AVX2 with FMA.
bool machineHasFma() noexcept;

}  // namespace fernquill::detail
