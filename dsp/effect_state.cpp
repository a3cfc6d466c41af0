// Seeding the signal memory at construction, and clearing its history.
#include "dsp/effect_state.h"

#include <cstdlib>
#include <cstring>

namespace fernquill {

namespace {

uint32_t drawSeed() noexcept
{
    // Starts below the floor so the loop draws at least once. A rand() of 5 gives 4294967291 and
    // is accepted; only 0 draws again, and a zero word would stay zero through nextNoise.
    uint32_t word = 1;
    while (word < kSeedFloor) {
        word = seedStep(std::rand());
    }
    return word;
}

}  // namespace

void clearSignalHistory(SignalState& state) noexcept
{
    std::memset(&state.pre, 0, sizeof state.pre);
    std::memset(&state.post, 0, sizeof state.post);
    state.lastSmoothL = 0.0;
    state.lastSmoothR = 0.0;
    state.ladderPos = 0;
}

void seedSignalState(SignalState& state) noexcept
{
    clearSignalHistory(state);
    // Clearing the history leaves this count alone, so a new record needs it set here.
    state.aheadWords.count = 0;
    state.noiseL = drawSeed();
    state.noiseR = drawSeed();
}

}  // namespace fernquill
