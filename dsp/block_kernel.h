// The vector form of the block processors, written once for any vector type
// V (VecSse2, VecFma128, VecAvx2, VecAvx512: two, four or eight frames) and
// compiled in each instruction set's own translation unit. Everything here
// has internal linkage: a copy built for AVX2 can never stand in for the
// baseline one.
//
// Lanes hold consecutive frames of one channel. The chain has no feedback
// through the shaper: the ladders are moving averages of past rung inputs,
// the weight reads the previous frame's smoothed value, and the noise words
// advance on their own. So a block can run in stages, each over many frames:
//
//   front   noise words, input guard, gain
//   ladder  the pre rungs of 32..4 slots (when the depth runs them)
//   middle  the 2-slot pre rung, weights, shaper
//   ladder  the post rungs of 32..4 slots
//   back    the 2-slot post rung, blend, mix, dither and store
//
// The deeper ladders run as their own passes over a chunk of frames. At
// 44.1/48 kHz only the 2-slot rungs run, and the chunk takes three loops
// around the shaper's divisions (runShallow); with deep rungs, runDeep. On
// the build whose shaper needs no divisions, whole chunks go through a
// pipeline of short loops instead, which overlaps one chunk's shaper with the
// next chunk's input (ChunkPipeline), and only what is left takes the forms
// above.
//
// The rung sums. A rung of N slots averages its ring in slot order 0..N-1,
// and a frame at ladder position p has written slot p mod N. For N >= W and
// a group of W frames starting at a position that is a multiple of W, the
// group writes W consecutive slots; every other slot holds the same value
// for all W frames. A group reads each slot as a vector of what each lane's
// frame sees in it; then every lane's mean is the plain slot-order sum of
// those vectors, each lane summed in exactly the reference's order, and the
// partial sum over the slots a pass has already written is carried from
// group to group (dsp/kernel/rungs.h). The 2-slot rung is done from the
// frame before: with p even the slots are (x[i], x[i-1]), with p odd
// (x[i-1], x[i]).
//
// Every floating-point step is the reference's operation on the same operands
// in the same order. Fused multiply-adds appear in two places only, each
// giving the same bits: the FMA build's division by the shaper's constants,
// a product and two fused multiply-adds proven to give the true division's
// bits (dsp/exact_division.h); and additions of the deep rungs' segment rows
// issued on the multiply pipes as a * 1 + b, whose product is exact, so that
// the one rounding is the addition's (addOnMultiplyPipes).
//
// The parts, in dsp/kernel/ (each included only through this file):
//   common.h       the loops' sizes and the inlining attribute
//   lanes.h        the per-frame steps on W frames: guard, weight, blend,
//                  shaper, mix, dither, sample loads and stores
//   rungs.h        the 2-slot rung and the deep rungs, the cascade over them
//   noise_lanes.h  the noise words, from a scalar chain or vector lanes
//   carry.h        what a block carries from one group of frames to the next
//   staged.h       the staged forms, runShallow and runDeep
//   pipeline.h     the exact-quotient build's ChunkPipeline
#pragma once

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/kernel/carry.h"
#include "dsp/kernel/common.h"
#include "dsp/kernel/lanes.h"
#include "dsp/kernel/pipeline.h"
#include "dsp/kernel/rungs.h"
#include "dsp/kernel/staged.h"

namespace fernquill::kernel {
namespace {

// The block in whole chunks through the pipeline where the build has exact
// quotients: chunks of 128 frames, then one of 64 if that much is left; the
// rest (and every frame on the other builds) through runShallow or runDeep.
// Each of these keeps its buffers in a frame of its own (none is inlined
// here), so a call never holds more than one set on the audio thread's stack.
template <class V, class Sample, int32_t kDeep>
inline void runPipelined(Carry<V>& c, const Params<V>& p, const BlockSettings& bs, RingSet* preRings,
                         RingSet* postRings, NoiseWordCache* ahead, int32_t pos0, const Sample* inL, const Sample* inR,
                         Sample* outL, Sample* outR, int32_t frames) noexcept
{
    int32_t done = 0;
    if constexpr (V::kExactQuotients) {
        if (frames >= kPipelineChunk) {
            const int32_t chunks = frames / kPipelineChunk;
            // When these chunks end the block, they make the next block's
            // first words beside their last loops.
            runPipelineChunks<V, Sample, kPipelineChunk, kDeep>(c, p, bs, preRings, postRings, ahead, pos0, inL, inR,
                                                                outL, outR, chunks, chunks * kPipelineChunk == frames,
                                                                anyQuietSample<V>(inL, inR, chunks * kPipelineChunk));
            done = chunks * kPipelineChunk;
        }
        if (frames - done >= kShortPipelineChunk) {
            // A block of just this chunk (a host's 64-frame blocks) makes the
            // next one's words beside its shaper: the next block is most
            // likely as long, and its words would otherwise run alone.
            runPipelineChunks<V, Sample, kShortPipelineChunk, kDeep>(
                c, p, bs, preRings, postRings, ahead, pos0 + done, inL + done, inR + done, outL + done, outR + done, 1,
                frames == kShortPipelineChunk, anyQuietSample<V>(inL + done, inR + done, kShortPipelineChunk));
            done += kShortPipelineChunk;
        }
    }
    if (done < frames) {
        if constexpr (kDeep == 0) {
            runShallow(c, p, inL + done, inR + done, outL + done, outR + done, frames - done);
        } else {
            runDeep<V, Sample, kDeep>(c, *preRings, *postRings, p, pos0 + done, inL + done, inR + done, outL + done,
                                      outR + done, frames - done);
        }
    }
}

template <class V, class Sample, int32_t kDeep>
inline void runBlock(SignalState& st, const BlockSettings& bs, const Sample* inL, const Sample* inR, Sample* outL,
                     Sample* outR, int32_t frames) noexcept
{
    const int32_t pos0 = st.ladderPos > kLadderCycle - 1 ? 0 : st.ladderPos;
    const Params<V> p(bs);
    Carry<V> c(st);
    // The deep rungs work on the state's rings in place.
    runPipelined<V, Sample, kDeep>(c, p, bs, &st.pre, &st.post, &st.aheadWords, pos0, inL, inR, outL, outR, frames);
    c.storeTo(st);
    st.ladderPos = ((pos0 + frames - 1) & (kLadderCycle - 1)) + 1;
}

// The dispatcher's contract (block_dispatch.h): frames a positive multiple of
// W, the entry position a multiple of W, ladderDepth >= 2. A depth runs the
// deep rungs of no more slots than it; kDeep counts them.
template <class V, class Sample, int32_t kDeep = kDeepRungCount>
inline void processBody(SignalState& st, const BlockSettings& bs, const Sample* inL, const Sample* inR, Sample* outL,
                        Sample* outR, int32_t frames) noexcept
{
    if constexpr (kDeep > 0) {
        if (bs.ladderDepth >= kRungSizes[kDeepRungCount - kDeep]) {
            runBlock<V, Sample, kDeep>(st, bs, inL, inR, outL, outR, frames);
        } else {
            processBody<V, Sample, kDeep - 1>(st, bs, inL, inR, outL, outR, frames);
        }
    } else {
        runBlock<V, Sample, 0>(st, bs, inL, inR, outL, outR, frames);
    }
}

#undef FERNQUILL_HOT

}  // namespace
}  // namespace fernquill::kernel
