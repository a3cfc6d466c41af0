// Plug-ins with planted faults, for proving that `vst2host validate` catches
// them. One source, built once per fixture with the faults it plants defined
// (none gives a clean stereo saturator: out = x / (1 + |x|) * level,
// x = drive * in):
//   FAULT_ALLOC      allocates and frees a scratch buffer in every process call
//   FAULT_NAN        its filter coefficient blows up above 100 kHz: NaN output
//   FAULT_FORGETFUL  effSetChunk accepts the data and ignores it
//   FAULT_DRIFTING   effGetChunk stamps a call counter into the chunk
//   FAULT_LEAK       effClose forgets to free the instance
//   FAULT_DENORMAL   a one-pole smoother with no denormal guard
//   FAULT_CRASH      dereferences null on effGetTailSize
//   FAULT_SHARED     keeps its drive in a global, shared by every instance
//   FAULT_LOCK       takes a mutex in every process call
//   FAULT_CHATTY     prints on standard output and standard error, as many
//                    plug-ins do (not a fault, but it floods a report)
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vst2/aeffect.h"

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

#ifdef FAULT_SHARED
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
#ifdef FAULT_SHARED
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
#ifndef FAULT_LEAK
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
#ifdef FAULT_CRASH
        return *static_cast<volatile int*>(ptr); // the host passes null here
#else
        return 0;
#endif
    case effGetChunk: {
        f->params[0] = drive(f);
        std::memcpy(f->chunk, f->params, 8);
        unsigned stamp = 0;
#ifdef FAULT_DRIFTING
        stamp = ++gChunkCalls; // a "saved at" stamp that differs on every save
#endif
        std::memcpy(f->chunk + 8, &stamp, 4);
        *static_cast<void**>(ptr) = f->chunk;
        return sizeof f->chunk;
    }
    case effSetChunk:
        if (ptr == nullptr || value < 8) return 0;
#ifndef FAULT_FORGETFUL
        std::memcpy(f->params, ptr, 8);
        for (float& p : f->params)
            p = std::fmin(std::fmax(p, 0.0f), 1.0f);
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
#ifdef FAULT_ALLOC
    delete[] f->scratch;
    f->scratch = new float[static_cast<std::size_t>(frames) + 1];
#endif
#ifdef FAULT_LOCK
    pthread_mutex_lock(&gLock);
#endif
    const double d = 1.0 + 9.0 * static_cast<double>(drive(f));
    const double level = static_cast<double>(f->params[1]);
    // A smoothing coefficient that assumes audio rates; above 100 kHz the
    // planted fault divides by what is left of it.
    double coefficient = 0.5;
#ifdef FAULT_NAN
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
#ifdef FAULT_DENORMAL
            // A cascade of smoothers scaled so that quiet input settles in
            // the subnormal range, with no guard against it.
            double x = static_cast<double>(in[c][i]) * 1e-290;
            for (double& s : f->smooth[c])
                x = s = s * 0.9 + x * 0.1;
            y += x * 1e-8;
#endif
            out[c][i] = static_cast<T>(y * (coefficient * 2.0));
        }
    }
#ifdef FAULT_LOCK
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
#ifdef FAULT_CHATTY
    std::printf("Faulty chatter: a banner on standard output\n");
    std::fprintf(stderr, "Faulty chatter: a greeting on standard error\n");
#endif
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
