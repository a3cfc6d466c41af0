// The two block processors: one algorithm in double arithmetic, reached with
// float or with double buffers. They share the whole SignalState, so a host
// may switch between them from one block to the next without a seam.
//
// Audio-thread code: allocates nothing, takes no lock, makes no system call.
// The channel pointers and buffer lengths are the caller's guarantee; a block
// of zero or fewer frames changes nothing.
#pragma once

#include <cstdint>

#include "dsp/effect_state.h"

namespace fernquill {

// Everything that depends only on the call, derived once before the first
// frame from the stored sample rate and the three normalized parameters.
struct BlockSettings {
    double rateScale;
    int32_t ladderDepth;
    double inputGain;
    double outputGain;
    double wet;
    double dry;
};

inline constexpr double kInputGainRange = 10.0;
inline constexpr double kOutputGainRange = 0.9239;

BlockSettings deriveBlockSettings(float sampleRate, float inputParam, float outputParam, float dryWetParam) noexcept;

// inputs[0..1] and outputs[0..1] are left and right; both inputs of a frame
// are read before its outputs are written, so in-place and crossed buffers
// give the same result as separate ones.
void processFloatBlock(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                       float* const* outputs, int32_t sampleFrames) noexcept;
void processDoubleBlock(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                        double* const* outputs, int32_t sampleFrames) noexcept;

}  // namespace fernquill
