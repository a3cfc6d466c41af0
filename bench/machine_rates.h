// The machine's clock and vector port rates, measured in the same rounds as
// the kernels (bench/machine_rates.cpp). Each probe runs `rounds` rounds of
// its loop:
//   clockChain   20 dependent integer additions a round: 20 cycles
//   mul/add/fma  ten independent vector operations a round
//   mulAdd       14 multiplications and 14 additions a round
// The 512-bit ones exist when the compiler has AVX-512; the caller checks
// that the machine runs them.
#pragma once

#include <cstdint>

namespace fernquill::bench {

#if defined(__x86_64__)
inline constexpr int32_t kClockChainCycles = 20;
inline constexpr int32_t kProbeOps = 10;
inline constexpr int32_t kMulAddProbeOps = 28;

void clockChain(int64_t rounds) noexcept;
void mul256(int64_t rounds) noexcept;
void add256(int64_t rounds) noexcept;
void fma256(int64_t rounds) noexcept;
void mulAdd256(int64_t rounds) noexcept;
#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
void mul512(int64_t rounds) noexcept;
void add512(int64_t rounds) noexcept;
void fma512(int64_t rounds) noexcept;
void mulAdd512(int64_t rounds) noexcept;
#endif
#endif

}  // namespace fernquill::bench
