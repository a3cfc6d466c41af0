// What the tests of every plug-in face share: a library opened as a host
// opens it, the VST 2.4 library's entry with the least a host answers and
// one switched-on instance of it, for comparing a face with the VST 2.4
// plug-in loaded beside it, and the test signal they are compared on.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vst2/aeffect.h"

namespace facetest {

// One open library, closed at the end of the scope.
class Library {
public:
    explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle() const { return handle_; }
    void* symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

private:
    void* handle_;
};

inline vst2::VstIntPtr VSTCALLBACK vstHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr,
                                           void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// A new instance from the VST 2.4 library's entry, or null.
inline vst2::AEffect* openVst(const Library& lib)
{
    using VstEntry = vst2::AEffect* (*)(vst2::audioMasterCallback);
    auto entry = reinterpret_cast<VstEntry>(lib.symbol("VSTPluginMain"));
    return entry != nullptr ? entry(vstHost) : nullptr;
}

// One VST 2.4 instance, opened, at a rate and switched on; closed at the end.
struct VstInstance {
    vst2::AEffect* e = nullptr;

    VstInstance(const Library& lib, float rate)
    {
        e = facetest::openVst(lib);
        if (e == nullptr) return;
        e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, rate);
        e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    ~VstInstance()
    {
        if (e != nullptr) e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
    VstInstance(const VstInstance&) = delete;
    VstInstance& operator=(const VstInstance&) = delete;

    template <class Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int32_t frames)
    {
        Sample* in[2] = {const_cast<Sample*>(inL), const_cast<Sample*>(inR)};
        Sample* out[2] = {outL, outR};
        if constexpr (sizeof(Sample) == sizeof(double)) {
            e->processDoubleReplacing(e, in, out, frames);
        } else {
            e->processReplacing(e, in, out, frames);
        }
    }
    std::string display(int32_t index)
    {
        char text[64] = {};
        e->dispatcher(e, vst2::effGetParamDisplay, index, 0, text, 0.0f);
        return text;
    }
    std::vector<unsigned char> chunk()
    {
        void* data = nullptr;
        const auto n = e->dispatcher(e, vst2::effGetChunk, 0, 0, &data, 0.0f);
        const auto* b = static_cast<const unsigned char*>(data);
        return std::vector<unsigned char>(b, b + n);
    }
};

// A test signal with the cases that matter to the effect: loud stretches
// into the shaper's ceiling, quiet music, digital silence (where the input
// guard draws on the noise words) and values below the guard's threshold.
// Doubles that floats cannot hold, so the 64-bit path sees all its bits.
inline std::vector<double> testSignal(int frames, uint32_t seed)
{
    std::vector<double> v(static_cast<std::size_t>(frames));
    uint32_t x = seed * 2654435761u + 1u;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const double noise = static_cast<double>(x) / 4294967296.0 - 0.5;
        double s = 0.6 * std::sin(0.011 * i * (1.0 + seed % 5)) + 0.3 * noise;
        const int segment = (i / 1300) % 4;
        if (segment == 1) s *= 4.0;      // into the ceiling
        if (segment == 2) s = 0.0;       // silence: the guard's noise
        if (segment == 3) s *= 1.0e-25;  // below the guard's threshold
        v[static_cast<std::size_t>(i)] = s;
    }
    return v;
}

inline std::vector<float> narrowed(const std::vector<double>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

}  // namespace facetest
