// The noise words the vector loops read, made ahead of them: a scalar chain of
// xorshift steps for short runs, and chains in vector lanes started a jump
// apart (dsp/noise_jump.h) for whole runs.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#endif

#include <cstdint>

#include "dsp/effect_state.h"
#include "dsp/kernel/common.h"
#include "dsp/noise_jump.h"

namespace fernquill::kernel {
namespace {

// `count` steps of one channel's word on the integer units, storing the
// word after each step.
inline void noiseSteps(uint32_t& w, uint32_t* store, int32_t count) noexcept
{
    for (int32_t j = 0; j < count; ++j) {
        w = nextNoise(w);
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
// The vector steps below are nextNoise's shifts and exclusive ors, lane by lane.

template <int32_t Run>
inline constexpr NoiseJump kRunJump = makeNoiseJump(Run);

#if defined(__AVX2__)
// Built for AVX2 (every path but the baseline one, whatever its vector
// width: the loops read the words from memory): both channels' four lanes in
// one 256-bit vector, left in the low half. The unpack instructions work within each half, so one
// transpose serves both channels.
template <int32_t Run = kLaneRun>
struct NoiseLanes {
    __m256i lr;

    NoiseLanes() = default;
    // Each lane's start by one jump from w (k Run steps), not by a chain of
    // jumps from the lane before: the jumps are lookups, and a chain of them
    // at a block's start has nothing beside it to hide behind.
    FERNQUILL_HOT static void starts(uint32_t w, int32_t* lanes) noexcept
    {
        static_assert(kWordLanes == 4, "one jump table per lane");
        lanes[0] = static_cast<int32_t>(w);
        lanes[1] = static_cast<int32_t>(jumpNoise(kRunJump<Run>, w));
        lanes[2] = static_cast<int32_t>(jumpNoise(kRunJump<2 * Run>, w));
        lanes[3] = static_cast<int32_t>(jumpNoise(kRunJump<3 * Run>, w));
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
#elif defined(__aarch64__)
// Advanced SIMD: the baseline form's four lanes per channel, in uint32x4_t.
template <int32_t Run = kLaneRun>
struct NoiseLanes {
    uint32x4_t l, r;

    NoiseLanes() = default;
    FERNQUILL_HOT static uint32x4_t starts(uint32_t w) noexcept
    {
        const uint32_t a = jumpNoise(kRunJump<Run>, w);
        const uint32_t b = jumpNoise(kRunJump<Run>, a);
        const uint32_t c = jumpNoise(kRunJump<Run>, b);
        const uint32_t lanes[kWordLanes] = {w, a, b, c};
        return vld1q_u32(lanes);
    }
    NoiseLanes(uint32_t wl, uint32_t wr) noexcept : l(starts(wl)), r(starts(wr)) {}

    FERNQUILL_HOT static uint32x4_t step(uint32x4_t w) noexcept
    {
        w = veorq_u32(w, vshlq_n_u32(w, 13));
        w = veorq_u32(w, vshrq_n_u32(w, 17));
        return veorq_u32(w, vshlq_n_u32(w, 5));
    }
    FERNQUILL_HOT static void transposeStore(uint32x4_t s0, uint32x4_t s1, uint32x4_t s2, uint32x4_t s3,
                                             uint32_t* dst) noexcept
    {
        const uint64x2_t t0 = vreinterpretq_u64_u32(vzip1q_u32(s0, s1));
        const uint64x2_t t1 = vreinterpretq_u64_u32(vzip1q_u32(s2, s3));
        const uint64x2_t t2 = vreinterpretq_u64_u32(vzip2q_u32(s0, s1));
        const uint64x2_t t3 = vreinterpretq_u64_u32(vzip2q_u32(s2, s3));
        vst1q_u32(dst, vreinterpretq_u32_u64(vzip1q_u64(t0, t1)));
        vst1q_u32(dst + Run, vreinterpretq_u32_u64(vzip2q_u64(t0, t1)));
        vst1q_u32(dst + 2 * Run, vreinterpretq_u32_u64(vzip1q_u64(t2, t3)));
        vst1q_u32(dst + 3 * Run, vreinterpretq_u32_u64(vzip2q_u64(t2, t3)));
    }
    // Four steps; lane k's words after them go to dst[Run*k .. Run*k + 3].
    FERNQUILL_HOT void fourSteps(uint32_t* dstL, uint32_t* dstR) noexcept
    {
        const uint32x4_t l1 = step(l), l2 = step(l1), l3 = step(l2), l4 = step(l3);
        const uint32x4_t r1 = step(r), r2 = step(r1), r3 = step(r2), r4 = step(r3);
        transposeStore(l1, l2, l3, l4, dstL);
        transposeStore(r1, r2, r3, r4, dstR);
        l = l4;
        r = r4;
    }
    // The last lane's word: after Run steps, the word 4 * Run steps after the start.
    uint32_t lastL() const noexcept { return vgetq_lane_u32(l, 3); }
    uint32_t lastR() const noexcept { return vgetq_lane_u32(r, 3); }
};
#else
template <int32_t Run = kLaneRun>
struct NoiseLanes {
    __m128i l, r;

    NoiseLanes() = default;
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

#if defined(__AVX512F__)
// Both sets of laneWordsBeside in one 512-bit vector: its quarters hold the
// first set's left and right lanes, then the second set's, so one step of
// six operations moves all sixteen chains, where two 256-bit sets took
// twelve, and one transpose serves all four quarters (the unpack
// instructions work within each 128-bit quarter). Lane k of a set goes to
// dst[Half*k ..] of that set, as NoiseLanes<Half> does.
template <int32_t Half>
struct NoiseLaneSets {
    __m512i v;

    NoiseLaneSets() = default;
    NoiseLaneSets(uint32_t wl, uint32_t wr, uint32_t bl, uint32_t br) noexcept
    {
        alignas(64) int32_t lanes[16];
        NoiseLanes<Half>::starts(wl, lanes);
        NoiseLanes<Half>::starts(wr, lanes + 4);
        NoiseLanes<Half>::starts(bl, lanes + 8);
        NoiseLanes<Half>::starts(br, lanes + 12);
        v = _mm512_load_si512(lanes);
    }

    FERNQUILL_HOT static __m512i step(__m512i w) noexcept
    {
        w = _mm512_xor_si512(w, _mm512_slli_epi32(w, 13));
        w = _mm512_xor_si512(w, _mm512_srli_epi32(w, 17));
        return _mm512_xor_si512(w, _mm512_slli_epi32(w, 5));
    }
    // Four steps transposed within each quarter: row k holds four words of
    // lane k of each set and channel, in step order.
    FERNQUILL_HOT static void rows(__m512i s1, __m512i s2, __m512i s3, __m512i s4, __m512i* row) noexcept
    {
        const __m512i t0 = _mm512_unpacklo_epi32(s1, s2);
        const __m512i t1 = _mm512_unpacklo_epi32(s3, s4);
        const __m512i t2 = _mm512_unpackhi_epi32(s1, s2);
        const __m512i t3 = _mm512_unpackhi_epi32(s3, s4);
        row[0] = _mm512_unpacklo_epi64(t0, t1);
        row[1] = _mm512_unpackhi_epi64(t0, t1);
        row[2] = _mm512_unpacklo_epi64(t2, t3);
        row[3] = _mm512_unpackhi_epi64(t2, t3);
    }
    // Eight steps, two before each piece(0..3) of the work beside them;
    // lane k's eight words go to dst[Half*k .. Half*k + 7] of each set and
    // channel. Eight words of a lane are one 256-bit store, where four were
    // one 128-bit store to a cache line of its own: half the stores and a
    // third fewer lane moves a word than rounds of four steps.
    template <class Piece>
    FERNQUILL_HOT void eightStepsBeside(uint32_t* firstL, uint32_t* firstR, uint32_t* secondL, uint32_t* secondR,
                                        Piece&& piece) noexcept
    {
        const __m512i s1 = step(v);
        const __m512i s2 = step(s1);
        piece(0);
        const __m512i s3 = step(s2);
        const __m512i s4 = step(s3);
        piece(1);
        __m512i early[4];
        rows(s1, s2, s3, s4, early);
        const __m512i s5 = step(s4);
        const __m512i s6 = step(s5);
        piece(2);
        const __m512i s7 = step(s6);
        const __m512i s8 = step(s7);
        piece(3);
        __m512i late[4];
        rows(s5, s6, s7, s8, late);
        // 64-bit lanes of (early, late): a set's left and right halves, each
        // a lane's four early words and then its four late ones.
        const __m512i toFirst = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
        const __m512i toSecond = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
        for (int32_t k = 0; k < 4; ++k) {
            const __m512i first = _mm512_permutex2var_epi64(early[k], toFirst, late[k]);
            const __m512i second = _mm512_permutex2var_epi64(early[k], toSecond, late[k]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(firstL + Half * k), _mm512_castsi512_si256(first));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(firstR + Half * k), _mm512_extracti64x4_epi64(first, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(secondL + Half * k), _mm512_castsi512_si256(second));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(secondR + Half * k), _mm512_extracti64x4_epi64(second, 1));
        }
        v = s8;
    }
    // The second set's last lanes: the words 8 * Half steps after the start.
    uint32_t lastL() const noexcept
    {
        return static_cast<uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(v, 2), 3));
    }
    uint32_t lastR() const noexcept
    {
        return static_cast<uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(v, 3), 3));
    }
};

// Steps of each lane a round, and the pieces of work a round goes beside.
inline constexpr int32_t kRoundSteps = 8;
inline constexpr int32_t kRoundPieces = 4;
#else
inline constexpr int32_t kRoundSteps = 4;
inline constexpr int32_t kRoundPieces = 1;
#endif

// The 4 * Run words after wl, wr into dst[1 .. 4 * Run] of each channel, from
// vector lanes, a round of kRoundSteps steps a lane at a time, so that the
// rounds of one run may go beside different loops: begin, rounds 0 ..
// kRounds - 1 in turn, end. A round goes beside work in kRoundPieces pieces,
// its steps spread between them.
//
// Each lane's step is a chain of six dependent vector operations, and on a
// processor whose vector shifts and exclusive ors take two cycles (Zen 5)
// one set of lanes makes a word per frame and channel no faster than about
// three cycles a frame, a third of a whole frame's cost. So two sets of lanes
// run side by side, the second started where the first one's words end (one
// jump of 4 x Run / 2 steps): the same words in the same places, half as
// long a chain per word.
template <int32_t Run>
struct LaneWordRounds {
    static_assert(Run % (2 * kRoundSteps) == 0, "two sets of lanes, each of whole rounds");
    static constexpr int32_t Half = Run / 2;
    static constexpr int32_t kRounds = Half / kRoundSteps;
    static constexpr int32_t kSecond = kWordLanes * Half;  // the second set's first word, less one
#if defined(__AVX512F__)
    NoiseLaneSets<Half> sets;
#else
    NoiseLanes<Half> first, second;
#endif
    uint32_t* dstL = nullptr;
    uint32_t* dstR = nullptr;

    FERNQUILL_HOT void begin(uint32_t wl, uint32_t wr, uint32_t* toL, uint32_t* toR) noexcept
    {
        dstL = toL;
        dstR = toR;
        const uint32_t bl = jumpNoise(kRunJump<kWordLanes * Half>, wl);
        const uint32_t br = jumpNoise(kRunJump<kWordLanes * Half>, wr);
#if defined(__AVX512F__)
        sets = NoiseLaneSets<Half>(wl, wr, bl, br);
#else
        first = NoiseLanes<Half>(wl, wr);
        second = NoiseLanes<Half>(bl, br);
#endif
    }
    // Round r, each lane's next kRoundSteps words, beside piece(0 ..
    // kRoundPieces - 1).
    template <class Piece>
    FERNQUILL_HOT void roundBeside(int32_t r, Piece&& piece) noexcept
    {
        const int32_t at = 1 + r * kRoundSteps;
#if defined(__AVX512F__)
        sets.eightStepsBeside(dstL + at, dstR + at, dstL + kSecond + at, dstR + kSecond + at, piece);
#else
        first.fourSteps(dstL + at, dstR + at);
        second.fourSteps(dstL + kSecond + at, dstR + kSecond + at);
        piece(0);
#endif
    }
    // The last word made, after the last round.
    FERNQUILL_HOT void end(uint32_t& wl, uint32_t& wr) const noexcept
    {
#if defined(__AVX512F__)
        wl = sets.lastL();
        wr = sets.lastR();
#else
        wl = second.lastL();
        wr = second.lastR();
#endif
    }
};

// The same words with work(i) for each kWordRoundFrames frames beside them;
// wl, wr end as the last word made.
template <int32_t Run, class Work>
FERNQUILL_HOT void laneWordsBeside(uint32_t& wl, uint32_t& wr, uint32_t* dstL, uint32_t* dstR, Work&& work) noexcept
{
    if constexpr (Run % (2 * kRoundSteps) == 0) {
        // A round makes 2 sets x 4 lanes x kRoundSteps words a channel: the
        // words of that many frames of work, kCalls calls of work a piece.
        constexpr int32_t kCalls = 2 * kWordLanes * kRoundSteps / kWordRoundFrames / kRoundPieces;
        static_assert(kCalls >= 1, "whole calls of work in every piece");
        LaneWordRounds<Run> rounds;
        rounds.begin(wl, wr, dstL, dstR);
        for (int32_t r = 0; r < LaneWordRounds<Run>::kRounds; ++r) {
            rounds.roundBeside(r, [&](int32_t q) __attribute__((always_inline)) {
                for (int32_t c = 0; c < kCalls; ++c) {
                    work(((r * kRoundPieces + q) * kCalls + c) * kWordRoundFrames);
                }
            });
        }
        rounds.end(wl, wr);
    } else {
        NoiseLanes<Run> lanes(wl, wr);
        for (int32_t i = 0; i < kWordLanes * Run; i += kWordRoundFrames) {
            work(i);
            lanes.fourSteps(dstL + 1 + i / kWordLanes, dstR + 1 + i / kWordLanes);
        }
        wl = lanes.lastL();
        wr = lanes.lastR();
    }
}

}  // namespace
}  // namespace fernquill::kernel
