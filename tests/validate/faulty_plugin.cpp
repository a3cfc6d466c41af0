// Plug-ins with one planted fault each, for proving that `vst2host validate`
// catches it. One source built once per fault, FAULT naming it:
//   0 none         a clean stereo saturator (out = x / (1 + |x|) * level, x = drive * in)
//   1 alloc        allocates and frees a scratch buffer in every process call
//   2 nan          its filter coefficient blows up above 100 kHz: NaN output
//   3 forgetful    effSetChunk accepts the data and ignores it
//   4 drifting     effGetChunk stamps a call counter into the chunk
//   5 leak         effClose forgets to free the instance
//   6 denormal     a one-pole smoother with no denormal guard
//   7 crash        dereferences null on effGetTailSize
//   8 shared       keeps its drive in a global, shared by every instance
//   9 lock         takes a mutex in every process call
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vst2/aeffect.h"

#ifndef FAULT
#define FAULT 0
#endif

namespace faulty {

using namespace vst2;

struct Instance {
    AEffect effect{};
    float params[2] = {0.5f, 0.5f}; // drive, level
    float rate = 44100.0f;
    double smooth[2][32] = {};
    float* scratch = nullptr;
    char chunk[12] = {};
};

#if FAULT == 8
float gSharedDrive = 0.5f;
#endif
unsigned gChunkCalls = 0;
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

Instance* self(AEffect* e)
{
    return static_cast<Instance*>(e->object);
}

float& drive(Instance* f)
{
#if FAULT == 8
    (void)f;
    return gSharedDrive;
#else
    return f->params[0];
#endif
}

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Instance* f = self(e);
    char* text = static_cast<char*>(ptr);
    const bool validIndex = index >= 0 && index < 2;
    switch (opcode) {
    case effClose:
#if FAULT != 5
        delete[] f->scratch;
        delete f;
#endif
        return 0;
    case effSetSampleRate: f->rate = opt; return 0;
    case effGetParamName:
        if (validIndex) std::strcpy(text, index == 0 ? "Drive" : "Level");
        return 0;
    case effGetParamDisplay:
        if (validIndex) std::snprintf(text, 8, "%.3f", static_cast<double>(f->params[index]));
        return 0;
    case effGetEffectName: std::strcpy(text, "Faulty"); return 1;
    case effGetVendorString: std::strcpy(text, "Fernquill Tests"); return 1;
    case effGetPlugCategory: return kPlugCategEffect;
    case effGetVstVersion: return kVstVersion;
    case effSetProcessPrecision: return 1;
    case effGetTailSize:
#if FAULT == 7
        return *static_cast<volatile int*>(ptr); // the host passes null here
#else
        return 0;
#endif
    case effGetChunk: {
        f->params[0] = drive(f);
        std::memcpy(f->chunk, f->params, 8);
        unsigned stamp = 0;
#if FAULT == 4
        stamp = ++gChunkCalls; // a "saved at" stamp that differs on every save
#endif
        std::memcpy(f->chunk + 8, &stamp, 4);
        *static_cast<void**>(ptr) = f->chunk;
        return sizeof f->chunk;
    }
    case effSetChunk:
        if (ptr == nullptr || value < 8) return 0;
#if FAULT != 3
        std::memcpy(f->params, ptr, 8);
        for (float& p : f->params) p = std::fmin(std::fmax(p, 0.0f), 1.0f);
        drive(f) = f->params[0];
#endif
        return 1;
    default: return 0;
    }
}

void VSTCALLBACK setParameter(AEffect* e, VstInt32 index, float v)
{
    if (index < 0 || index >= 2) return;
    if (!(v >= 0.0f && v <= 1.0f)) return;
    self(e)->params[index] = v;
    if (index == 0) drive(self(e)) = v;
}

float VSTCALLBACK getParameter(AEffect* e, VstInt32 index)
{
    if (index < 0 || index >= 2) return 0.0f;
    return index == 0 ? drive(self(e)) : self(e)->params[1];
}

template <typename T>
void processAny(AEffect* e, T** in, T** out, VstInt32 frames)
{
    Instance* f = self(e);
#if FAULT == 1
    delete[] f->scratch;
    f->scratch = new float[static_cast<std::size_t>(frames) + 1];
#endif
#if FAULT == 9
    pthread_mutex_lock(&gLock);
#endif
    const double d = 1.0 + 9.0 * static_cast<double>(drive(f));
    const double level = static_cast<double>(f->params[1]);
    // A smoothing coefficient that assumes audio rates; above 100 kHz the
    // planted fault divides by what is left of it.
    double coefficient = 0.5;
#if FAULT == 2
    if (f->rate > 100000.0f) coefficient = 0.0 / (f->rate > 0.0f ? 0.0 : 1.0);
#endif
    for (int c = 0; c < 2; ++c) {
        for (VstInt32 i = 0; i < frames; ++i) {
            // A shaper whose cost does not depend on the input (unlike tanh).
            // Adding and taking away a small constant rounds quiet input to
            // zero, so no subnormal reaches the multiply or the division.
            volatile double guard = 1e-18;
            const double x0 = d * ((static_cast<double>(in[c][i]) + guard) - guard);
            double y = x0 / (1.0 + std::fabs(x0)) * level;
#if FAULT == 6
            // A cascade of smoothers scaled so that quiet input settles in
            // the subnormal range, with no guard against it.
            double x = static_cast<double>(in[c][i]) * 1e-290;
            for (double& s : f->smooth[c]) x = s = s * 0.9 + x * 0.1;
            y += x * 1e-8;
#endif
            out[c][i] = static_cast<T>(y * (coefficient * 2.0));
        }
    }
#if FAULT == 9
    pthread_mutex_unlock(&gLock);
#endif
}

void VSTCALLBACK processFloat(AEffect* e, float** in, float** out, VstInt32 n)
{
    processAny(e, in, out, n);
}
void VSTCALLBACK processDouble(AEffect* e, double** in, double** out, VstInt32 n)
{
    processAny(e, in, out, n);
}

} // namespace faulty

using namespace faulty;
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    auto* f = new Instance();
    AEffect& e = f->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 1;
    e.numParams = 2;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing;
    e.object = f;
    e.uniqueID = fourCC('f', 'L', 't', 'y');
    e.version = 1;
    e.processReplacing = processFloat;
    e.processDoubleReplacing = processDouble;
    return &e;
}
