// The effect's memory: twenty averaging rings, the previous smoothed value of
// each channel, the ring position they share and one noise word per channel.
// One record per plug-in instance, seeded once at construction: it carries
// over blocks, sample-rate changes, suspend/resume, chunk loads and switches
// between the float and the double processor. Only a format whose host asks
// for it (an LV2 re-activation, a CLAP reset) clears its history; the noise
// words go on through that.
// Plain C++ with no plug-in types, so tests and tools can drive it directly.
#pragma once

#include <cstdint>

#if defined(__FAST_MATH__)
#error "Fernquill's sound is defined bit for bit in IEEE arithmetic; do not build it with fast-math."
#endif

namespace fernquill {

// Rung sizes of the averaging ladder, longest first, which is also the order
// in which a pass visits them.
inline constexpr int32_t kRungSizes[] = {32, 16, 8, 4, 2};

// Each ring carries one spare slot beyond the N it averages. The spare is
// zeroed with the rest and never touched; it keeps the record's size and
// layout the same as it has always been.
struct RingSet {
    double avg32L[33];
    double avg32R[33];
    double avg16L[17];
    double avg16R[17];
    double avg8L[9];
    double avg8R[9];
    double avg4L[5];
    double avg4R[5];
    double avg2L[3];
    double avg2R[3];
};

// Words of the noise generators, made ahead by the vector kernels beside the
// work of the block before, for a block's first frames (which would
// otherwise make them with nothing beside them: the first chunk's words, a
// chain of dependent steps, cost long blocks about a twelfth of their float
// frame). wordsL[0], wordsR[0] are the generator words the run starts from,
// its tag, and wordsL[1 .. count] the next count words of each channel. The
// words are a pure function of the tag, so a block uses the first n of them
// only when its carried noise words equal the tag and count >= n; otherwise
// it makes its own and the cache is simply out of date. Nothing else reads
// it; it is no signal history, and no part of what a block computes depends
// on whether it hit. It holds two of the longest chunks' words.
inline constexpr int32_t kNoiseCacheWords = 256;
struct NoiseWordCache {
    int32_t count;  // words held after the tag; 0 holds none
    uint32_t wordsL[kNoiseCacheWords + 1];
    uint32_t wordsR[kNoiseCacheWords + 1];
};

struct SignalState {
    RingSet pre;   // smooths the gained input before the shaper
    RingSet post;  // smooths the shaper's output
    double lastSmoothL;
    double lastSmoothR;
    int32_t ladderPos;          // shared write position; may rest at 32 between blocks
    uint32_t noiseL;            // input guard and float dither, left
    uint32_t noiseR;            // the same, right
    NoiseWordCache aheadWords;  // the vector kernels' alone; see NoiseWordCache
};

// Seeding stops at the first word at or above this floor.
inline constexpr uint32_t kSeedFloor = 16386u;

// One seeding step: rand() times 2^32 - 1, modulo 2^32, which is 2^32 - r for
// r > 0 and 0 for r == 0 (so a zero result draws again).
inline uint32_t seedStep(int randomValue) noexcept
{
    return static_cast<uint32_t>(randomValue) * 4294967295u;
}

// Zeroes every ring slot (spares included), both smoothed values and the ring
// position, empties the words made ahead, then draws noiseL and then noiseR from the C library's rand(),
// continuing whatever sequence the process is in. rand() is never seeded here.
void seedSignalState(SignalState& state) noexcept;

// Forgets the audio heard so far: every ring slot (spares included), both
// smoothed values and the ring position back to zero, as at seeding. The
// noise words are left as they stand: they are no audio history, and
// drawing again would move the C library's sequence.
void clearSignalHistory(SignalState& state) noexcept;

// One 32-bit xorshift step (shifts 13, 17, 5). Maps 0 to 0 and every other
// word to a non-zero word. The one scalar step of the project: the
// reference, the vector kernels' scalar runs and the jump tables built at
// compile time (dsp/noise_jump.h) all call it.
constexpr uint32_t nextNoise(uint32_t w) noexcept
{
    w ^= w << 13;
    w ^= w >> 17;
    w ^= w << 5;
    return w;
}

}  // namespace fernquill
