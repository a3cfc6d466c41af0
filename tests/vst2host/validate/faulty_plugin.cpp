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
// and faults aimed at the host itself rather than at a check:
//   FAULT_CLOSEFDS   effOpen closes every descriptor above 2, then waits forever
//   FAULT_SPAWN      effOpen forks two helper processes that sleep for ten
//                    minutes, one of them in a session of its own (their pids
//                    go to the file FAULTY_HELPER_PID_FILE names); each block
//                    takes a millisecond, so an audio check runs on
//   FAULT_FORGE      effOpen writes a passing result line into the report pipe
//                    (descriptor 3) and exits, as if the check had passed
//   FAULT_LEVEL      effOpen writes a result line of an unknown level into the
//                    validator's report pipe (fd 3) and exits
//   FAULT_NOPROCESS  has no process function at all
//   FAULT_BADUTF8    its names hold bytes that are not UTF-8: overlong forms,
//                    a surrogate, code points past U+10FFFF, cut sequences
//   FAULT_LONGTEXT   writes 1500 bytes for its effect name and a parameter
//                    label with no terminating zero
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

#ifdef FAULT_BADUTF8
// Bytes no UTF-8 decoder may accept, beside valid multi-byte characters that
// must come through unchanged.
const char* const kBadNames[] = {
    "over\xc0\xaflong",                        // "/" as two bytes
    "over\xe0\x80\xaflong3",                   // "/" as three bytes
    "sur\xed\xa0\x80rogate",                   // U+D800
    "big\xf4\x90\x80\x80",                     // U+110000
    "lead\xf5\xff\xf7\xbf\xbf\xbf",            // leads that never start a character
    "cut\xe2\x82",                             // the start of a euro sign, then the end
    "stray\x80\xbf",                           // continuation bytes with no lead
    "ok \xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", // e acute, euro, G clef
};
#endif

#ifdef FAULT_SPAWN
// Helper processes of the kind some plug-ins start (a licence daemon, a
// crash reporter): they outlive the call that started them, one in the
// caller's process group and one in a session of its own. Their pids go to
// the file FAULTY_HELPER_PID_FILE names, one a line.
// effOpen returns only once the helper has written its pid: otherwise a
// check that ends quickly (or a loaded machine) could take the helper with
// it before it wrote, and the file would name fewer helpers than ran.
void spawnHelper(bool ownSession)
{
    int written[2];
    if (pipe(written) != 0) return;
    const pid_t pid = fork();
    if (pid != 0) {
        close(written[1]);
        char done = 0;
        if (pid > 0) {
            while (read(written[0], &done, 1) < 0 && errno == EINTR) {
            }
        }
        close(written[0]);
        return;
    }
    close(written[0]);
    if (ownSession) setsid();
    if (const char* file = std::getenv("FAULTY_HELPER_PID_FILE")) {
        // The pid as the machine knows it: /proc/self names it whatever pid
        // namespace the helper runs in.
        char self[32] = {};
        const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
        const long pid = n > 0 ? std::atol(self) : static_cast<long>(getpid());
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%ld\n", pid);
            std::fclose(f);
        }
    }
    const char done = 1;
    (void)!write(written[1], &done, 1);
    close(written[1]);
    sleep(600);
    _exit(0);
}
#endif

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Instance* f = self(e);
    char* text = static_cast<char*>(ptr);
    const bool validIndex = index >= 0 && index < 2;
    switch (opcode) {
    case effOpen:
#ifdef FAULT_CLOSEFDS
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        for (;;)
            pause();
#endif
#ifdef FAULT_SPAWN
        {
            static bool spawned = false;
            if (!spawned) {
                spawned = true;
                spawnHelper(false);
                spawnHelper(true);
            }
        }
#endif
#ifdef FAULT_FORGE
        {
            static const char line[] = "R0every check passed\n";
            if (write(3, line, sizeof line - 1) < 0) return 0;
            _exit(0);
        }
#endif
#ifdef FAULT_LEVEL
        {
            static const char line[] = "R9a level no validator knows\n";
            if (write(3, line, sizeof line - 1) < 0) return 0;
            _exit(0);
        }
#endif
        return 0;
    case effClose:
#ifndef FAULT_LEAK
        delete[] f->scratch;
        delete f;
#endif
        return 0;
    case effSetSampleRate: f->rate = opt; return 0;
#ifdef FAULT_BADUTF8
    case effGetParamName:
        if (validIndex) std::strcpy(text, kBadNames[index]);
        return 0;
    case effGetParamLabel:
        if (validIndex) std::strcpy(text, kBadNames[2 + index]);
        return 0;
    case effGetParamDisplay:
        if (validIndex) std::strcpy(text, kBadNames[4 + index]);
        return 0;
    case effGetEffectName: std::strcpy(text, kBadNames[6]); return 1;
    case effGetVendorString: std::strcpy(text, kBadNames[7]); return 1;
#else
    case effGetParamName:
        if (validIndex) std::strcpy(text, index == 0 ? "Drive" : "Level");
        return 0;
    case effGetParamLabel:
#ifdef FAULT_LONGTEXT
        // Forty characters and no terminating zero: readable only by luck.
        if (validIndex) std::memset(text, 'u', 40);
#endif
        return 0;
    case effGetParamDisplay:
        if (validIndex) std::snprintf(text, 8, "%.3f", static_cast<double>(f->params[index]));
        return 0;
#ifdef FAULT_LONGTEXT
    case effGetEffectName:
        std::memset(text, 'n', 1500);
        text[1500] = '\0';
        return 1;
#else
    case effGetEffectName: std::strcpy(text, "Faulty"); return 1;
#endif
    case effGetVendorString: std::strcpy(text, "Fernquill Tests"); return 1;
#endif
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
#ifdef FAULT_SPAWN
    // A slow block, so that an audio check of this plug-in runs on for
    // minutes: the test that kills validate outright finds it mid-check.
    usleep(1000);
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
#ifdef FAULT_NOPROCESS
    e.flags &= ~(effFlagsCanReplacing | effFlagsCanDoubleReplacing);
#else
    e.processReplacing = processFloat;
    e.processDoubleReplacing = processDouble;
#endif
    return &e;
}
