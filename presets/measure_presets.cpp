// Prints what each factory preset does to a 1 kHz sine at 48 kHz: the level
// change of the whole mix at -18 dBFS (a mix's usual level) and at -6 dBFS,
// the total harmonic distortion at both, and the Output that would keep the
// -18 dBFS sine's loudness. The presets' values were chosen with it; run it
// after changing one:
//
//   build/presets/measure_presets
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "presets/factory.h"

namespace {

using namespace fernquill;

constexpr double kRate = 48000.0;
constexpr double kTone = 1000.0;  // 48 samples a cycle: whole cycles in any whole-millisecond span
constexpr int32_t kSettle = 24000;
constexpr int32_t kMeasure = 48000;
constexpr int kHarmonics = 15;
constexpr double kPi = 3.14159265358979323846;

struct Measured {
    double gainDb;  // RMS out over RMS in
    double thdPercent;
};

// Amplitude of one harmonic over whole cycles (a single-bin DFT).
double amplitude(const std::vector<double>& x, int harmonic)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * kPi * kTone * harmonic * static_cast<double>(i) / kRate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

Measured measure(const float (&values)[kParamCount], double levelDb)
{
    SignalState state{};
    seedSignalState(state);
    const BlockSettings s = settingsForBlock(static_cast<float>(kRate), values);
    const double peak = std::pow(10.0, levelDb / 20.0);
    std::vector<double> in(kSettle + kMeasure), outL(in.size()), outR(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = peak * std::sin(2.0 * kPi * kTone * static_cast<double>(i) / kRate);
    }
    const double* ins[2] = {in.data(), in.data()};
    double* outs[2] = {outL.data(), outR.data()};
    processDoubleBlock(state, s, ins, outs, static_cast<int32_t>(in.size()));
    const std::vector<double> tail(outL.begin() + kSettle, outL.end());
    double sumIn = 0.0, sumOut = 0.0;
    for (int32_t i = 0; i < kMeasure; ++i) {
        sumIn += in[kSettle + i] * in[kSettle + i];
        sumOut += tail[i] * tail[i];
    }
    double harmonics = 0.0;
    for (int h = 2; h <= kHarmonics; ++h) {
        const double a = amplitude(tail, h);
        harmonics += a * a;
    }
    return {10.0 * std::log10(sumOut / sumIn), 100.0 * std::sqrt(harmonics) / amplitude(tail, 1)};
}

}  // namespace

int main()
{
    std::printf("%-16s %6s %6s %7s | %9s %8s | %9s %8s | %s\n", "preset", "Input", "Output", "Dry/Wet",
                "-18 dBFS", "THD", "-6 dBFS", "THD", "Output for unity at -18 dBFS");
    for (const FactoryPreset& p : kFactoryPresets) {
        const Measured low = measure(p.values, -18.0);
        const Measured high = measure(p.values, -6.0);
        // The wet path's level scales with Output; a dry share does not, so
        // the level-matching Output is found by bisection.
        float lo = 0.0f, hi = 1.0f;
        for (int i = 0; i < 40; ++i) {
            float v[kParamCount] = {p.values[0], 0.5f * (lo + hi), p.values[2]};
            (measure(v, -18.0).gainDb < 0.0 ? lo : hi) = v[1];
        }
        std::printf("%-16s %6.4f %6.3f %7.3f | %+7.2f dB %7.3f%% | %+7.2f dB %7.3f%% | %s\n", p.name, p.values[0],
                    p.values[1], p.values[2], low.gainDb, low.thdPercent, high.gainDb, high.thdPercent,
                    hi >= 1.0f ? "beyond the ceiling (1.0 is the loudest)" : std::to_string(hi).c_str());
    }
    return 0;
}
