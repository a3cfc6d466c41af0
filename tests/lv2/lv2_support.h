// Loading the built LV2 library and its VST 2.4 sibling in this process, as a
// host would, for the in-process tests of the LV2 face.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin/lv2/ports.h"
#include "tests/face_support.h"
#include "vst2/aeffect.h"

namespace lv2test {

using namespace fernquill;
using namespace fernquill::lv2face;

using facetest::Library;
using facetest::openVst;

using DescriptorFunction = const LV2_Descriptor* (*)(uint32_t);

inline const LV2_Descriptor* descriptorOf(const Library& lib, uint32_t index = 0)
{
    auto fn = reinterpret_cast<DescriptorFunction>(lib.symbol("lv2_descriptor"));
    return fn != nullptr ? fn(index) : nullptr;
}

// One LV2 instance with its seven ports connected to buffers it owns.
struct Lv2Instance {
    const LV2_Descriptor* d;
    LV2_Handle h;
    float controls[kParamCount] = {kParams[kInput].defaultValue, kParams[kOutput].defaultValue,
                                   kParams[kDryWet].defaultValue};

    Lv2Instance(const LV2_Descriptor* descriptor, double rate)
        : d(descriptor),
          h(descriptor->instantiate(descriptor, rate, "/nonexistent/", nullptr))
    {
        for (int32_t i = 0; i < kParamCount; ++i)
            d->connect_port(h, controlPort(static_cast<ParamIndex>(i)), &controls[i]);
    }
    ~Lv2Instance()
    {
        if (h != nullptr) d->cleanup(h);
    }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    void connectAudio(const float* inL, const float* inR, float* outL, float* outR)
    {
        d->connect_port(h, kInL, const_cast<float*>(inL));
        d->connect_port(h, kInR, const_cast<float*>(inR));
        d->connect_port(h, kOutL, outL);
        d->connect_port(h, kOutR, outR);
    }
};


// A test signal with the cases that matter to the effect: loud stretches
// into the shaper's ceiling, quiet music, digital silence (where the input
// guard draws on the noise words) and values below the guard's threshold.
inline std::vector<float> testChannel(int frames, uint32_t seed)
{
    std::vector<float> v(static_cast<std::size_t>(frames));
    uint32_t x = seed;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const double noise = static_cast<double>(x) / 4294967296.0 - 0.5;
        double s = 0.6 * std::sin(0.013 * i * (1.0 + seed % 7)) + 0.3 * noise;
        const int segment = (i / 1500) % 4;
        if (segment == 1) s *= 4.0;      // into the ceiling
        if (segment == 2) s = 0.0;       // silence: the guard's noise
        if (segment == 3) s *= 1.0e-25;  // below the guard's threshold
        v[static_cast<std::size_t>(i)] = static_cast<float>(s);
    }
    return v;
}

}  // namespace lv2test
