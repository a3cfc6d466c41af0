// The plain form of the two block processors: one frame at a time, every
// step in its defining order, nothing reordered or batched. It is the
// yardstick every fast path is compared with bit for bit, and the fallback
// for the few frames and settings the fast paths leave to it.
#pragma once

#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"

namespace fernquill::reference {

void processFloatBlock(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                       float* const* outputs, int32_t sampleFrames) noexcept;
void processDoubleBlock(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                        double* const* outputs, int32_t sampleFrames) noexcept;

}  // namespace fernquill::reference
