// The chunk pipeline of the exact-quotient build: whole chunks of frames
// through short loops arranged so that loops with different limits share the
// machine.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/kernel/carry.h"
#include "dsp/kernel/common.h"
#include "dsp/kernel/lanes.h"
#include "dsp/kernel/noise_lanes.h"
#include "dsp/kernel/rungs.h"

namespace fernquill::kernel {
namespace {

// The exact-quotient build, over whole chunks. Here the shaper's products
// set the pace of their loop and every other loop is held up by the
// processor's window over chains of dependent operations, so the work is
// arranged for short chains and few instructions:
//
//   before   words of chunks 0 and 1; guard and gain of chunk 0;
//            pre rungs of chunk 0
//   chunk k  weights and blend of k
//            shaper of k, beside the guard and gain of k + 1 (they read
//              only the input and the words, never the shaper's results)
//            pre rungs of k + 1: the deep ones (if the depth runs them) in
//              passes of their own, then the 2-slot one
//            post rungs, blend and mix of k; dither of k (float)
//            and the words of k + 2 beside some of these loops: a round of
//              eight steps beside the shaper and one beside the 2-slot pre
//              rung (AVX-512), or a round of four beside each of the four
//              loops of weights, shaper, 2-slot pre rung and post rungs;
//              past the block's end, the next block's first two chunks'
//              words, for the state's cache of words made ahead
//
// Every loop reads what loops before it stored; where it reads a frame's
// neighbour (the rungs, the previous smoothed value), it reads it from a
// buffer an earlier loop stored, never the same loop, so the read does not
// wait on a store in flight: as one unaligned load (V::previousFrames), or
// eight-wide, where such a load would cross a cache line every time, as the
// two aligned vectors around it and one lane shift. Each loop is a function of its own, so that it gets the registers
// to itself. A chunk's inputs are all read before its outputs are stored,
// and its outputs before the next chunk's, so in-place and crossed buffers
// are safe. Blocks go through in chunks of 128 frames, then one of 64 if
// that much is left (runPipelined); runShallow or runDeep does the rest.
#define FERNQUILL_LOOP __attribute__((noinline))

template <class V, class Sample, int32_t C, int32_t kDeep>
struct ChunkPipeline {
    static_assert(C % kWordRoundFrames == 0, "whole runs of four-step rounds of the word lanes");
    static constexpr int32_t W = V::W;
    static constexpr int32_t H = W;  // history slots before a chunk's frames
    alignas(64) double dryL[2][C];
    alignas(64) double dryR[2][C];
    alignas(64) double gainedL[H + C];
    alignas(64) double gainedR[H + C];
    alignas(64) double smoothL[H + C];
    alignas(64) double smoothR[H + C];
    alignas(64) double slewL[C];
    alignas(64) double slewR[C];
    alignas(64) double satL[H + C];
    alignas(64) double satR[H + C];
    // Word j of a chunk's set is the one its frame j's guard reads; frame
    // j's dither reads j + 1.
    alignas(64) uint32_t wordsL[3][C + W];
    alignas(64) uint32_t wordsR[3][C + W];
    uint32_t genL = 0, genR = 0;  // first word of the next chunk to generate
    // The words of the chunk after next, made in rounds beside this chunk's
    // loops (kSpreadWords), so that no loop waits on the lanes' chain of
    // dependent steps: four steps take 48 cycles on Zen 5, a whole run's
    // sixteen longer than the 2-slot pre rung's loop they once went beside
    // alone. Rounds of eight steps (AVX-512) go beside the two loops with
    // addition pipes to spare: the shaper, held by its products and
    // divisions, and the short 2-slot pre rung, in pieces with two steps
    // before each; rounds of four beside every loop, at its start.
    using WordRounds = LaneWordRounds<C / kWordLanes>;
    static constexpr bool kSpreadWords = C == kPipelineChunk;
    static_assert(!kSpreadWords || WordRounds::kRounds == 2 || WordRounds::kRounds == 4,
                  "a chunk's rounds fit its loops");
    static_assert(2 * kPipelineChunk == kNoiseCacheWords, "the cache holds the first two chunks' words");
    static constexpr bool kFloat = sizeof(Sample) == sizeof(float);
    // A chunk's loops, in the order they run: each may have a round of the
    // words beside it (roundOf).
    enum Loop : int32_t { kWeights, kShaper, kPreRung, kBack, kLoops };
    // The round beside each loop of this chunk, or -1. The last chunk, which
    // has no pre rung of a next chunk, makes words only for the next block,
    // and only with rounds of eight (run): its second round goes beside the
    // post rungs.
    int32_t roundOf[kLoops] = {-1, -1, -1, -1};
    void setRounds(bool spread, bool last) noexcept
    {
        for (int32_t& r : roundOf) {
            r = -1;
        }
        if (!spread) {
            return;
        }
        if constexpr (WordRounds::kRounds == 2) {
            roundOf[kShaper] = 0;
            roundOf[last ? kBack : kPreRung] = 1;
        } else {
            (void)last;
            roundOf[kWeights] = 0;
            roundOf[kShaper] = 1;
            roundOf[kPreRung] = 2;
            roundOf[kBack] = 3;
        }
    }
    WordRounds afterNext;
    // The generator words of the next block's chunk whose words this block
    // makes ahead (run).
    uint32_t aheadL = 0, aheadR = 0;
    // With deep rungs: their outputs, the inputs of the 2-slot rungs.
    alignas(64) double chainL[kDeep > 0 ? H + C : 1];
    alignas(64) double chainR[kDeep > 0 ? H + C : 1];
    alignas(64) double postChainL[kDeep > 0 ? H + C : 1];
    alignas(64) double postChainR[kDeep > 0 ? H + C : 1];
    RingSet* const preRings;
    RingSet* const postRings;
    NoiseWordCache* const ahead;  // the words made ahead, the state's own
    const int32_t pos0;           // ladder position of the first frame

    // A copy, so that the loops may keep it in registers: the compiler
    // cannot tell the sample stores from writes to a referenced object.
    const Params<V> p;
    const bool fullyWet;
    const bool unitRate;  // rateScale 1.0: the weight's product by it left out
    const bool nonZeroGain;  // no input of the pre rung is a zero (see rung2FromNonZero)
    // Whether the guard replaces any input sample (anyQuietSample); without
    // one it keeps every sample and does not run.
    const bool quiet;
    ChunkPipeline(const Params<V>& params, const BlockSettings& bs, const Carry<V>& c, RingSet* pre, RingSet* post,
                  NoiseWordCache* aheadWords, int32_t position, bool anyQuiet) noexcept
        : preRings(pre),
          postRings(post),
          ahead(aheadWords),
          pos0(position),
          p(params),
          fullyWet(bs.wet == 1.0),
          unitRate(bs.rateScale == 1.0),
          nonZeroGain(!(std::fabs(bs.inputGain) < kNonZeroGainFloor) && c.noiseL != 0 && c.noiseR != 0),
          quiet(anyQuiet)
    {
    }

    // Whether the chunks read their noise words: the float path's dither
    // always does, the double path's guard only for a quiet sample. Without
    // one the words are neither made nor read, and the generator jumps over
    // them at the end, a chunk at a time.
    bool wordsRead() const noexcept { return quiet || sizeof(Sample) == sizeof(float); }

    // work(i) for each round of kWordRoundFrames frames of a chunk; with set >= 0, that
    // set's words made beside it.
    template <class Work>
    FERNQUILL_HOT void runsBesideWords(int32_t set, Work&& work) noexcept
    {
        if (set >= 0 && wordsRead()) {
            wordsL[set][0] = genL;
            wordsR[set][0] = genR;
            laneWordsBeside<C / kWordLanes>(genL, genR, wordsL[set], wordsR[set], work);
        } else {
            for (int32_t i = 0; i < C; i += kWordRoundFrames) {
                work(i);
            }
        }
    }

    // body(i) for each W frames of the chunk, with loop's round of the words
    // of the chunk after next beside it, if it has one.
    template <class Body>
    FERNQUILL_HOT void loopBeside(Loop loop, Body&& body) noexcept
    {
        if constexpr (kSpreadWords) {
            const int32_t round = roundOf[loop];
            if (round >= 0) {
                afterNext.roundBeside(round, [&](int32_t q) __attribute__((always_inline)) {
                    constexpr int32_t kPieceFrames = C / kRoundPieces;
                    for (int32_t i = q * kPieceFrames; i < (q + 1) * kPieceFrames; i += W) {
                        body(i);
                    }
                });
                return;
            }
        } else {
            (void)loop;
        }
        for (int32_t i = 0; i < C; i += W) {
            body(i);
        }
    }

    FERNQUILL_LOOP void wordsAlone(int32_t set) noexcept
    {
        runsBesideWords(set, [](int32_t) {});
    }

    // The first chunks' words from the ones made ahead by the block before,
    // where they start from this block's generator words: how many chunks'
    // (at most two, and as many as the cache holds). The same words as made
    // here, as they are a pure function of where they start.
    int32_t cachedWords(int32_t chunks) noexcept
    {
        // The tags are read only when the cache holds words: an empty one's
        // are never written.
        const int32_t n = std::min(std::min(chunks, 2), ahead->count / C);
        if (n == 0 || ahead->wordsL[0] != genL || ahead->wordsR[0] != genR) {
            return 0;
        }
        for (int32_t s = 0; s < n; ++s) {
            for (int32_t j = 0; j <= C; ++j) {
                wordsL[s][j] = ahead->wordsL[s * C + j];
                wordsR[s][j] = ahead->wordsR[s * C + j];
            }
        }
        genL = wordsL[n - 1][C];
        genR = wordsR[n - 1][C];
        return n;
    }

    // Guard and gain of frames i .. i + W - 1; kGuard false where no sample
    // is quiet.
    template <bool kGuard>
    FERNQUILL_HOT void guardAndGain(const V& gain, const Sample* inL, const Sample* inR, int32_t set, double* dL,
                                    double* dR, int32_t i) noexcept
    {
        V xL = loadSamples<V>(inL + i);
        V xR = loadSamples<V>(inR + i);
        if constexpr (kGuard) {
            xL = guardInput(xL, V::loadWords(wordsL[set] + i));
            xR = guardInput(xR, V::loadWords(wordsR[set] + i));
        } else {
            (void)set;
        }
        V::store(dL + i, xL);
        V::store(dR + i, xR);
        V::store(gainedL + H + i, V::mul(xL, gain));
        V::store(gainedR + H + i, V::mul(xR, gain));
    }

    // The first chunk's guard and gain, with the second chunk's words.
    void firstFront(const Sample* inL, const Sample* inR, bool wordsOfSecond) noexcept
    {
        if (quiet) {
            firstFrontLoop<true>(inL, inR, wordsOfSecond);
        } else {
            firstFrontLoop<false>(inL, inR, wordsOfSecond);
        }
    }

    template <bool kGuard>
    FERNQUILL_LOOP void firstFrontLoop(const Sample* inL, const Sample* inR, bool wordsOfSecond) noexcept
    {
        const V gain = p.inputGain;
        runsBesideWords(wordsOfSecond ? 1 : -1, [&](int32_t i) {
            for (int32_t u = 0; u < kWordRoundFrames; u += W) {
                guardAndGain<kGuard>(gain, inL, inR, 0, dryL[0], dryR[0], i + u);
            }
        });
    }

    template <bool kNonZeroGain>
    FERNQUILL_HOT void preRungGroup(int32_t i) noexcept
    {
        const auto rung = [](V cur, V before) {
            if constexpr (kNonZeroGain) {
                return rung2FromNonZero(cur, before);
            } else {
                return rung2From(cur, before);
            }
        };
        const double* const srcL = kDeep > 0 ? chainL : gainedL;
        const double* const srcR = kDeep > 0 ? chainR : gainedR;
        V::store(smoothL + H + i, rung(V::load(srcL + H + i), V::previousFrames(srcL + H + i)));
        V::store(smoothR + H + i, rung(V::load(srcR + H + i), V::previousFrames(srcR + H + i)));
    }

    // The 2-slot pre rung of the chunk whose gained values are in place.
    void preRung(int32_t pos) noexcept
    {
        if constexpr (kDeep > 0) {
            // The deep rungs of the pre ladder first, gained to chain.
            V::store(chainL, V::load(chainL + C));
            V::store(chainR, V::load(chainR + C));
            deepLadder<V, kDeep>(*preRings, gainedL + H, gainedR + H, chainL + H, chainR + H, pos, C);
        }
        if (kDeep == 0 && nonZeroGain) {
            preRungLoop<true>();
        } else {
            preRungLoop<false>();
        }
    }

    template <bool kNonZeroGain>
    FERNQUILL_LOOP void preRungLoop() noexcept
    {
        loopBeside(kPreRung, [&](int32_t i) __attribute__((always_inline)) { preRungGroup<kNonZeroGain>(i); });
    }

    void weightsAndBlend() noexcept
    {
        if (unitRate) {
            weightsAndBlendLoop<true>();
        } else {
            weightsAndBlendLoop<false>();
        }
    }

    template <bool kUnitRate>
    FERNQUILL_LOOP void weightsAndBlendLoop() noexcept
    {
        const V rateScale = p.rateScale;
        loopBeside(kWeights, [&](int32_t i) __attribute__((always_inline)) {
            const V gL = V::load(gainedL + H + i);
            const V gR = V::load(gainedR + H + i);
            const V sL = V::load(smoothL + H + i);
            const V sR = V::load(smoothR + H + i);
            const V weightL = slewWeight<V, kUnitRate>(gL, V::previousFrames(smoothL + H + i), rateScale);
            const V weightR = slewWeight<V, kUnitRate>(gR, V::previousFrames(smoothR + H + i), rateScale);
            V::store(slewL + i, weightL);
            V::store(slewR + i, weightR);
            V::store(satL + H + i, slewBlend(gL, sL, weightL));
            V::store(satR + H + i, slewBlend(gR, sR, weightR));
        });
    }

    // The last chunk's shaper, with the first chunk's words of a next block
    // of this block's length beside it (for which the shaper's loop has
    // integer issue to spare), into the state's cache of words made ahead.
    FERNQUILL_LOOP void shapeBesideNextWords() noexcept
    {
        static_assert(C <= kNoiseCacheWords, "the cache holds a chunk's words");
        uint32_t wl = genL, wr = genR;
        ahead->count = 0;
        ahead->wordsL[0] = wl;
        ahead->wordsR[0] = wr;
        laneWordsBeside<C / kWordLanes>(wl, wr, ahead->wordsL, ahead->wordsR, [&](int32_t i) {
            for (int32_t u = 0; u < kWordRoundFrames; u += W) {
                saturateInPlace<V>(satL + H + i + u, satR + H + i + u);
            }
        });
        ahead->count = C;
    }

    // The shaper over the chunk; with inL non-null, the next chunk's guard
    // and gain beside it (words of `set`, dry values to dL, dR).
    void shape(const Sample* inL, const Sample* inR, int32_t set, double* dL, double* dR) noexcept
    {
        if (quiet) {
            shapeLoop<true>(inL, inR, set, dL, dR);
        } else {
            shapeLoop<false>(inL, inR, set, dL, dR);
        }
    }

    template <bool kGuard>
    FERNQUILL_LOOP void shapeLoop(const Sample* inL, const Sample* inR, int32_t set, double* dL, double* dR) noexcept
    {
        const V gain = p.inputGain;
        if (inL != nullptr) {
            loopBeside(kShaper, [&](int32_t i) __attribute__((always_inline)) {
                saturateInPlace<V>(satL + H + i, satR + H + i);
                guardAndGain<kGuard>(gain, inL, inR, set, dL, dR, i);
            });
        } else {
            loopBeside(kShaper, [&](int32_t i) __attribute__((always_inline)) {
                saturateInPlace<V>(satL + H + i, satR + H + i);
            });
        }
    }

    // Post rung, blend and mix: to the output on the double path; on the
    // float path back into the dry buffers, for the dither loop.
    void back(double* dL, double* dR, Sample* outL, Sample* outR, int32_t pos) noexcept
    {
        if constexpr (kDeep > 0) {
            deepLadder<V, kDeep>(*postRings, satL + H, satR + H, postChainL + H, postChainR + H, pos, C);
        } else {
            (void)pos;
        }
        if (fullyWet) {
            backLoop<true>(dL, dR, outL, outR);
        } else {
            backLoop<false>(dL, dR, outL, outR);
        }
    }

    template <bool kFullyWet>
    FERNQUILL_LOOP void backLoop(double* dL, double* dR, Sample* outL, Sample* outR) noexcept
    {
        const Params<V> q = p;
        const auto mix = [&q](V blend, V drySample) {
            if constexpr (kFullyWet) {
                return mixOutputFullyWet(blend, drySample, q);
            } else {
                return mixOutput(blend, drySample, q);
            }
        };
        loopBeside(kBack, [&](int32_t i) __attribute__((always_inline)) {
            const V sL = V::load(satL + H + i);
            const V sR = V::load(satR + H + i);
            const double* const postSrcL = kDeep > 0 ? postChainL : satL;
            const double* const postSrcR = kDeep > 0 ? postChainR : satR;
            const V postL = rung2FromNumbers(V::load(postSrcL + H + i), V::previousFrames(postSrcL + H + i));
            const V postR = rung2FromNumbers(V::load(postSrcR + H + i), V::previousFrames(postSrcR + H + i));
            const V mixL = mix(slewBlend(sL, postL, V::load(slewL + i)), V::load(dL + i));
            const V mixR = mix(slewBlend(sR, postR, V::load(slewR + i)), V::load(dR + i));
            if constexpr (sizeof(Sample) == sizeof(float)) {
                V::store(dL + i, mixL);
                V::store(dR + i, mixR);
            } else {
                V::store(outL + i, mixL);
                V::store(outR + i, mixR);
            }
        });
    }

    FERNQUILL_LOOP void ditherAndStore(const double* mixL, const double* mixR, int32_t set, Sample* outL,
                                       Sample* outR) noexcept
    {
        for (int32_t i = 0; i < C; i += W) {
            storeSamples(outL + i, V::load(mixL + i), V::loadWords(wordsL[set] + i + 1));
            storeSamples(outR + i, V::load(mixR + i), V::loadWords(wordsR[set] + i + 1));
        }
    }

    static void keepTail(double* buf) noexcept { V::store(buf, V::load(buf + C)); }

    // With wordsAhead (this pipeline ends the block), the words the next
    // block's first chunks read are made ahead, for it: beside the last two
    // chunks' loops, or a block's only chunk, in chunks of 128 frames; beside
    // the shaper in a block of one chunk of 64.
    void run(Carry<V>& c, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int32_t chunks,
             bool wordsAhead) noexcept
    {
        genL = c.noiseL;
        genR = c.noiseR;
        // The inputs of the 2-slot rungs before the first frame: the carried
        // values, placed where each chunk's history slots are (chainL + C,
        // as preRung moves them down before the deep rungs run).
        if constexpr (kDeep > 0) {
            V::store(chainL + C, c.preTailL);
            V::store(chainR + C, c.preTailR);
            V::store(postChainL, c.postTailL);
            V::store(postChainR, c.postTailR);
        } else {
            V::store(gainedL, c.preTailL);
            V::store(gainedR, c.preTailR);
            V::store(satL, c.postTailL);
            V::store(satR, c.postTailR);
        }
        V::store(smoothL, c.smoothTailL);
        V::store(smoothR, c.smoothTailR);
        // The first two chunks' words: made ahead by the block before, or
        // the first alone and the second beside the first guard and gain.
        int32_t cached = 0;
        if (wordsRead()) {
            cached = cachedWords(chunks);
            if (cached == 0) {
                wordsAlone(0);
            }
        }
        firstFront(inL, inR, chunks > 1 && cached < 2);
        preRung(pos0);
        // Only where the rounds are of eight steps (AVX-512), and not for
        // blocks of three chunks or more with deep rungs: elsewhere the
        // loops have less to spare than the first chunk's words alone cost
        // (made ahead, avx2-fma read 1.03 to 1.05 times slower at 44.1 kHz,
        // avx512 1.01 to 1.08 at 705.6 kHz, 512 frames).
        const bool makeAhead = kSpreadWords && WordRounds::kRounds == 2 && wordsAhead && wordsRead() &&
                               (kDeep == 0 || chunks <= 2);
        if (makeAhead) {
            ahead->count = 0;
        }

        for (int32_t k = 0; k < chunks; ++k) {
            const int32_t start = k * C;
            double* const dL = dryL[k & 1];
            double* const dR = dryR[k & 1];
            // In rounds beside this chunk's loops, the words of chunk k + 2,
            // or, past the block's end, of the next block's chunk `next`. (A
            // pipeline of short chunks runs one chunk a block, so it has no
            // chunk after next.)
            const bool own = kSpreadWords && k + 2 < chunks && wordsRead();
            const int32_t next = chunks == 1 ? 0 : k + 2 - chunks;
            const bool forNext = makeAhead && !own && next >= 0;
            if (own) {
                const int32_t set = (k + 2) % 3;
                wordsL[set][0] = genL;
                wordsR[set][0] = genR;
                afterNext.begin(genL, genR, wordsL[set], wordsR[set]);
            } else if (forNext) {
                if (next == 0) {
                    aheadL = genL;
                    aheadR = genR;
                    ahead->wordsL[0] = genL;
                    ahead->wordsR[0] = genR;
                }
                afterNext.begin(aheadL, aheadR, ahead->wordsL + next * C, ahead->wordsR + next * C);
            }
            setRounds(own || forNext, k + 1 == chunks);
            weightsAndBlend();
            if (k + 1 < chunks) {
                keepTail(gainedL);
                keepTail(gainedR);
                keepTail(smoothL);
                keepTail(smoothR);
                shape(inL + start + C, inR + start + C, (k + 1) % 3, dryL[(k + 1) & 1], dryR[(k + 1) & 1]);
                preRung(pos0 + start + C);
            } else {
                bool shaped = false;
                if constexpr (C == kShortPipelineChunk) {
                    if (wordsAhead && wordsRead()) {
                        shapeBesideNextWords();
                        shaped = true;
                    }
                }
                if (!shaped) {
                    shape(nullptr, nullptr, 0, nullptr, nullptr);
                }
            }
            back(dL, dR, outL + start, outR + start, pos0 + start);
            if constexpr (kFloat) {
                ditherAndStore(dL, dR, k % 3, outL + start, outR + start);
            }
            if (own) {
                afterNext.end(genL, genR);
            } else if (forNext) {
                afterNext.end(aheadL, aheadR);
                ahead->count = (next + 1) * C;
            }
            if constexpr (kDeep > 0) {
                keepTail(postChainL);
                keepTail(postChainR);
            } else {
                keepTail(satL);
                keepTail(satR);
            }
        }
        // The last chunk's rung inputs and smoothed values stay in place.
        if constexpr (kDeep > 0) {
            c.preTailL = V::load(chainL + C);
            c.preTailR = V::load(chainR + C);
            c.postTailL = V::load(postChainL);
            c.postTailR = V::load(postChainR);
        } else {
            c.preTailL = V::load(gainedL + C);
            c.preTailR = V::load(gainedR + C);
            c.postTailL = V::load(satL);
            c.postTailR = V::load(satR);
        }
        c.smoothTailL = V::load(smoothL + C);
        c.smoothTailR = V::load(smoothR + C);
        // genL, genR: the first word after the last chunk, whose words were
        // the last made; or, with none made, the block's first word.
        if (!wordsRead()) {
            for (int32_t k = 0; k < chunks; ++k) {
                genL = jumpNoise(kRunJump<C>, genL);
                genR = jumpNoise(kRunJump<C>, genR);
            }
        }
        c.noiseL = genL;
        c.noiseR = genR;
    }
};

// One pipeline's buffers on the stack at a time: each size has a frame of its own.
template <class V, class Sample, int32_t C, int32_t kDeep>
FERNQUILL_LOOP void runPipelineChunks(Carry<V>& c, const Params<V>& p, const BlockSettings& bs, RingSet* preRings,
                                      RingSet* postRings, NoiseWordCache* ahead, int32_t pos0, const Sample* inL,
                                      const Sample* inR, Sample* outL, Sample* outR, int32_t chunks, bool wordsAhead,
                                      bool anyQuiet) noexcept
{
    ChunkPipeline<V, Sample, C, kDeep> pipe(p, bs, c, preRings, postRings, ahead, pos0, anyQuiet);
    pipe.run(c, inL, inR, outL, outR, chunks, wordsAhead);
}

#undef FERNQUILL_LOOP

}  // namespace
}  // namespace fernquill::kernel
