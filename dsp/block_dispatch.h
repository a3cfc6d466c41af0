// The kernels of the shipped block processors, in one table, and how one of
// them is chosen. Internal to the signal core, its tests and benchmarks.
//
// Each vector kernel lives in its own translation unit, compiled for its
// instruction set; the library itself stays baseline x86-64. The table names,
// for every kernel, its width and every processor feature its compile flags
// enable (each kernel's unit asserts that at compile time), so the choice,
// the names the tools print and what runs are one thing. The choice is made
// once, before the first block: FERNQUILL_KERNEL in the environment if it
// names a kernel this machine runs, else the fastest one it runs. Every
// kernel gives the reference's bits exactly; they differ in speed only.
//
// Adding a kernel: declare its namespace below (width, features, the two
// bodies) and add its row to the table in dsp/block_processors.cpp, in order
// of preference; the tests and benchmarks iterate the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/cpu_features.h"
#include "dsp/effect_state.h"

namespace fernquill::detail {

// The vector bodies. Their contract, which the dispatcher establishes: frames
// is a positive multiple of the kernel's width, the ladder position at entry
// (after its wrap from 32 to 0) is a multiple of the width, and
// settings.ladderDepth >= 2. Frames outside that shape go to the reference.
using FloatBody = void (*)(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL,
                           float* outR, int32_t frames) noexcept;
using DoubleBody = void (*)(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL,
                            double* outR, int32_t frames) noexcept;

struct Kernel {
    const char* name;       // what FERNQUILL_KERNEL, the tests and the benchmarks call it
    int32_t width;          // frames per vector (doubles per register); 1 for the reference
    cpu::FeatureSet needs;  // every feature its compile flags enable
    FloatBody floatBody;    // null for the reference, which runs the per-frame form
    DoubleBody doubleBody;
    const char* about;  // one line for the tools
};

struct KernelList {
    const Kernel* first;
    size_t count;
    const Kernel* begin() const noexcept { return first; }
    const Kernel* end() const noexcept { return first + count; }
};

// Every kernel, in order of preference (the reference first).
KernelList kernels() noexcept;

// The row named `name`, or null.
const Kernel* findKernel(const char* name) noexcept;

// True when the machine has every feature the kernel needs.
bool kernelRuns(const Kernel& kernel, const cpu::Machine& machine) noexcept;
bool kernelRuns(const Kernel& kernel) noexcept;

// The fastest kernel `machine` runs: the last row it runs in the table,
// except that on a processor that splits 256-bit operations in two a
// 128-bit kernel with FMA wins, when there is one.
const Kernel& automaticKernel(const cpu::Machine& machine) noexcept;

// The choice for a FERNQUILL_KERNEL value (null or empty: the automatic
// one). An unknown name or one this machine does not run gives the automatic
// choice and a one-line message in `message` (otherwise left empty).
const Kernel& kernelForSetting(const char* value, const cpu::Machine& machine, char* message, size_t size) noexcept;

// The kernel the shipped processors run (the first row of their plan).
// Resolved once, when the library is loaded (or at its first use, if that
// comes first), from the environment and the machine; that is also the only
// time a message is printed.
const Kernel& activeKernel() noexcept;

// How a block is cut across kernels: rows[0] takes the whole groups of its
// width; the frames before its first aligned group and after its last go to
// rows[1] in the same way, and so on down to the reference, the last row.
// Every row gives the reference's bits, so any cut gives them too; what the
// cut buys is that a short block, or the ragged ends of a long one, runs on
// a narrow vector row rather than one frame at a time. Fixed when the kernel
// is chosen, the same for every block of a given length and position; never
// timed while running.
struct BlockPlan {
    static constexpr int32_t kMaxRows = 4;
    const Kernel* rows[kMaxRows];
    int32_t count;
    // Bit f of down[i][p]: a block of f frames (f < 64) that reaches row i
    // at ladder position p goes to row i + 1 whole. Made by planFor and
    // setPlanOverride from the rows' widths (see planStep in
    // dsp/block_processors.cpp), so that a block only looks it up.
    uint64_t down[kMaxRows][32];
};

// The plan the automatic choice runs: `widest`, then for each narrower
// width the last row of that width in the table that the machine runs, then
// the reference (see kPlanWidths in dsp/block_processors.cpp for which
// widths take part).
BlockPlan planFor(const Kernel& widest, const cpu::Machine& machine) noexcept;

// The plan the shipped processors run: the automatic choice's plan, or a
// kernel forced (by FERNQUILL_KERNEL or setKernelOverride) alone, its ragged
// ends on the reference.
const BlockPlan& activePlan() noexcept;

// Forces the shipped processors onto one kernel, alone, for tests and
// benchmarks; null returns to the plan chosen at load. Returns false,
// changing nothing, for a kernel the machine cannot run. Not meant to be
// called while another thread is processing.
bool setKernelOverride(const Kernel* kernel) noexcept;

// Forces a plan (a copy is kept), for the tests. Returns false, changing
// nothing, if a row does not run here or the plan does not end on the
// reference.
bool setPlanOverride(const BlockPlan& plan) noexcept;

// The block processors without their floating-point environment guard, for
// the benchmark that measures what the guard costs. Hosts never call these.
void processFloatBlockUnguarded(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                                float* const* outputs, int32_t sampleFrames) noexcept;
void processDoubleBlockUnguarded(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                                 double* const* outputs, int32_t sampleFrames) noexcept;

namespace sse2 {
inline constexpr int32_t kWidth = 2;
inline constexpr cpu::FeatureSet kFeatures = cpu::kBaseline;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace sse2

namespace avx2 {
inline constexpr int32_t kWidth = 4;
inline constexpr cpu::FeatureSet kFeatures = cpu::kAvx2Enables;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace avx2

namespace avx2fma {
inline constexpr int32_t kWidth = 4;
inline constexpr cpu::FeatureSet kFeatures = cpu::kAvx2FmaEnables;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
// out[i] = x[i] / kShaperDivisors[index].divisor through the product form
// where it applies and the true division elsewhere (for tests). Only where
// the avx2-fma kernel runs.
void divideByShaperDivisor(int32_t index, const double* x, double* out, int32_t count) noexcept;
}  // namespace avx2fma

// Two frames per vector with the exact product form, VEX-encoded: for
// processors that split 256-bit operations in two. Built with the AVX2 and
// FMA path's options.
namespace fma128 {
inline constexpr int32_t kWidth = 2;
inline constexpr cpu::FeatureSet kFeatures = cpu::kAvx2FmaEnables;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace fma128

// Eight frames per vector: AVX-512 foundation, doubleword and quadword,
// byte and word, vector length, with FMA for the exact product form.
namespace avx512 {
inline constexpr int32_t kWidth = 8;
inline constexpr cpu::FeatureSet kFeatures =
    cpu::kAvx512fEnables | cpu::kFma | cpu::kF16c | cpu::kAvx512dq | cpu::kAvx512bw | cpu::kAvx512vl;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace avx512

// AArch64: two frames per 128-bit vector in Advanced SIMD, the sse2 kernel's
// design; the shaper keeps its true divisions.
namespace neon {
inline constexpr int32_t kWidth = 2;
inline constexpr cpu::FeatureSet kFeatures = cpu::kAsimd;
void processFloat(SignalState&, const BlockSettings&, const float* inL, const float* inR, float* outL, float* outR,
                  int32_t frames) noexcept;
void processDouble(SignalState&, const BlockSettings&, const double* inL, const double* inR, double* outL, double* outR,
                   int32_t frames) noexcept;
}  // namespace neon

}  // namespace fernquill::detail
