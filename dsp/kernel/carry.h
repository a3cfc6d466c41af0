// What a block carries from one group of frames to the next, in the form the
// vector loops read it: the noise words and the last inputs of the 2-slot rungs
// and the last smoothed values, in the last lanes of vectors.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstdint>

#include "dsp/effect_state.h"
#include "dsp/kernel/common.h"

namespace fernquill::kernel {
namespace {

// Everything a block carries from one group of frames to the next.
template <class V>
struct Carry {
    uint32_t noiseL, noiseR;     // the next frame's noise words
    V preTailL, preTailR;        // last input of the 2-slot pre rung, in the last lane
    V smoothTailL, smoothTailR;  // last smoothed value, in the last lane
    V postTailL, postTailR;      // last input of the 2-slot post rung, in the last lane

    explicit Carry(const SignalState& st) noexcept
        : noiseL(st.noiseL),
          noiseR(st.noiseR),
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
        st.noiseL = noiseL;
        st.noiseR = noiseR;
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

}  // namespace
}  // namespace fernquill::kernel
