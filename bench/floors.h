// Reference costs measured in the same binary as the processors.
#pragma once

#include <cstdint>

namespace fernquill::bench {

// in: 2 * frames samples; out: 10 * frames results. Needs AVX2.
void divideTenPerFrameAvx2(const double* in, double* out, int32_t frames) noexcept;

}  // namespace fernquill::bench
