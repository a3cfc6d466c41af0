// Reference costs measured in the same binary as the processors: the
// shaper's ten divisions per stereo frame, packed as wide as the machine's
// vectors go. Each needs its instruction set; the caller checks the machine.
#pragma once

#include <cstdint>

namespace fernquill::bench {

// in: 2 * frames samples; out: 10 * frames results. Needs what -mavx2 enables.
void divideTenPerFrameAvx2(const double* in, double* out, int32_t frames) noexcept;

#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
// The same, eight to a 512-bit vdivpd; frames a multiple of 4. Needs AVX-512F.
void divideTenPerFrameAvx512(const double* in, double* out, int32_t frames) noexcept;
#endif

}  // namespace fernquill::bench
