// What every part of the vector kernel shares: the inlining attribute of the
// per-group helpers and the sizes the loops are cut to.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "dsp/averaging_ladder.h"

namespace fernquill::kernel {
namespace {

// The per-group helpers are small and sit inside the hot loops; the copies
// built for several chunk sizes and ladder depths make the compiler's
// inlining budget run out, and a call per group costs more than the group.
// Undefined again at the end of dsp/block_kernel.h.
#define FERNQUILL_HOT __attribute__((always_inline)) inline

template <class F, int32_t... I>
FERNQUILL_HOT void eachIndexOf(F&& f, std::integer_sequence<int32_t, I...>) noexcept
{
    (f(std::integral_constant<int32_t, I>{}), ...);
}

// f(k) for k = 0 .. kCount-1 in order, with k a constant (for lane masks).
template <int32_t kCount, class F>
FERNQUILL_HOT void forEachIndex(F&& f) noexcept
{
    eachIndexOf(f, std::make_integer_sequence<int32_t, kCount>{});
}

// The ladder position runs 0..kLadderCycle-1 (the longest rung's ring) and
// then wraps; every shorter rung's slot is the position modulo its size.
constexpr int32_t kLadderCycle = kMaxLadderDepth;

// Frames per stage pass of runDeep, the staged form with deep rungs: small
// enough that a chunk's buffers stay in the first-level cache, large enough
// that each pass runs long.
constexpr int32_t kDeepChunk = 128;

// Frames per chunk of runShallow, the staged form with only the 2-slot rungs.
constexpr int32_t kShallowChunk = 64;

// ChunkPipeline's chunks: long ones, and one short one for what is left.
constexpr int32_t kPipelineChunk = 128;
constexpr int32_t kShortPipelineChunk = 64;

// The noise word lanes: four chains per channel, each stepped four times per
// round, so one round gives the words of kWordRoundFrames frames. Loops that
// run beside the word lanes take their frames in rounds of that many.
constexpr int32_t kWordLanes = 4;
constexpr int32_t kWordRoundFrames = kWordLanes * 4;

// Steps per word lane in the staged forms' runs: four lanes of kLaneRun
// cover one shallow chunk.
constexpr int32_t kLaneRun = 16;
static_assert(kShallowChunk == kWordLanes * kLaneRun, "four lanes cover a shallow chunk");
static_assert(kPipelineChunk % kWordRoundFrames == 0 && kShortPipelineChunk % kWordRoundFrames == 0 &&
                  kDeepChunk % (kWordLanes * kLaneRun) == 0,
              "chunks of whole word rounds");

}  // namespace
}  // namespace fernquill::kernel
