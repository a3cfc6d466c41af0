// Jumping a noise word many xorshift steps at once.
//
// Each of the three steps of nextNoise (a shift, then an exclusive or) is
// linear over the bits of the word, so n steps are one fixed linear map: the
// word after n steps is the exclusive or of the images of its set bits. Held
// as four tables, one per byte of the word, a jump costs four lookups
// whatever n is. The vector paths use it to start chains of steps part way
// through a run of words, one chain per vector lane, so that the lanes step
// together instead of one word waiting on the one before.
//
// Data and plain integer code only, with no instruction-set-specific types:
// safe to share between the translation units built for different targets.
#pragma once

#include <cstdint>

#include "dsp/effect_state.h"

namespace fernquill {

struct NoiseJump {
    uint32_t byteImage[4][256];
};

constexpr NoiseJump makeNoiseJump(int32_t steps) noexcept
{
    uint32_t bitImage[32] = {};
    for (int32_t b = 0; b < 32; ++b) {
        uint32_t w = uint32_t{1} << b;
        for (int32_t s = 0; s < steps; ++s) {
            w = nextNoise(w);
        }
        bitImage[b] = w;
    }
    NoiseJump jump{};
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t v = 0; v < 256; ++v) {
            uint32_t image = 0;
            for (int32_t i = 0; i < 8; ++i) {
                if ((v >> i) & 1) {
                    image ^= bitImage[8 * k + i];
                }
            }
            jump.byteImage[k][v] = image;
        }
    }
    return jump;
}

// The word `steps` xorshift steps after w, for the steps the table was made for.
inline uint32_t jumpNoise(const NoiseJump& jump, uint32_t w) noexcept
{
    return jump.byteImage[0][w & 0xffu] ^ jump.byteImage[1][(w >> 8) & 0xffu] ^ jump.byteImage[2][(w >> 16) & 0xffu] ^
           jump.byteImage[3][w >> 24];
}

}  // namespace fernquill
