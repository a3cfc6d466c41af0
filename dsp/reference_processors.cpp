// The reference block processors, written straight from the algorithm: one
// frame at a time, every step in its defining order. The per-frame chain is
// shared; the two forms differ only in how samples are read and stored.
// Keep this file obvious rather than fast: it is what the fast paths answer to.
#include "dsp/reference_processors.h"

#include "dsp/averaging_ladder.h"
#include "dsp/output_stage.h"
#include "dsp/saturator.h"

namespace fernquill::reference {

namespace {

// Guard, gain, pre-ladder, weights, shaper, post-ladder, blend and mix for
// one stereo frame. Leaves the noise words as they were: each form advances
// them in its own store step.
inline StereoSample mixFrame(SignalState& st, const BlockSettings& bs, double inL, double inR) noexcept
{
    const double drySampleL = guardInput(inL, st.noiseL);
    const double drySampleR = guardInput(inR, st.noiseR);
    const double gainedL = drySampleL * bs.inputGain;
    const double gainedR = drySampleR * bs.inputGain;

    const StereoSample smooth = ladderPass(st.pre, bs.ladderDepth, st.ladderPos, gainedL, gainedR);

    const double slewL = slewWeight(gainedL, st.lastSmoothL, bs.rateScale);
    st.lastSmoothL = smooth.l;
    const double slewR = slewWeight(gainedR, st.lastSmoothR, bs.rateScale);
    st.lastSmoothR = smooth.r;

    const double satL = saturate(slewBlend(gainedL, smooth.l, slewL));
    const double satR = saturate(slewBlend(gainedR, smooth.r, slewR));

    const StereoSample post = ladderPass(st.post, bs.ladderDepth, st.ladderPos, satL, satR);

    const double blendL = slewBlend(satL, post.l, slewL);
    const double blendR = slewBlend(satR, post.r, slewR);

    st.ladderPos = st.ladderPos + 1;

    return {mixOutput(blendL, drySampleL, bs.outputGain, bs.wet, bs.dry),
            mixOutput(blendR, drySampleR, bs.outputGain, bs.wet, bs.dry)};
}

}  // namespace

void processFloatBlock(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                       float* const* outputs, int32_t sampleFrames) noexcept
{
    if (sampleFrames <= 0) {
        return;
    }
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const double xL = static_cast<double>(inL[i]);
        const double xR = static_cast<double>(inR[i]);
        const StereoSample mix = mixFrame(state, settings, xL, xR);
        outL[i] = ditherToFloat(mix.l, state.noiseL);
        outR[i] = ditherToFloat(mix.r, state.noiseR);
    }
}

void processDoubleBlock(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                        double* const* outputs, int32_t sampleFrames) noexcept
{
    if (sampleFrames <= 0) {
        return;
    }
    const double* inL = inputs[0];
    const double* inR = inputs[1];
    double* outL = outputs[0];
    double* outR = outputs[1];
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const double xL = inL[i];
        const double xR = inR[i];
        const StereoSample mix = mixFrame(state, settings, xL, xR);
        state.noiseL = nextNoise(state.noiseL);
        state.noiseR = nextNoise(state.noiseR);
        outL[i] = mix.l;
        outR[i] = mix.r;
    }
}

}  // namespace fernquill::reference
