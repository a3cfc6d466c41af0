// What Fernquill says about itself in the formats that carry a description:
// one sentence for the plug-in and one for each control, telling a musician
// what the normalized value does to the sound. The faces and the LV2 bundle's
// Turtle take them from here, so every host reads the same words.
#pragma once

#include "plugin/product.h"

namespace fernquill {

inline constexpr char kDescription[] =
    "Stereo saturator: drives the signal into a smooth odd-harmonic shaper with a hard ceiling, "
    "softened by smoothing that follows how fast the signal moves; output level and dry/wet mix. "
    "No latency, and the same bits in every host.";

// Indexed by ParamIndex.
inline constexpr const char* kParamDescriptions[kParamCount] = {
    "Drive into the shaper: the gain is 10 times the value, so 0.1 = unity gain (0 dB), "
    "0.2 = +6 dB, 0.5 = +14 dB and 1.0 = +20 dB of drive; 0 silences the shaper.",
    "Level after the shaper: the gain is 0.9239 times the value, so 1.0 = -0.69 dB, the loudest it "
    "goes (it never reaches unity), and 0.5 = -6.7 dB. Match levels by ear or with the host's meters.",
    "Share of the processed signal: 1.0 = all processed, 0.5 = half processed and half untouched "
    "(parallel saturation), 0 = the untouched input.",
};

}  // namespace fernquill
