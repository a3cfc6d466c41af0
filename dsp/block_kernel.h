// The vector form of the block processors, written once for any vector type
// V (VecSse2, VecAvx2) and compiled in each instruction set's own translation
// unit. Everything here has internal linkage: a copy built for AVX2 can never
// stand in for the baseline one.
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
// for all W frames. Each rung keeps its ring as N vectors, slot k holding
// what each lane's frame sees in slot k; then every lane's mean is the plain
// slot-order sum of those vectors, N vector additions for W frames, each lane
// summed in exactly the reference's order. The 2-slot rung (N < W for AVX2)
// is done from the frame before: with p even the slots are (x[i], x[i-1]),
// with p odd (x[i-1], x[i]).
//
// Every floating-point step is the reference's operation on the same operands
// in the same order. The one exception is the FMA build's division by the
// shaper's constants, a product and two fused multiply-adds proven to give
// the true division's bits (dsp/exact_division.h); no other fused
// multiply-add appears anywhere.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/exact_division.h"
#include "dsp/noise_jump.h"
#include "dsp/output_stage.h"
#include "dsp/saturator.h"

namespace fernquill::kernel {
namespace {

// The per-group helpers are small and sit inside the hot loops; the copies
// built for several chunk sizes and ladder depths make the compiler's
// inlining budget run out, and a call per group costs more than the group.
#define FERNQUILL_HOT __attribute__((always_inline)) inline

// Frames per stage pass when the deep ladders run: small enough that a
// chunk's buffers stay in the first-level cache, large enough that each pass
// runs long.
constexpr int32_t kChunk = 128;

template <class V>
struct Params {
    V inputGain, rateScale, outputGain, wet, dry;
    explicit Params(const BlockSettings& bs) noexcept
        : inputGain(V::set1(bs.inputGain)),
          rateScale(V::set1(bs.rateScale)),
          outputGain(V::set1(bs.outputGain)),
          wet(V::set1(bs.wet)),
          dry(V::set1(bs.dry))
    {
    }
};

// guardInput with the words of W frames.
template <class V>
FERNQUILL_HOT V guardInput(V x, __m128i words) noexcept
{
    return V::replaceBelow(x, kGuardThreshold, V::mul(V::fromWords(words), V::set1(kGuardScale)));
}

// slewWeight: fmin(t, 1.0) is minNumber(t, 1.0), a NaN distance giving 1.
template <class V>
FERNQUILL_HOT V slewWeight(V x, V lastSmooth, V rateScale) noexcept
{
    const V one = V::set1(1.0);
    const V d = V::abs(V::sub(lastSmooth, x));
    const V s = V::minNumber(V::mul(V::mul(d, V::set1(kSlewFactor)), rateScale), one);
    V u = V::sub(one, s);
    u = V::sub(u, s);
    return V::sub(one, u);
}

template <class V>
FERNQUILL_HOT V slewBlend(V a, V b, V slew) noexcept
{
    const V p = V::sub(V::set1(1.0), slew);
    return V::add(V::mul(p, a), V::mul(slew, b));
}

// saturate in two steps. The clamp: fmin(v, bound) sends a NaN to the
// bound, as minNumber does; the clamped value is never a NaN, so maxNumber
// is fmax.
template <class V>
FERNQUILL_HOT V clampForShaper(V v) noexcept
{
    const V w = V::minNumber(v, V::set1(kClampBound));
    return V::maxNumber(w, V::set1(-kClampBound));
}

// The polynomial of a clamped w, with true divisions.
template <class V>
FERNQUILL_HOT V shapeDividing(V w) noexcept
{
    const V x2 = V::mul(w, w);
    const V x3 = V::mul(x2, w);
    const V x5 = V::mul(x3, x2);
    const V x7 = V::mul(x5, x2);
    const V x9 = V::mul(x7, x2);
    const V x11 = V::mul(x9, x2);
    V y = V::sub(w, V::div(x3, V::set1(6.0)));
    y = V::add(y, V::div(x5, V::set1(69.0)));
    y = V::sub(y, V::div(x7, V::set1(2530.08)));
    y = V::add(y, V::div(x9, V::set1(224985.6)));
    y = V::sub(y, V::div(x11, V::set1(9979200.0)));
    return y;
}

// The same on the FMA build, each division replaced by the product form of
// dsp/exact_division.h: the same bits whenever every lane has |w| >= 2^-81
// (kExactQuotientMinClamped there), which the caller checks.
template <class V>
FERNQUILL_HOT V shapeExact(V w) noexcept
{
    const V x2 = V::mul(w, w);
    const V x3 = V::mul(x2, w);
    const V x5 = V::mul(x3, x2);
    const V x7 = V::mul(x5, x2);
    const V x9 = V::mul(x7, x2);
    const V x11 = V::mul(x9, x2);
    V y = V::sub(w, V::exactQuotientInRange(x3, kShaperDivisors[0]));
    y = V::add(y, V::exactQuotientInRange(x5, kShaperDivisors[1]));
    y = V::sub(y, V::exactQuotientInRange(x7, kShaperDivisors[2]));
    y = V::add(y, V::exactQuotientInRange(x9, kShaperDivisors[3]));
    y = V::sub(y, V::exactQuotientInRange(x11, kShaperDivisors[4]));
    return y;
}

// saturate() of both channels' vectors, with one check of the exact
// quotients' range for the two.
template <class V>
FERNQUILL_HOT void saturatePair(V& l, V& r) noexcept
{
    const V wL = clampForShaper(l);
    const V wR = clampForShaper(r);
    if constexpr (V::kExactQuotients) {
        if (__builtin_expect(V::bothAtLeast(V::abs(wL), V::abs(wR), kExactQuotientMinClamped), 1)) {
            l = shapeExact(wL);
            r = shapeExact(wR);
            return;
        }
    }
    l = shapeDividing(wL);
    r = shapeDividing(wR);
}

template <class V>
FERNQUILL_HOT void saturateInPlace(double* l, double* r) noexcept
{
    V a = V::load(l);
    V b = V::load(r);
    saturatePair(a, b);
    V::store(l, a);
    V::store(r, b);
}

template <class V>
FERNQUILL_HOT V mixOutput(V blend, V drySample, const Params<V>& p) noexcept
{
    return V::add(V::mul(V::mul(blend, p.outputGain), p.wet), V::mul(p.dry, drySample));
}

// The same for wet == 1.0 (a fully wet mix, the default): the product with
// 1.0 returns its operand unchanged, even a NaN, since the operand is the
// result of arithmetic and so never a signalling NaN.
template <class V>
FERNQUILL_HOT V mixOutputFullyWet(V blend, V drySample, const Params<V>& p) noexcept
{
    return V::add(V::mul(blend, p.outputGain), V::mul(p.dry, drySample));
}

// ditherToFloat for W frames, returning the double whose float is stored:
// the narrowing of the result is the store itself.
template <class V>
FERNQUILL_HOT V dither(V mix, __m128i words) noexcept
{
    const V narrowed = V::viaFloat(mix);
    const V scale = V::exponentScale(narrowed, kDitherExponentOffset);
    const V noise = V::mul(V::centredWords(words), V::set1(kDitherScale));
    return V::add(V::mul(scale, noise), mix);
}

// The 2-slot rung for W frames starting at an even position. `prev` holds
// the rung's previous input in its last lane. Even lanes sum (x[i], x[i-1]),
// odd lanes (x[i-1], x[i]): the first terms are the even lanes duplicated,
// the second terms the frame before each even lane and each odd lane itself.
template <class V>
FERNQUILL_HOT V rung2(V cur, V prev) noexcept
{
    const V first = V::evenLanesTwice(cur);
    const V second = V::previousOfEvenSelfOfOdd(prev, cur);
    return V::mul(V::add(V::add(V::zero(), first), second), V::set1(0.5));
}

// The same with the previous frame of every lane already at hand.
template <class V>
FERNQUILL_HOT V rung2From(V cur, V before) noexcept
{
    const V first = V::oddFrom(cur, before);
    const V second = V::oddFrom(before, cur);
    return V::mul(V::add(V::add(V::zero(), first), second), V::set1(0.5));
}

// rung2From for rung inputs that are never zero of either sign, where
// 0.0 + first is first itself (a NaN too: it comes from arithmetic, so it
// is quiet, and the sum returns it unchanged). The pre rung's inputs are the
// guarded input times the input gain. The guard leaves no zero when the
// block's noise words are not zero (then none of the block's words is: the
// step maps only zero to zero): silence becomes a word times 1.18e-17, and
// every sample it keeps is at least 1.18e-23 in size or not a number. Times
// a gain of at least kNonZeroGainFloor in size (or infinite, or NaN) that
// cannot round to zero, so no input of the rung is a zero.
inline constexpr double kNonZeroGainFloor = 0x1p-900;

template <class V>
FERNQUILL_HOT V rung2FromNonZero(V cur, V before) noexcept
{
    const V first = V::oddFrom(cur, before);
    const V second = V::oddFrom(before, cur);
    return V::mul(V::add(first, second), V::set1(0.5));
}

// One rung of N >= W slots over `frames` frames of both channels, src to dst
// (which may be the same buffer). `vr` is the ring as N vectors (see above);
// pos0 is the ladder position of the first frame, a multiple of W.
template <class V, int32_t N>
inline void rungPass(V* vrL, V* vrR, const double* srcL, const double* srcR, double* dstL, double* dstR, int32_t pos0,
                     int32_t frames) noexcept
{
    static_assert(N >= V::W && (N & (N - 1)) == 0, "a power-of-two rung no narrower than a vector");
    const V scale = V::set1(1.0 / N);
    for (int32_t i = 0; i < frames; i += V::W) {
        const int32_t p0 = (pos0 + i) & (N - 1);
        V::windowIn(vrL + p0, srcL + i);
        V::windowIn(vrR + p0, srcR + i);
        V sumL = V::zero();
        V sumR = V::zero();
        // Unrolled, so that the window holds more than one group's chains.
#pragma GCC unroll 32
        for (int32_t k = 0; k < N; ++k) {
            sumL = V::add(sumL, vrL[k]);
            sumR = V::add(sumR, vrR[k]);
        }
        V::windowSettle(vrL + p0, srcL + i);
        V::windowSettle(vrR + p0, srcR + i);
        V::store(dstL + i, V::mul(sumL, scale));
        V::store(dstR + i, V::mul(sumR, scale));
    }
}

// The rings of the rungs of 32..4 slots, as vectors.
template <class V>
struct DeepRings {
    V r32L[32], r32R[32], r16L[16], r16R[16], r8L[8], r8R[8], r4L[4], r4R[4];
};

template <class V, int32_t N>
inline void spread(V* vr, const double* ring) noexcept
{
    for (int32_t k = 0; k < N; ++k) {
        vr[k] = V::bcast(ring + k);
    }
}

template <class V, int32_t N>
inline void gather(double* ring, const V* vr) noexcept
{
    for (int32_t k = 0; k < N; ++k) {
        ring[k] = V::lane(vr[k], 0);
    }
}

// kDeep = how many of the rungs 4, 8, 16, 32 run (0..4).
template <class V, int32_t kDeep>
inline void loadDeep(DeepRings<V>& d, const RingSet& r) noexcept
{
    if constexpr (kDeep >= 4) {
        spread<V, 32>(d.r32L, r.avg32L);
        spread<V, 32>(d.r32R, r.avg32R);
    }
    if constexpr (kDeep >= 3) {
        spread<V, 16>(d.r16L, r.avg16L);
        spread<V, 16>(d.r16R, r.avg16R);
    }
    if constexpr (kDeep >= 2) {
        spread<V, 8>(d.r8L, r.avg8L);
        spread<V, 8>(d.r8R, r.avg8R);
    }
    if constexpr (kDeep >= 1) {
        spread<V, 4>(d.r4L, r.avg4L);
        spread<V, 4>(d.r4R, r.avg4R);
    }
}

template <class V, int32_t kDeep>
inline void storeDeep(RingSet& r, const DeepRings<V>& d) noexcept
{
    if constexpr (kDeep >= 4) {
        gather<V, 32>(r.avg32L, d.r32L);
        gather<V, 32>(r.avg32R, d.r32R);
    }
    if constexpr (kDeep >= 3) {
        gather<V, 16>(r.avg16L, d.r16L);
        gather<V, 16>(r.avg16R, d.r16R);
    }
    if constexpr (kDeep >= 2) {
        gather<V, 8>(r.avg8L, d.r8L);
        gather<V, 8>(r.avg8R, d.r8R);
    }
    if constexpr (kDeep >= 1) {
        gather<V, 4>(r.avg4L, d.r4L);
        gather<V, 4>(r.avg4R, d.r4R);
    }
}

// The deep rungs of one ladder over a chunk: the first reads src, the rest
// work in place on dst.
template <class V, int32_t kDeep>
inline void deepLadder(DeepRings<V>& d, const double* srcL, const double* srcR, double* dstL, double* dstR,
                       int32_t pos0, int32_t frames) noexcept
{
    const double* inL = srcL;
    const double* inR = srcR;
    if constexpr (kDeep >= 4) {
        rungPass<V, 32>(d.r32L, d.r32R, inL, inR, dstL, dstR, pos0, frames);
        inL = dstL;
        inR = dstR;
    }
    if constexpr (kDeep >= 3) {
        rungPass<V, 16>(d.r16L, d.r16R, inL, inR, dstL, dstR, pos0, frames);
        inL = dstL;
        inR = dstR;
    }
    if constexpr (kDeep >= 2) {
        rungPass<V, 8>(d.r8L, d.r8R, inL, inR, dstL, dstR, pos0, frames);
        inL = dstL;
        inR = dstR;
    }
    rungPass<V, 4>(d.r4L, d.r4R, inL, inR, dstL, dstR, pos0, frames);
}

template <class V, class Sample>
FERNQUILL_HOT V loadSamples(const Sample* p) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(float)) {
        return V::loadFloat(p);
    } else {
        return V::load(p);
    }
}

// Stores the mixes of W frames: the float form dithers them first.
template <class V, class Sample>
FERNQUILL_HOT void storeSamples(Sample* p, V mix, __m128i ditherWords) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(float)) {
        V::storeFloat(p, dither(mix, ditherWords));
    } else {
        (void)ditherWords;
        V::store(p, mix);
    }
}

// Everything a block carries from one group of frames to the next.
template <class V>
struct Carry {
    __m128i noise;               // lane 0 left word, lane 1 right word
    V preTailL, preTailR;        // last input of the 2-slot pre rung, in the last lane
    V smoothTailL, smoothTailR;  // last smoothed value, in the last lane
    V postTailL, postTailR;      // last input of the 2-slot post rung, in the last lane

    explicit Carry(const SignalState& st) noexcept
        : noise(_mm_set_epi32(0, 0, static_cast<int32_t>(st.noiseR), static_cast<int32_t>(st.noiseL))),
          preTailL(V::tail2(st.pre.avg2L[0], st.pre.avg2L[1])),
          preTailR(V::tail2(st.pre.avg2R[0], st.pre.avg2R[1])),
          smoothTailL(V::tail2(0.0, st.lastSmoothL)),
          smoothTailR(V::tail2(0.0, st.lastSmoothR)),
          postTailL(V::tail2(st.post.avg2L[0], st.post.avg2L[1])),
          postTailR(V::tail2(st.post.avg2R[0], st.post.avg2R[1]))
    {
    }

    // The block ends on an odd position, so slot 1 of each 2-slot ring holds
    // the last frame's input and slot 0 the one before.
    void storeTo(SignalState& st) const noexcept
    {
        st.noiseL = static_cast<uint32_t>(_mm_cvtsi128_si32(noise));
        st.noiseR = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(noise, 4)));
        st.pre.avg2L[0] = V::lane(preTailL, V::W - 2);
        st.pre.avg2L[1] = V::lane(preTailL, V::W - 1);
        st.pre.avg2R[0] = V::lane(preTailR, V::W - 2);
        st.pre.avg2R[1] = V::lane(preTailR, V::W - 1);
        st.post.avg2L[0] = V::lane(postTailL, V::W - 2);
        st.post.avg2L[1] = V::lane(postTailL, V::W - 1);
        st.post.avg2R[0] = V::lane(postTailR, V::W - 2);
        st.post.avg2R[1] = V::lane(postTailR, V::W - 1);
        st.lastSmoothL = V::lane(smoothTailL, V::W - 1);
        st.lastSmoothR = V::lane(smoothTailR, V::W - 1);
    }
};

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
constexpr int32_t kShallowChunk = 64;
// ChunkPipeline's chunks: long ones, and one short one for what is left.
constexpr int32_t kPipelineChunk = 128;
constexpr int32_t kShortPipelineChunk = 64;

// `count` xorshift steps of one channel's word (nextNoise, on the integer
// units), storing the word after each step.
inline void noiseSteps(uint32_t& w, uint32_t* store, int32_t count) noexcept
{
    for (int32_t j = 0; j < count; ++j) {
        w ^= w << 13;
        w ^= w >> 17;
        w ^= w << 5;
        store[j] = w;
    }
}

// The noise words of a run of 4 * Run frames in vector lanes: four chains
// per channel, lane k starting Run steps after lane k - 1 (by jumpNoise), so
// one vector step gives a word for four frames of each channel at once, and
// no chain of dependent steps sets the pace. Every four steps the 4x4 block
// of words is transposed so that each lane's four new words land in frame
// order. A one-step-at-a-time chain costs a shift and an exclusive or per
// bit of latency and as many instructions again; these cost about a tenth.
constexpr int32_t kLaneRun = 16;

template <int32_t Run>
inline constexpr NoiseJump kRunJump = makeNoiseJump(Run);

#if defined(__AVX2__)
// Built for AVX2: both channels' four lanes in one 256-bit vector, left in
// the low half. The unpack instructions work within each half, so one
// transpose serves both channels.
template <int32_t Run = kLaneRun>
struct NoiseLanes {
    __m256i lr;

    FERNQUILL_HOT static void starts(uint32_t w, int32_t* lanes) noexcept
    {
        lanes[0] = static_cast<int32_t>(w);
        for (int32_t k = 1; k < 4; ++k) {
            w = jumpNoise(kRunJump<Run>, w);
            lanes[k] = static_cast<int32_t>(w);
        }
    }
    NoiseLanes(uint32_t wl, uint32_t wr) noexcept
    {
        alignas(32) int32_t lanes[8];
        starts(wl, lanes);
        starts(wr, lanes + 4);
        lr = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }

    FERNQUILL_HOT static __m256i step(__m256i w) noexcept
    {
        w = _mm256_xor_si256(w, _mm256_slli_epi32(w, 13));
        w = _mm256_xor_si256(w, _mm256_srli_epi32(w, 17));
        return _mm256_xor_si256(w, _mm256_slli_epi32(w, 5));
    }
    FERNQUILL_HOT static void storeRow(__m256i row, uint32_t* dstL, uint32_t* dstR) noexcept
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dstL), _mm256_castsi256_si128(row));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dstR), _mm256_extracti128_si256(row, 1));
    }
    // Four steps; lane k's words after them go to dst[Run*k .. Run*k + 3].
    FERNQUILL_HOT void fourSteps(uint32_t* dstL, uint32_t* dstR) noexcept
    {
        const __m256i s1 = step(lr), s2 = step(s1), s3 = step(s2), s4 = step(s3);
        const __m256i t0 = _mm256_unpacklo_epi32(s1, s2);
        const __m256i t1 = _mm256_unpacklo_epi32(s3, s4);
        const __m256i t2 = _mm256_unpackhi_epi32(s1, s2);
        const __m256i t3 = _mm256_unpackhi_epi32(s3, s4);
        storeRow(_mm256_unpacklo_epi64(t0, t1), dstL, dstR);
        storeRow(_mm256_unpackhi_epi64(t0, t1), dstL + Run, dstR + Run);
        storeRow(_mm256_unpacklo_epi64(t2, t3), dstL + 2 * Run, dstR + 2 * Run);
        storeRow(_mm256_unpackhi_epi64(t2, t3), dstL + 3 * Run, dstR + 3 * Run);
        lr = s4;
    }
    // The last lane's word: after Run steps, the word 4 * Run steps after the start.
    uint32_t lastL() const noexcept { return static_cast<uint32_t>(_mm256_extract_epi32(lr, 3)); }
    uint32_t lastR() const noexcept { return static_cast<uint32_t>(_mm256_extract_epi32(lr, 7)); }
};
#else
template <int32_t Run = kLaneRun>
struct NoiseLanes {
    __m128i l, r;

    FERNQUILL_HOT static __m128i starts(uint32_t w) noexcept
    {
        const uint32_t a = jumpNoise(kRunJump<Run>, w);
        const uint32_t b = jumpNoise(kRunJump<Run>, a);
        const uint32_t c = jumpNoise(kRunJump<Run>, b);
        return _mm_set_epi32(static_cast<int32_t>(c), static_cast<int32_t>(b), static_cast<int32_t>(a),
                             static_cast<int32_t>(w));
    }
    NoiseLanes(uint32_t wl, uint32_t wr) noexcept : l(starts(wl)), r(starts(wr)) {}

    FERNQUILL_HOT static __m128i step(__m128i w) noexcept
    {
        w = _mm_xor_si128(w, _mm_slli_epi32(w, 13));
        w = _mm_xor_si128(w, _mm_srli_epi32(w, 17));
        return _mm_xor_si128(w, _mm_slli_epi32(w, 5));
    }
    FERNQUILL_HOT static void transposeStore(__m128i s0, __m128i s1, __m128i s2, __m128i s3, uint32_t* dst) noexcept
    {
        const __m128i t0 = _mm_unpacklo_epi32(s0, s1);
        const __m128i t1 = _mm_unpacklo_epi32(s2, s3);
        const __m128i t2 = _mm_unpackhi_epi32(s0, s1);
        const __m128i t3 = _mm_unpackhi_epi32(s2, s3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + Run), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * Run), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * Run), _mm_unpackhi_epi64(t2, t3));
    }
    // Four steps; lane k's words after them go to dst[Run*k .. Run*k + 3].
    FERNQUILL_HOT void fourSteps(uint32_t* dstL, uint32_t* dstR) noexcept
    {
        const __m128i l1 = step(l), l2 = step(l1), l3 = step(l2), l4 = step(l3);
        const __m128i r1 = step(r), r2 = step(r1), r3 = step(r2), r4 = step(r3);
        transposeStore(l1, l2, l3, l4, dstL);
        transposeStore(r1, r2, r3, r4, dstR);
        l = l4;
        r = r4;
    }
    // The last lane's word: after Run steps, the word 4 * Run steps after the start.
    uint32_t lastL() const noexcept { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(l, 12))); }
    uint32_t lastR() const noexcept { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(r, 12))); }
};
#endif

static_assert(kShallowChunk == 4 * kLaneRun, "four lanes cover a chunk");

// The 4 * Run words after wl, wr into dst[1 .. 4 * Run] of each channel, from
// vector lanes, with work(i) for each run of 16 frames beside them; wl, wr
// end as the last word made.
template <int32_t Run, class Work>
FERNQUILL_HOT void laneWordsBeside(uint32_t& wl, uint32_t& wr, uint32_t* dstL, uint32_t* dstR, Work&& work) noexcept
{
    NoiseLanes<Run> lanes(wl, wr);
    for (int32_t i = 0; i < 4 * Run; i += 16) {
        work(i);
        lanes.fourSteps(dstL + 1 + i / 4, dstR + 1 + i / 4);
    }
    wl = lanes.lastL();
    wr = lanes.lastR();
}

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

    uint32_t wl = static_cast<uint32_t>(_mm_cvtsi128_si32(c.noise));
    uint32_t wr = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(c.noise, 4)));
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
                const V weightL = slewWeight(gL, V::load(smoothL + H - 1 + i), p.rateScale);
                const V weightR = slewWeight(gR, V::load(smoothR + H - 1 + i), p.rateScale);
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
        c.noise = _mm_set_epi32(0, 0, static_cast<int32_t>(wR[n]), static_cast<int32_t>(wL[n]));
        cur ^= 1;
    }
}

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
//              passes of their own, then the 2-slot one beside the words of
//              k + 2
//            post rungs, blend and mix of k; dither of k (float)
//
// Every loop reads what loops before it stored; where it reads a frame's
// neighbour (the rungs, the previous smoothed value), it reads it unaligned
// from a buffer an earlier loop stored, never the same loop, so the read
// does not wait on a store in flight and no lanes are shuffled across the
// vector. Each loop is a function of its own, so that it gets the registers
// to itself. A chunk's inputs are all read before its outputs are stored,
// and its outputs before the next chunk's, so in-place and crossed buffers
// are safe. Blocks go through in chunks of 128 frames, then one of 64 if
// that much is left (runPipelined); runShallow or runDeep does the rest.
#define FERNQUILL_LOOP __attribute__((noinline))

template <class V, class Sample, int32_t C, int32_t kDeep>
struct ChunkPipeline {
    static_assert(C % 16 == 0, "whole runs of four-step rounds of the word lanes");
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
    // With deep rungs: their outputs, the inputs of the 2-slot rungs.
    alignas(64) double chainL[kDeep > 0 ? H + C : 1];
    alignas(64) double chainR[kDeep > 0 ? H + C : 1];
    alignas(64) double postChainL[kDeep > 0 ? H + C : 1];
    alignas(64) double postChainR[kDeep > 0 ? H + C : 1];
    DeepRings<V>* const preRings;
    DeepRings<V>* const postRings;
    const int32_t pos0;  // ladder position of the first frame

    // A copy, so that the loops may keep it in registers: the compiler
    // cannot tell the sample stores from writes to a referenced object.
    const Params<V> p;
    const bool fullyWet;
    const bool nonZeroGain;  // no input of the pre rung is a zero (see rung2FromNonZero)
    ChunkPipeline(const Params<V>& params, const BlockSettings& bs, const Carry<V>& c, DeepRings<V>* pre,
                  DeepRings<V>* post, int32_t position) noexcept
        : preRings(pre),
          postRings(post),
          pos0(position),
          p(params),
          fullyWet(bs.wet == 1.0),
          nonZeroGain(!(std::fabs(bs.inputGain) < kNonZeroGainFloor) && _mm_cvtsi128_si32(c.noise) != 0 &&
                      _mm_cvtsi128_si32(_mm_srli_si128(c.noise, 4)) != 0)
    {
    }

    // work(i) for each run of 16 frames of a chunk; with set >= 0, that
    // set's words made beside it.
    template <class Work>
    FERNQUILL_HOT void runsBesideWords(int32_t set, Work&& work) noexcept
    {
        if (set >= 0) {
            wordsL[set][0] = genL;
            wordsR[set][0] = genR;
            laneWordsBeside<C / 4>(genL, genR, wordsL[set], wordsR[set], work);
        } else {
            for (int32_t i = 0; i < C; i += 16) {
                work(i);
            }
        }
    }

    FERNQUILL_LOOP void wordsAlone(int32_t set) noexcept
    {
        runsBesideWords(set, [](int32_t) {});
    }

    // Guard and gain of frames i .. i + W - 1.
    void guardAndGain(const V& gain, const Sample* inL, const Sample* inR, int32_t set, double* dL, double* dR,
                      int32_t i) noexcept
    {
        const V xL = guardInput(loadSamples<V>(inL + i), V::loadWords(wordsL[set] + i));
        const V xR = guardInput(loadSamples<V>(inR + i), V::loadWords(wordsR[set] + i));
        V::store(dL + i, xL);
        V::store(dR + i, xR);
        V::store(gainedL + H + i, V::mul(xL, gain));
        V::store(gainedR + H + i, V::mul(xR, gain));
    }

    // The first chunk's guard and gain, with the second chunk's words.
    FERNQUILL_LOOP void firstFront(const Sample* inL, const Sample* inR, bool wordsOfSecond) noexcept
    {
        const V gain = p.inputGain;
        runsBesideWords(wordsOfSecond ? 1 : -1, [&](int32_t i) {
            for (int32_t u = 0; u < 16; u += W) {
                guardAndGain(gain, inL, inR, 0, dryL[0], dryR[0], i + u);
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
        V::store(smoothL + H + i, rung(V::load(srcL + H + i), V::load(srcL + H - 1 + i)));
        V::store(smoothR + H + i, rung(V::load(srcR + H + i), V::load(srcR + H - 1 + i)));
    }

    // The 2-slot pre rung of the chunk whose gained values are in place;
    // with wordSet >= 0, the words of that set beside it.
    void preRung(int32_t wordSet, int32_t pos) noexcept
    {
        if constexpr (kDeep > 0) {
            // The deep rungs of the pre ladder first, gained to chain.
            V::store(chainL, V::load(chainL + C));
            V::store(chainR, V::load(chainR + C));
            deepLadder<V, kDeep>(*preRings, gainedL + H, gainedR + H, chainL + H, chainR + H, pos, C);
        }
        if (kDeep == 0 && nonZeroGain) {
            preRungLoop<true>(wordSet);
        } else {
            preRungLoop<false>(wordSet);
        }
    }

    template <bool kNonZeroGain>
    FERNQUILL_LOOP void preRungLoop(int32_t wordSet) noexcept
    {
        runsBesideWords(wordSet, [&](int32_t i) {
            for (int32_t u = 0; u < 16; u += W) {
                preRungGroup<kNonZeroGain>(i + u);
            }
        });
    }

    FERNQUILL_LOOP void weightsAndBlend() noexcept
    {
        const V rateScale = p.rateScale;
        for (int32_t i = 0; i < C; i += W) {
            const V gL = V::load(gainedL + H + i);
            const V gR = V::load(gainedR + H + i);
            const V sL = V::load(smoothL + H + i);
            const V sR = V::load(smoothR + H + i);
            const V weightL = slewWeight(gL, V::load(smoothL + H - 1 + i), rateScale);
            const V weightR = slewWeight(gR, V::load(smoothR + H - 1 + i), rateScale);
            V::store(slewL + i, weightL);
            V::store(slewR + i, weightR);
            V::store(satL + H + i, slewBlend(gL, sL, weightL));
            V::store(satR + H + i, slewBlend(gR, sR, weightR));
        }
    }

    // The shaper over the chunk; with inL non-null, the next chunk's guard
    // and gain beside it (words of `set`, dry values to dL, dR).
    FERNQUILL_LOOP void shape(const Sample* inL, const Sample* inR, int32_t set, double* dL, double* dR) noexcept
    {
        const V gain = p.inputGain;
        if (inL != nullptr) {
            for (int32_t i = 0; i < C; i += W) {
                saturateInPlace<V>(satL + H + i, satR + H + i);
                guardAndGain(gain, inL, inR, set, dL, dR, i);
            }
        } else {
            for (int32_t i = 0; i < C; i += W) {
                saturateInPlace<V>(satL + H + i, satR + H + i);
            }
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
        for (int32_t i = 0; i < C; i += W) {
            const V sL = V::load(satL + H + i);
            const V sR = V::load(satR + H + i);
            const double* const postSrcL = kDeep > 0 ? postChainL : satL;
            const double* const postSrcR = kDeep > 0 ? postChainR : satR;
            const V postL = rung2From(V::load(postSrcL + H + i), V::load(postSrcL + H - 1 + i));
            const V postR = rung2From(V::load(postSrcR + H + i), V::load(postSrcR + H - 1 + i));
            const V mixL = mix(slewBlend(sL, postL, V::load(slewL + i)), V::load(dL + i));
            const V mixR = mix(slewBlend(sR, postR, V::load(slewR + i)), V::load(dR + i));
            if constexpr (sizeof(Sample) == sizeof(float)) {
                V::store(dL + i, mixL);
                V::store(dR + i, mixR);
            } else {
                V::store(outL + i, mixL);
                V::store(outR + i, mixR);
            }
        }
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

    void run(Carry<V>& c, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int32_t chunks) noexcept
    {
        genL = static_cast<uint32_t>(_mm_cvtsi128_si32(c.noise));
        genR = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(c.noise, 4)));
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
        wordsAlone(0);
        firstFront(inL, inR, chunks > 1);
        preRung(-1, pos0);

        for (int32_t k = 0; k < chunks; ++k) {
            const int32_t start = k * C;
            double* const dL = dryL[k & 1];
            double* const dR = dryR[k & 1];
            weightsAndBlend();
            if (k + 1 < chunks) {
                keepTail(gainedL);
                keepTail(gainedR);
                keepTail(smoothL);
                keepTail(smoothR);
                shape(inL + start + C, inR + start + C, (k + 1) % 3, dryL[(k + 1) & 1], dryR[(k + 1) & 1]);
                preRung(k + 2 < chunks ? (k + 2) % 3 : -1, pos0 + start + C);
            } else {
                shape(nullptr, nullptr, 0, nullptr, nullptr);
            }
            back(dL, dR, outL + start, outR + start, pos0 + start);
            if constexpr (sizeof(Sample) == sizeof(float)) {
                ditherAndStore(dL, dR, k % 3, outL + start, outR + start);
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
        // the last made.
        c.noise = _mm_set_epi32(0, 0, static_cast<int32_t>(genR), static_cast<int32_t>(genL));
    }
};

// One pipeline's buffers on the stack at a time: each size has a frame of its own.
template <class V, class Sample, int32_t C, int32_t kDeep>
FERNQUILL_LOOP void runPipelineChunks(Carry<V>& c, const Params<V>& p, const BlockSettings& bs, DeepRings<V>* preRings,
                                      DeepRings<V>* postRings, int32_t pos0, const Sample* inL, const Sample* inR,
                                      Sample* outL, Sample* outR, int32_t chunks) noexcept
{
    ChunkPipeline<V, Sample, C, kDeep> pipe(p, bs, c, preRings, postRings, pos0);
    pipe.run(c, inL, inR, outL, outR, chunks);
}

#undef FERNQUILL_LOOP

// The deep rungs run too: the stages pass over chunks of frames. As in the
// shallow form, the noise words of the next chunk are stepped on the integer
// units beside the shaper's divisions (the first chunk's in a pass of their
// own, in vector lanes for whole runs of 64), so that no loop waits on the
// chain of xorshift steps. On the exact-quotient build only what is left
// after ChunkPipeline's whole chunks comes here.
template <class V, class Sample, int32_t kDeep>
__attribute__((noinline)) void runDeep(Carry<V>& c, DeepRings<V>& preRings, DeepRings<V>& postRings, const Params<V>& p,
                                       int32_t pos0, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                       int32_t frames) noexcept
{
    constexpr int32_t W = V::W;
    double dryL[kChunk], dryR[kChunk];
    double chainL[kChunk], chainR[kChunk];
    double slewL[kChunk], slewR[kChunk];
    double satL[kChunk], satR[kChunk];
    // Word j of a chunk is the one its frame j's guard reads; frame j's
    // dither reads j + 1. Two sets: this chunk's and the next one's.
    uint32_t wordsL[2][kChunk + W], wordsR[2][kChunk + W];

    uint32_t wl = static_cast<uint32_t>(_mm_cvtsi128_si32(c.noise));
    uint32_t wr = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(c.noise, 4)));
    {
        const int32_t first = frames < kChunk ? frames : kChunk;
        wordsL[0][0] = wl;
        wordsR[0][0] = wr;
        int32_t i = 0;
        // Whole runs of 64 words in vector lanes, the rest one step at a time.
        for (; i + 4 * kLaneRun <= first; i += 4 * kLaneRun) {
            laneWordsBeside<kLaneRun>(wl, wr, wordsL[0] + i, wordsR[0] + i, [](int32_t) {});
        }
        for (; i < first; i += W) {
            noiseSteps(wl, wordsL[0] + i + 1, W);
            noiseSteps(wr, wordsR[0] + i + 1, W);
        }
    }

    int32_t cur = 0;
    for (int32_t start = 0; start < frames; start += kChunk) {
        const int32_t n = frames - start < kChunk ? frames - start : kChunk;
        const int32_t rest = frames - start - n;
        const int32_t nextN = rest < kChunk ? rest : kChunk;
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
        const bool wordsHere = V::kExactQuotients && n == kChunk && nextN == kChunk;
        if (wordsHere) {
            for (int32_t run = 0; run < kChunk; run += 4 * kLaneRun) {
                laneWordsBeside<kLaneRun>(wl, wr, nextL + run, nextR + run, [&](int32_t q) {
                    for (int32_t u = 0; u < 16; u += W) {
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
    c.noise = _mm_set_epi32(0, 0, static_cast<int32_t>(wr), static_cast<int32_t>(wl));
}

// The block in whole chunks through the pipeline where the build has exact
// quotients: chunks of 128 frames, then one of 64 if that much is left; the
// rest (and every frame on the other builds) through runShallow or runDeep.
// Each of these keeps its buffers in a frame of its own (none is inlined
// here), so a call never holds more than one set on the audio thread's stack.
template <class V, class Sample, int32_t kDeep>
inline void runPipelined(Carry<V>& c, const Params<V>& p, const BlockSettings& bs, DeepRings<V>* preRings,
                         DeepRings<V>* postRings, int32_t pos0, const Sample* inL, const Sample* inR, Sample* outL,
                         Sample* outR, int32_t frames) noexcept
{
    int32_t done = 0;
    if constexpr (V::kExactQuotients) {
        if (frames >= kPipelineChunk) {
            const int32_t chunks = frames / kPipelineChunk;
            runPipelineChunks<V, Sample, kPipelineChunk, kDeep>(c, p, bs, preRings, postRings, pos0, inL, inR, outL,
                                                                outR, chunks);
            done = chunks * kPipelineChunk;
        }
        if (frames - done >= kShortPipelineChunk) {
            runPipelineChunks<V, Sample, kShortPipelineChunk, kDeep>(
                c, p, bs, preRings, postRings, pos0 + done, inL + done, inR + done, outL + done, outR + done, 1);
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
    const int32_t pos0 = st.ladderPos > 31 ? 0 : st.ladderPos;
    const Params<V> p(bs);
    Carry<V> c(st);
    if constexpr (kDeep == 0) {
        runPipelined<V, Sample, 0>(c, p, bs, nullptr, nullptr, pos0, inL, inR, outL, outR, frames);
    } else {
        DeepRings<V> preRings, postRings;
        loadDeep<V, kDeep>(preRings, st.pre);
        loadDeep<V, kDeep>(postRings, st.post);
        runPipelined<V, Sample, kDeep>(c, p, bs, &preRings, &postRings, pos0, inL, inR, outL, outR, frames);
        storeDeep<V, kDeep>(st.pre, preRings);
        storeDeep<V, kDeep>(st.post, postRings);
    }
    c.storeTo(st);
    st.ladderPos = ((pos0 + frames - 1) & 31) + 1;
}

// The dispatcher's contract (block_dispatch.h): frames a positive multiple of
// W, the entry position a multiple of W, ladderDepth >= 2.
template <class V, class Sample>
inline void processBody(SignalState& st, const BlockSettings& bs, const Sample* inL, const Sample* inR, Sample* outL,
                        Sample* outR, int32_t frames) noexcept
{
    const int32_t depth = bs.ladderDepth;
    if (depth > 31) {
        runBlock<V, Sample, 4>(st, bs, inL, inR, outL, outR, frames);
    } else if (depth > 15) {
        runBlock<V, Sample, 3>(st, bs, inL, inR, outL, outR, frames);
    } else if (depth > 7) {
        runBlock<V, Sample, 2>(st, bs, inL, inR, outL, outR, frames);
    } else if (depth > 3) {
        runBlock<V, Sample, 1>(st, bs, inL, inR, outL, outR, frames);
    } else {
        runBlock<V, Sample, 0>(st, bs, inL, inR, outL, outR, frames);
    }
}

#undef FERNQUILL_HOT

}  // namespace
}  // namespace fernquill::kernel
