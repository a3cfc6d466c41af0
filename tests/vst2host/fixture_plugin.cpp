// Small plug-ins for exercising vst2host. One source, built several times;
// with no define it is a well-behaved stereo gain (out = in * 2 * Gain, so
// the default 0.5 is unity) with float and double processing, a state chunk,
// a label that overruns its nominal buffer, and a product string that
// reports what the host callback answered; it logs every dispatcher call to
// the file named by FIXTURE_LOG. One define turns it into a variant:
//   FIXTURE_NO_ENTRY       exports no entry point
//   FIXTURE_NULL_EFFECT    entry point returns null
//   FIXTURE_BAD_MAGIC      record without the VST magic
//   FIXTURE_CRASH_PROCESS  crashes in processReplacing after a few blocks
//   FIXTURE_CRASH_INFO     crashes while naming a parameter
//   FIXTURE_FLOAT_ONLY     no double-precision processing
//   FIXTURE_NONFINITE      writes NaN at frame 100 of the left output and
//                          +inf at frame 200 of the right one
//   FIXTURE_TAIL           a feedback echo (1000 frames, the level times
//                          FIXTURE_TAIL_FEEDBACK per repeat, default 0.5)
//                          that reports FIXTURE_TAIL_SIZE frames (default
//                          4800) from effGetTailSize; both from the environment
//   FIXTURE_MONO           one input, one output, two programs, no state
//                          chunk (presets are plain parameters)
//   FIXTURE_CHATTY         prints to standard output and standard error in
//                          every process call
//   FIXTURE_EXIT_PROCESS   calls exit(0) in the fourth process call, from a
//                          thread of its own if FIXTURE_EXIT_THREAD is set
//   FIXTURE_ALL_NAN        every output sample is NaN
//   FIXTURE_CHANNEL_SHIFT  takes FIXTURE_RESUME_INPUTS / FIXTURE_RESUME_OUTPUTS
//                          channels when resumed and FIXTURE_SHIFT_OUTPUTS
//                          outputs after FIXTURE_SHIFT_BLOCK process calls
//                          (all from the environment); output c is input
//                          c modulo the inputs, divided by c + 1
//   FIXTURE_RAISE          raises the signal numbered FIXTURE_SIGNAL (from
//                          the environment) in the fourth process call; with
//                          FIXTURE_SIGNAL_PARENT set, sends it to the parent
//                          process instead and waits up to 10 s
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "vst2/aeffect.h"

// A named namespace (hidden by the build's visibility setting): the kinds
// without an entry point still compile every function without warnings.
namespace fixture {

using namespace vst2;

#if defined(FIXTURE_MONO)
constexpr int kChannels = 1;
constexpr int kPrograms = 2;
#else
constexpr int kChannels = 2;
constexpr int kPrograms = 1;
#endif

constexpr int kChunkSize = 16;
constexpr char kChunkTag[8] = {'f', 'x', 't', 'r', 's', 't', 'a', 't'};

// A number from the environment, or `fallback`.
int envInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

constexpr int kEchoFrames = 1000;
constexpr double kEchoFeedback = 0.5;

double echoFeedback()
{
    const char* text = std::getenv("FIXTURE_TAIL_FEEDBACK");
    return text != nullptr ? std::atof(text) : kEchoFeedback;
}

struct Program {
    float gain = 0.5f;
    float spare = 0.25f;
    char name[32] = "Init";
};

struct Fixture {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    Program programs[kPrograms];
    int program = 0;
    char chunk[kChunkSize] = {};
    int blocks = 0;
    long long frame = 0;                      // frames processed since resume
    double echo[kChannels][kEchoFrames] = {}; // FIXTURE_TAIL's delay lines
    double feedback = echoFeedback();
    std::FILE* log = nullptr;
    float& gain() { return programs[program].gain; }
    float& spare() { return programs[program].spare; }
};

Fixture* self(AEffect* e)
{
    return static_cast<Fixture*>(e->object);
}

void logCall(Fixture* f, const char* what, long value)
{
    if (f->log != nullptr) {
        std::fprintf(f->log, "%s %ld\n", what, value);
        std::fflush(f->log);
    }
}

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Fixture* f = self(e);
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        // Chatter on standard output, as some plug-ins do; it must not end
        // up inside the host's reports.
        std::printf("fixture: opened\n");
        std::fflush(stdout);
        logCall(f, "open", 0);
        return 0;
    case effClose:
        logCall(f, "close", 0);
        if (f->log) std::fclose(f->log);
        delete f;
        return 0;
    case effSetSampleRate: logCall(f, "rate", static_cast<long>(opt)); return 0;
    case effSetBlockSize: logCall(f, "block", static_cast<long>(value)); return 0;
    case effMainsChanged:
        logCall(f, "mains", static_cast<long>(value));
        if (value != 0) {
            f->frame = 0;
            std::memset(f->echo, 0, sizeof f->echo);
#if defined(FIXTURE_CHANNEL_SHIFT)
            e->numInputs = envInt("FIXTURE_RESUME_INPUTS", e->numInputs);
            e->numOutputs = envInt("FIXTURE_RESUME_OUTPUTS", e->numOutputs);
#endif
        }
        return 0;
    case effSetProcessPrecision: logCall(f, "precision", static_cast<long>(value)); return 1;
    case effGetParamName:
#if defined(FIXTURE_CRASH_INFO)
        std::raise(SIGSEGV);
#endif
        std::strcpy(text, index == 0 ? "Gain" : "Spare");
        return 0;
    case effGetParamLabel:
        // Far past the nominal eight characters, as real plug-ins do.
        if (index == 1) {
            std::memset(text, 'x', 300);
            text[300] = '\0';
        } else {
            std::strcpy(text, "x");
        }
        return 0;
    case effGetParamDisplay:
        std::snprintf(text, 64, "%.3f", static_cast<double>(index == 0 ? f->gain() * 2.0f : f->spare()));
        return 0;
    case effGetProgramName:
#if defined(FIXTURE_MONO)
        std::snprintf(text, 25, "%s", f->programs[f->program].name);
#else
        // A Latin-1 byte, then the same letter in UTF-8.
        std::strcpy(text, "Init \xe9t\xc3\xa9");
#endif
        return 0;
    case effSetProgramName: std::snprintf(f->programs[f->program].name, 25, "%s", text); return 0;
    case effGetProgram: return f->program;
    case effSetProgram:
        if (value >= 0 && value < kPrograms) f->program = static_cast<int>(value);
        return 0;
#if defined(FIXTURE_TAIL)
    case effGetTailSize: {
        const char* size = std::getenv("FIXTURE_TAIL_SIZE");
        return size != nullptr ? std::atol(size) : 4800;
    }
#endif
    case effGetEffectName: std::strcpy(text, "Host Fixture"); return 1;
    case effGetVendorString: std::strcpy(text, "Fernquill Tests"); return 1;
    case effGetProductString: {
        // What the host told us, so tests can check the callback's answers.
        char vendor[256] = {}, product[256] = {};
        const VstIntPtr version = f->host(e, audioMasterVersion, 0, 0, nullptr, 0.0f);
        const VstIntPtr rate = f->host(e, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
        const VstIntPtr block = f->host(e, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f);
        const VstIntPtr time = f->host(e, audioMasterGetTime, 0, 0, nullptr, 0.0f);
        f->host(e, audioMasterGetVendorString, 0, 0, vendor, 0.0f);
        f->host(e, audioMasterGetProductString, 0, 0, product, 0.0f);
        std::snprintf(text, 64, "v%ld r%ld b%ld t%ld %s %s", static_cast<long>(version), static_cast<long>(rate),
                      static_cast<long>(block), static_cast<long>(time), vendor, product);
        return 1;
    }
    case effGetVendorVersion: return 4321;
    case effGetPlugCategory: return kPlugCategEffect;
    case effGetVstVersion: return kVstVersion;
    case effCanDo: return std::strcmp(text, "x2in2out") == 0 ? 1 : std::strcmp(text, "offline") == 0 ? -1 : 0;
    case effGetChunk:
        std::memcpy(f->chunk, kChunkTag, 8);
        std::memcpy(f->chunk + 8, &f->gain(), 4);
        std::memcpy(f->chunk + 12, &f->spare(), 4);
        *static_cast<void**>(ptr) = f->chunk;
        return kChunkSize;
    case effSetChunk:
        if (value != kChunkSize || std::memcmp(ptr, kChunkTag, 8) != 0) return 0;
        std::memcpy(&f->gain(), static_cast<char*>(ptr) + 8, 4);
        std::memcpy(&f->spare(), static_cast<char*>(ptr) + 12, 4);
        return 1;
    default: return 0;
    }
}

void VSTCALLBACK setParameter(AEffect* e, VstInt32 index, float v)
{
    (index == 0 ? self(e)->gain() : self(e)->spare()) = v;
}
float VSTCALLBACK getParameter(AEffect* e, VstInt32 index)
{
    return index == 0 ? self(e)->gain() : self(e)->spare();
}

template <typename T>
void processAny(AEffect* e, T** in, T** out, VstInt32 frames)
{
    Fixture* f = self(e);
#if defined(FIXTURE_CRASH_PROCESS)
    if (++f->blocks > 3) std::raise(SIGSEGV);
#else
    ++f->blocks;
#endif
#if defined(FIXTURE_CHATTY)
    std::printf("fixture: processing %d frames\n", static_cast<int>(frames));
    std::fflush(stdout);
    std::fprintf(stderr, "fixture: still processing\n");
#endif
#if defined(FIXTURE_EXIT_PROCESS)
    if (f->blocks == 4) {
        if (std::getenv("FIXTURE_EXIT_THREAD") != nullptr) std::thread([] { std::exit(0); }).join();
        std::exit(0);
    }
#endif
#if defined(FIXTURE_RAISE)
    if (f->blocks == 4 && std::getenv("FIXTURE_SIGNAL_PARENT") != nullptr) {
        kill(getppid(), envInt("FIXTURE_SIGNAL", SIGTERM));
        for (int i = 0; i < 1000; ++i)
            usleep(10000);
    } else if (f->blocks == 4) {
        std::raise(envInt("FIXTURE_SIGNAL", SIGTERM));
    }
#endif
#if defined(FIXTURE_CHANNEL_SHIFT)
    // Only the outputs it has now; the host must have handed that many.
    for (int c = 0; c < e->numOutputs; ++c)
        for (VstInt32 i = 0; i < frames; ++i)
            out[c][i] = in[c % e->numInputs][i] / static_cast<T>(c + 1);
    if (f->blocks == envInt("FIXTURE_SHIFT_BLOCK", -1)) e->numOutputs = envInt("FIXTURE_SHIFT_OUTPUTS", e->numOutputs);
    return;
#endif
    const T g = static_cast<T>(f->gain()) * T(2);
    for (int c = 0; c < kChannels; ++c)
        for (VstInt32 i = 0; i < frames; ++i) {
            T y = in[c][i] * g;
#if defined(FIXTURE_TAIL)
            double& slot = f->echo[c][(f->frame + i) % kEchoFrames];
            y += static_cast<T>(slot);
            slot = static_cast<double>(y) * f->feedback;
#endif
#if defined(FIXTURE_NONFINITE)
            const long long at = f->frame + i;
            if (c == 0 && at == 100) y = static_cast<T>(NAN);
            if (c == 1 && at == 200) y = static_cast<T>(INFINITY);
#endif
#if defined(FIXTURE_ALL_NAN)
            y = static_cast<T>(NAN);
#endif
            out[c][i] = y;
        }
    f->frame += frames;
}
void VSTCALLBACK processFloat(AEffect* e, float** in, float** out, VstInt32 n)
{
    processAny(e, in, out, n);
}
void VSTCALLBACK processDouble(AEffect* e, double** in, double** out, VstInt32 n)
{
    processAny(e, in, out, n);
}

} // namespace fixture

#if !defined(FIXTURE_NO_ENTRY)
using namespace fixture;
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
#if defined(FIXTURE_NULL_EFFECT)
    (void)host;
    return nullptr;
#else
    // Asked before the record exists, with a null effect, as plug-ins do.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) != kVstVersion) return nullptr;
    host(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
    host(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>("sendVstEvents"), 0.0f);
#if defined(FIXTURE_BAD_MAGIC)
    // The host must not touch a record without the magic, so it can never
    // close this one: static storage keeps leak checkers quiet.
    static Fixture unopened;
    auto* f = &unopened;
    const bool badMagic = true;
#else
    auto* f = new Fixture();
    const bool badMagic = false;
#endif
#if defined(FIXTURE_FLOAT_ONLY)
    const bool floatOnly = true;
#else
    const bool floatOnly = false;
#endif
#if defined(FIXTURE_MONO)
    const VstInt32 chunkFlag = 0;
    std::strcpy(f->programs[1].name, "Second");
    f->programs[1].gain = 0.125f;
#else
    const VstInt32 chunkFlag = effFlagsProgramChunks;
#endif
    f->host = host;
    if (const char* path = std::getenv("FIXTURE_LOG")) f->log = std::fopen(path, "a");
    AEffect& e = f->effect;
    e.magic = badMagic ? fourCC('N', 'o', 'p', 'e') : kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = kPrograms;
    e.numParams = 2;
    e.numInputs = kChannels;
    e.numOutputs = kChannels;
    e.flags = effFlagsCanReplacing | chunkFlag | (floatOnly ? 0 : effFlagsCanDoubleReplacing);
    e.object = f;
    e.uniqueID = fourCC('h', 'F', 'x', 't');
    e.version = 7;
    e.processReplacing = processFloat;
    e.processDoubleReplacing = floatOnly ? nullptr : processDouble;
    return &e;
#endif
}
#endif
