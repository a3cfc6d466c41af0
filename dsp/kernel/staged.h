// The staged forms of a block: each stage a loop over a chunk of frames, for
// the frames ChunkPipeline does not take (and every frame on the builds that
// divide). runShallow when only the 2-slot rungs run, runDeep otherwise.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstdint>

#include "dsp/kernel/carry.h"
#include "dsp/kernel/common.h"
#include "dsp/kernel/lanes.h"
#include "dsp/kernel/noise_lanes.h"
#include "dsp/kernel/rungs.h"

namespace fernquill::kernel {
namespace {

// Only the 2-slot rungs run (44.1/48 kHz). The cost to beat is the
// shaper's ten divisions per frame. The divider blocks the one pipe that
// also serves half of the multiplies, compares and blends, and it stays busy
// only if several groups are in flight at once while the reorder window
// holds about 250 instructions. So the chain is cut where a loop without
// divisions can take the work, and a chunk runs three loops:
//
//   front  guard, gain and the 2-slot pre rung
//   shape  weight, blend and shaper, reading the smoothed values back from
//          memory (no shuffles); and, on the integer units, the noise words
//          of the next chunk, one xorshift step per frame and channel
//   back   2-slot post rung (the previous shaper output carried in a
//          register), blend and mix; then, on the float path, dither and
//          store in a loop of their own, which keeps each loop's chain short
//
// The FMA build, whose shaper has no divisions, runs whole chunks through
// ChunkPipeline instead and only the rest here, with the shape loop split in
// two (weights and blend, then the shaper with the noise words).
//
// The first chunk's words come from vector lanes when it is whole, else from
// a short scalar pass. Every input of a chunk is read in its first loop and
// every output written in its last, so in-place and crossed buffers are safe.
template <class V, class Sample>
__attribute__((noinline)) void runShallow(Carry<V>& c, const Params<V>& p, const Sample* inL, const Sample* inR,
                                          Sample* outL, Sample* outR, int32_t frames) noexcept
{
    constexpr int32_t W = V::W;
    constexpr int32_t H = W;  // history slots before the per-frame buffers
    constexpr int32_t C = kShallowChunk;
    alignas(64) double dryL[C];
    alignas(64) double dryR[C];
    alignas(64) double gainedL[C];
    alignas(64) double gainedR[C];
    alignas(64) double smoothL[H + C];
    alignas(64) double smoothR[H + C];
    alignas(64) double slewL[C];
    alignas(64) double slewR[C];
    alignas(64) double satL[H + C];
    alignas(64) double satR[H + C];
    // Word j of a chunk is the one its frame j's guard reads; frame j's
    // dither reads j + 1. Two sets: this chunk's and the next one's.
    alignas(64) uint32_t wordsL[2][C + W];
    alignas(64) uint32_t wordsR[2][C + W];

    uint32_t wl = c.noiseL;
    uint32_t wr = c.noiseR;
    wordsL[0][0] = wl;
    wordsR[0][0] = wr;

    int32_t cur = 0;
    for (int32_t start = 0; start < frames; start += C) {
        const int32_t n = frames - start < C ? frames - start : C;
        const int32_t rest = frames - start - n;
        const int32_t nextN = rest < C ? rest : C;
        const uint32_t* const wL = wordsL[cur];
        const uint32_t* const wR = wordsR[cur];
        uint32_t* const nextL = wordsL[cur ^ 1];
        uint32_t* const nextR = wordsR[cur ^ 1];

        if (start == 0) {
            // The first chunk's words: stepped here, beside the front's work.
            uint32_t* const firstL = wordsL[0];
            uint32_t* const firstR = wordsR[0];
            if (n == C) {
                laneWordsBeside<kLaneRun>(wl, wr, firstL, firstR, [](int32_t) {});
            } else {
                for (int32_t i = 0; i < n; i += W) {
                    noiseSteps(wl, firstL + i + 1, W);
                    noiseSteps(wr, firstR + i + 1, W);
                }
            }
        }
        V preTailL = c.preTailL;
        V preTailR = c.preTailR;
        for (int32_t i = 0; i < n; i += W) {
            const V dL = guardInput(loadSamples<V>(inL + start + i), V::loadWords(wL + i));
            const V dR = guardInput(loadSamples<V>(inR + start + i), V::loadWords(wR + i));
            V::store(dryL + i, dL);
            V::store(dryR + i, dR);
            const V gL = V::mul(dL, p.inputGain);
            const V gR = V::mul(dR, p.inputGain);
            V::store(gainedL + i, gL);
            V::store(gainedR + i, gR);
        }
        for (int32_t i = 0; i < n; i += W) {
            const V gL = V::load(gainedL + i);
            const V gR = V::load(gainedR + i);
            V::store(smoothL + H + i, rung2(gL, preTailL));
            V::store(smoothR + H + i, rung2(gR, preTailR));
            preTailL = gL;
            preTailR = gR;
        }
        c.preTailL = preTailL;
        c.preTailR = preTailR;
        // The smoothed value and post rung input before the chunk's first frame.
        V::store(smoothL, c.smoothTailL);
        V::store(smoothR, c.smoothTailR);
        V::store(satL, c.postTailL);
        V::store(satR, c.postTailR);

        // wl, wr hold this chunk's last word, which starts the next chunk.
        nextL[0] = wl;
        nextR[0] = wr;
        if constexpr (V::kExactQuotients) {
            // Without divisions the shaper is bound by its multiplies and by
            // its chain of products, which with the weights and blend in
            // front of it is too long for the reorder window to overlap one
            // group with the next. So the blend is stored and the shaper runs
            // as a loop of its own over it. On this build only the frames
            // after ChunkPipeline's whole runs come here, never a whole chunk.
            V tl = c.smoothTailL, tr = c.smoothTailR;
            for (int32_t i = 0; i < n; i += W) {
                const V gL = V::load(gainedL + i);
                const V gR = V::load(gainedR + i);
                const V sL = V::load(smoothL + H + i);
                const V sR = V::load(smoothR + H + i);
                const V weightL = slewWeight(gL, V::shiftIn(tl, sL), p.rateScale);
                const V weightR = slewWeight(gR, V::shiftIn(tr, sR), p.rateScale);
                tl = sL;
                tr = sR;
                V::store(slewL + i, weightL);
                V::store(slewR + i, weightR);
                V::store(satL + H + i, slewBlend(gL, sL, weightL));
                V::store(satR + H + i, slewBlend(gR, sR, weightR));
            }
            for (int32_t i = 0; i < n; i += W) {
                saturateInPlace<V>(satL + H + i, satR + H + i);
                if (i < nextN) {
                    noiseSteps(wl, nextL + i + 1, W);
                    noiseSteps(wr, nextR + i + 1, W);
                }
            }
        } else {
            for (int32_t i = 0; i < n; i += W) {
                const V gL = V::load(gainedL + i);
                const V gR = V::load(gainedR + i);
                const V sL = V::load(smoothL + H + i);
                const V sR = V::load(smoothR + H + i);
                const V weightL = slewWeight(gL, V::previousFrames(smoothL + H + i), p.rateScale);
                const V weightR = slewWeight(gR, V::previousFrames(smoothR + H + i), p.rateScale);
                V::store(slewL + i, weightL);
                V::store(slewR + i, weightR);
                V blendL = slewBlend(gL, sL, weightL);
                V blendR = slewBlend(gR, sR, weightR);
                saturatePair(blendL, blendR);
                V::store(satL + H + i, blendL);
                V::store(satR + H + i, blendR);
                if (i < nextN) {
                    noiseSteps(wl, nextL + i + 1, W);
                    noiseSteps(wr, nextR + i + 1, W);
                }
            }
        }

        V ptl = c.postTailL, ptr = c.postTailR;
        for (int32_t i = 0; i < n; i += W) {
            const V sL = V::load(satL + H + i);
            const V sR = V::load(satR + H + i);
            const V postL = rung2(sL, ptl);
            const V postR = rung2(sR, ptr);
            ptl = sL;
            ptr = sR;
            const V mixL = mixOutput(slewBlend(sL, postL, V::load(slewL + i)), V::load(dryL + i), p);
            const V mixR = mixOutput(slewBlend(sR, postR, V::load(slewR + i)), V::load(dryR + i), p);
            if constexpr (sizeof(Sample) == sizeof(float)) {
                V::store(dryL + i, mixL);
                V::store(dryR + i, mixR);
            } else {
                storeSamples(outL + start + i, mixL, V::loadWords(wL + i + 1));
                storeSamples(outR + start + i, mixR, V::loadWords(wR + i + 1));
            }
        }
        if constexpr (sizeof(Sample) == sizeof(float)) {
            for (int32_t i = 0; i < n; i += W) {
                storeSamples(outL + start + i, V::load(dryL + i), V::loadWords(wL + i + 1));
                storeSamples(outR + start + i, V::load(dryR + i), V::loadWords(wR + i + 1));
            }
        }
        c.smoothTailL = V::load(smoothL + H + n - W);
        c.smoothTailR = V::load(smoothR + H + n - W);
        c.postTailL = V::load(satL + H + n - W);
        c.postTailR = V::load(satR + H + n - W);
        c.noiseL = wL[n];
        c.noiseR = wR[n];
        cur ^= 1;
    }
}

// The deep rungs run too: the stages pass over chunks of frames. As in the
// shallow form, the noise words of the next chunk are stepped on the integer
// units beside the shaper's divisions (the first chunk's in a pass of their
// own, in vector lanes for whole runs of 64), so that no loop waits on the
// chain of xorshift steps. On the exact-quotient build only what is left
// after ChunkPipeline's whole chunks comes here.
template <class V, class Sample, int32_t kDeep>
__attribute__((noinline)) void runDeep(Carry<V>& c, RingSet& preRings, RingSet& postRings, const Params<V>& p,
                                       int32_t pos0, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                       int32_t frames) noexcept
{
    constexpr int32_t W = V::W;
    double dryL[kDeepChunk], dryR[kDeepChunk];
    double chainL[kDeepChunk], chainR[kDeepChunk];
    double slewL[kDeepChunk], slewR[kDeepChunk];
    double satL[kDeepChunk], satR[kDeepChunk];
    // Word j of a chunk is the one its frame j's guard reads; frame j's
    // dither reads j + 1. Two sets: this chunk's and the next one's.
    uint32_t wordsL[2][kDeepChunk + W], wordsR[2][kDeepChunk + W];

    uint32_t wl = c.noiseL;
    uint32_t wr = c.noiseR;
    {
        const int32_t first = frames < kDeepChunk ? frames : kDeepChunk;
        wordsL[0][0] = wl;
        wordsR[0][0] = wr;
        int32_t i = 0;
        // Whole runs of 64 words in vector lanes, the rest one step at a time.
        for (; i + kWordLanes * kLaneRun <= first; i += kWordLanes * kLaneRun) {
            laneWordsBeside<kLaneRun>(wl, wr, wordsL[0] + i, wordsR[0] + i, [](int32_t) {});
        }
        for (; i < first; i += W) {
            noiseSteps(wl, wordsL[0] + i + 1, W);
            noiseSteps(wr, wordsR[0] + i + 1, W);
        }
    }

    int32_t cur = 0;
    for (int32_t start = 0; start < frames; start += kDeepChunk) {
        const int32_t n = frames - start < kDeepChunk ? frames - start : kDeepChunk;
        const int32_t rest = frames - start - n;
        const int32_t nextN = rest < kDeepChunk ? rest : kDeepChunk;
        const int32_t pos = pos0 + start;
        const uint32_t* const wL = wordsL[cur];
        const uint32_t* const wR = wordsR[cur];
        uint32_t* const nextL = wordsL[cur ^ 1];
        uint32_t* const nextR = wordsR[cur ^ 1];

        // wl, wr hold this chunk's last word, which starts the next chunk.
        nextL[0] = wl;
        nextR[0] = wr;

        // Front: every input sample is read here, before any output of the
        // chunk is stored, so in-place and crossed buffers are safe.
        const auto front = [&](int32_t i) {
            const V dL = guardInput(loadSamples<V>(inL + start + i), V::loadWords(wL + i));
            const V dR = guardInput(loadSamples<V>(inR + start + i), V::loadWords(wR + i));
            V::store(dryL + i, dL);
            V::store(dryR + i, dR);
            V::store(chainL + i, V::mul(dL, p.inputGain));
            V::store(chainR + i, V::mul(dR, p.inputGain));
        };
        // On the exact-quotient build the shaper's loop is bound by its
        // products, so a full next chunk's words are made here instead, in
        // vector lanes (see NoiseLanes), beside the front's loads and stores.
        const bool wordsHere = V::kExactQuotients && n == kDeepChunk && nextN == kDeepChunk;
        if (wordsHere) {
            for (int32_t run = 0; run < kDeepChunk; run += kWordLanes * kLaneRun) {
                laneWordsBeside<kLaneRun>(wl, wr, nextL + run, nextR + run, [&](int32_t q) {
                    for (int32_t u = 0; u < kWordRoundFrames; u += W) {
                        front(run + q + u);
                    }
                });
            }
        } else {
            for (int32_t i = 0; i < n; i += W) {
                front(i);
            }
        }

        deepLadder<V, kDeep>(preRings, chainL, chainR, chainL, chainR, pos, n);
        V preTailL = c.preTailL, preTailR = c.preTailR;
        V smoothTailL = c.smoothTailL, smoothTailR = c.smoothTailR;
        for (int32_t i = 0; i < n; i += W) {
            const V gL = V::mul(V::load(dryL + i), p.inputGain);
            const V gR = V::mul(V::load(dryR + i), p.inputGain);
            const V rL = V::load(chainL + i);
            const V rR = V::load(chainR + i);
            const V smoothL = rung2(rL, preTailL);
            const V smoothR = rung2(rR, preTailR);
            preTailL = rL;
            preTailR = rR;
            const V weightL = slewWeight(gL, V::shiftIn(smoothTailL, smoothL), p.rateScale);
            const V weightR = slewWeight(gR, V::shiftIn(smoothTailR, smoothR), p.rateScale);
            smoothTailL = smoothL;
            smoothTailR = smoothR;
            V::store(slewL + i, weightL);
            V::store(slewR + i, weightR);
            if constexpr (V::kExactQuotients) {
                V::store(satL + i, slewBlend(gL, smoothL, weightL));
                V::store(satR + i, slewBlend(gR, smoothR, weightR));
            } else {
                V blendL = slewBlend(gL, smoothL, weightL);
                V blendR = slewBlend(gR, smoothR, weightR);
                saturatePair(blendL, blendR);
                V::store(satL + i, blendL);
                V::store(satR + i, blendR);
                if (i < nextN) {
                    noiseSteps(wl, nextL + i + 1, W);
                    noiseSteps(wr, nextR + i + 1, W);
                }
            }
        }
        c.preTailL = preTailL;
        c.preTailR = preTailR;
        c.smoothTailL = smoothTailL;
        c.smoothTailR = smoothTailR;
        if constexpr (V::kExactQuotients) {
            // As in runShallow: the shaper without divisions in a loop of
            // its own, the noise words beside it.
            if (wordsHere) {
                for (int32_t i = 0; i < n; i += W) {
                    saturateInPlace<V>(satL + i, satR + i);
                }
            } else {
                for (int32_t i = 0; i < n; i += W) {
                    saturateInPlace<V>(satL + i, satR + i);
                    if (i < nextN) {
                        noiseSteps(wl, nextL + i + 1, W);
                        noiseSteps(wr, nextR + i + 1, W);
                    }
                }
            }
        }

        deepLadder<V, kDeep>(postRings, satL, satR, chainL, chainR, pos, n);

        V postTailL = c.postTailL, postTailR = c.postTailR;
        for (int32_t i = 0; i < n; i += W) {
            const V yL = V::load(chainL + i);
            const V yR = V::load(chainR + i);
            const V postL = rung2(yL, postTailL);
            const V postR = rung2(yR, postTailR);
            postTailL = yL;
            postTailR = yR;
            const V mixL = mixOutput(slewBlend(V::load(satL + i), postL, V::load(slewL + i)), V::load(dryL + i), p);
            const V mixR = mixOutput(slewBlend(V::load(satR + i), postR, V::load(slewR + i)), V::load(dryR + i), p);
            storeSamples(outL + start + i, mixL, V::loadWords(wL + i + 1));
            storeSamples(outR + start + i, mixR, V::loadWords(wR + i + 1));
        }
        c.postTailL = postTailL;
        c.postTailR = postTailR;
        cur ^= 1;
    }
    c.noiseL = wl;
    c.noiseR = wr;
}

}  // namespace
}  // namespace fernquill::kernel
