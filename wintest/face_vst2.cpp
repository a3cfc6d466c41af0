// The VST 2.4 driver: the face reached through the AEffect record alone, as
// any host would: the entry point (and its older name `main`), the
// dispatcher, setParameter/getParameter, both processors and the chunk.
#include <cstring>
#include <limits>

#include "vst2/aeffect.h"
#include "wintest/face.h"
#include "wintest/signals.h"

namespace wintest {

namespace {

using vst2::AEffect;
using vst2::VstInt32;
using vst2::VstIntPtr;

Report* gReport = nullptr;  // for the host callback, which has no context of ours
// Written by start before it dispatches anything, read by hostCallback. It keeps the last rate
// after stop, so an instance created later is told that rate until the next start.
float gSampleRate = 44100.0f;

// Logs the call first, then answers it. Lines are written only between a successful open and
// close, but the answers are given at any time. The pointer is reported only as present or null,
// because an address could differ from run to run.
VstIntPtr VSTCALLBACK hostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float /*opt*/)
{
    if (gReport != nullptr) {
        Report& r = *gReport;
        r.key("callback");
        r.dec(opcode);
        r.ch(' ');
        r.dec(index);
        r.ch(' ');
        r.dec(static_cast<int64_t>(value));
        r.text(ptr != nullptr ? " ptr" : " null");
        r.end();
    }
    switch (opcode) {
    case vst2::audioMasterVersion:
        return vst2::kVstVersion;
    case vst2::audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate is cut: 44100.5 would be given as 44100.
        return static_cast<VstIntPtr>(gSampleRate);
    case vst2::audioMasterGetBlockSize:
        return 512;
    default:
        return 0;
    }
}

struct Plugin {
    AEffect* e = nullptr;

    // Needs a live record: `e` is used without a test.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
};

// A text request into a buffer prefilled with a marker, reported as the
// answer and the buffer's first bytes.
void textAnswer(Report& r, Plugin& p, const char* what, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0)
{
    char buf[80];
    // The marker shows which bytes the plug-in left alone. If it writes a three-letter text and
    // its terminator, the report has those 4 bytes followed by 68 of 0x5a.
    std::memset(buf, 0x5a, sizeof buf);
    // Dispatched before the line is begun, so callback lines the request causes stand ahead of
    // this one and not inside it.
    const VstIntPtr answer = p.dispatch(opcode, index, value, buf);
    r.key(what);
    r.dec(index);
    r.ch(' ');
    r.dec(static_cast<int64_t>(answer));
    r.ch(' ');
    r.bytes(buf, 72);
    r.end();
}

// For requests whose result is the return value alone. As in textAnswer, the dispatch precedes the
// line, so callbacks cannot split it.
void intAnswer(Report& r, Plugin& p, const char* what, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
               void* ptr = nullptr, float opt = 0.0f)
{
    const VstIntPtr answer = p.dispatch(opcode, index, value, ptr, opt);
    r.key(what);
    r.dec(index);
    r.ch(' ');
    r.dec(static_cast<int64_t>(answer));
    r.end();
}

void reportParams(Report& r, Plugin& p)
{
    // Runs one index past each end on purpose: with three parameters it asks for -1, 0, 1, 2 and
    // 3, so the answers to bad indices are reported too.
    for (VstInt32 i = -1; i <= p.e->numParams; ++i) {
        r.key("param");
        r.dec(i);
        r.ch(' ');
        r.f32(p.e->getParameter(p.e, i));
        r.end();
        textAnswer(r, p, "display", vst2::effGetParamDisplay, i);
    }
}

void reportChunk(Report& r, Plugin& p, VstInt32 isPreset)
{
    void* data = nullptr;
    // The plug-in stores the address of its own memory in `data`. The bytes are only read here and
    // never freed.
    const VstIntPtr size = p.dispatch(vst2::effGetChunk, isPreset, 0, &data);
    r.key("chunk");
    r.dec(isPreset);
    r.ch(' ');
    r.dec(static_cast<int64_t>(size));
    r.ch(' ');
    // A size outside 1..64 is still printed, but without bytes, so a wrong answer cannot cause a
    // long read.
    if (data != nullptr && size > 0 && size <= 64) {
        r.bytes(data, static_cast<int>(size));
    }
    r.end();
}

// The record's fields, every text and answer a host asks for, the parameter
// texts over a table of values (beyond 0..1 included), and chunk loads.
void identity(Plugin& p, Report& r)
{
    AEffect& e = *p.e;
    r.key("record");
    r.hex(static_cast<uint32_t>(e.magic), 8);
    // The order of this list is the order of the numbers in the record line.
    for (VstInt32 v : {e.numPrograms, e.numParams, e.numInputs, e.numOutputs, e.flags, e.initialDelay, e.realQualities,
                       e.offQualities, e.uniqueID, e.version}) {
        r.ch(' ');
        r.dec(v);
    }
    r.ch(' ');
    r.f32(e.ioRatio);
    // A missing function prints a dash, so the later columns keep their places.
    r.text(e.process != nullptr ? " process" : " -");
    r.text(e.processReplacing != nullptr ? " replacing" : " -");
    r.text(e.processDoubleReplacing != nullptr ? " double" : " -");
    r.text(e.setParameter != nullptr && e.getParameter != nullptr ? " params" : " -");
    r.text(e.object != nullptr ? " object" : " -");
    r.end();
    // The out-of-range write to index 3 further down relies on there being exactly three
    // parameters.
    r.check(e.numInputs == 2 && e.numOutputs == 2 && e.numParams == 3, "two in, two out, three parameters");
    r.check(e.uniqueID == vst2::fourCC('r', 'v', 'x', '3'), "unique id rvx3");
    // An exact match, 16 + 32 + 4096 = 4144, so an additional flag fails as well as a missing one.
    r.check(e.flags == ((1 << 4) | (1 << 5) | (1 << 12)), "flags: replacing, chunks, double");

    textAnswer(r, p, "effect-name", vst2::effGetEffectName);
    textAnswer(r, p, "vendor", vst2::effGetVendorString);
    textAnswer(r, p, "product", vst2::effGetProductString);
    intAnswer(r, p, "vendor-version", vst2::effGetVendorVersion);
    intAnswer(r, p, "category", vst2::effGetPlugCategory);
    intAnswer(r, p, "vst-version", vst2::effGetVstVersion);
    intAnswer(r, p, "tail", vst2::effGetTailSize);
    intAnswer(r, p, "program", vst2::effGetProgram);
    intAnswer(r, p, "precision64", vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision64);
    {
        char query[16] = "0.5";
        intAnswer(r, p, "string2parameter", vst2::effString2Parameter, 0, 0, query);
    }
    for (const char* query :
         {"plugAsChannelInsert", "plugAsSend", "x2in2out", "receiveVstMidiEvent", "bypass", "x1in1out", ""}) {
        // Zeroed and filled with at most 63 characters, so the copy always ends in a null. The
        // plug-in gets this writable copy, not the literal.
        char buf[64] = {};
        std::strncpy(buf, query, sizeof buf - 1);
        r.key("can-do");
        // An empty query is given a visible name, so the line keeps its column.
        r.text(query[0] != 0 ? query : "(empty)");
        r.ch(' ');
        r.dec(static_cast<int64_t>(p.dispatch(vst2::effCanDo, 0, 0, buf)));
        r.end();
    }
    for (VstInt32 i = -1; i <= e.numParams; ++i) {
        textAnswer(r, p, "param-name", vst2::effGetParamName, i);
        textAnswer(r, p, "param-label", vst2::effGetParamLabel, i);
        intAnswer(r, p, "automatable", vst2::effCanBeAutomated, i);
    }
    textAnswer(r, p, "program-name", vst2::effGetProgramName);
    textAnswer(r, p, "program-name-indexed", vst2::effGetProgramNameIndexed, 0, -1);
    {
        // At 55 characters this is far beyond the 24 that VST 2.4 allows a program name. The next
        // answer shows what the plug-in kept of it, and the 72 reported bytes would hold it whole.
        char longName[] = "A program name that is far too long for the host buffer";
        p.dispatch(vst2::effSetProgramName, 0, 0, longName);
        textAnswer(r, p, "program-name-long", vst2::effGetProgramName);
    }

    // Defaults, then each parameter through a table of values, including
    // values a host may send beyond 0..1.
    reportParams(r, p);
    // Must run before the first setParameter below, and on a fresh instance. Exact comparison is
    // meant: the defaults have to be these very floats.
    r.check(e.getParameter(&e, 0) == 0.1f && e.getParameter(&e, 1) == 1.0f && e.getParameter(&e, 2) == 1.0f,
            "parameter defaults 0.1 1 1");
    reportChunk(r, p, 0);
    reportChunk(r, p, 1);
    const float kDisplayValues[] = {0.0f,
                                    0.1f,
                                    0.5f,
                                    1.0f,
                                    0.123456789f,
                                    1e-7f,
                                    0.9999999f,
                                    0.3333333f,
                                    0.05f,
                                    0.999f,
                                    -0.5f,
                                    -1.0f,
                                    2.0f,
                                    12.345f,
                                    1234.5678f,
                                    9999999.0f,
                                    99999999.0f,
                                    100000000.0f,
                                    -9999999.0f,
                                    -10000000.0f,
                                    1e30f,
                                    -1e30f,
                                    3e-39f,
                                    -0.0f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};
    // Every parameter gets the same value before anything is reported, so each pass shows all the
    // texts and the chunk for that one value.
    for (float v : kDisplayValues) {
        for (VstInt32 i = 0; i < e.numParams; ++i) {
            e.setParameter(&e, i, v);
        }
        r.key("set-all");
        r.f32(v);
        r.end();
        reportParams(r, p);
        reportChunk(r, p, 0);
    }
    // One index below the range and one above it. Comparing the report that follows with the last
    // pass of the table shows whether either write changed a parameter.
    e.setParameter(&e, -1, 0.25f);
    e.setParameter(&e, 3, 0.25f);
    reportParams(r, p);

    // Chunk loads: in range, beyond it, NaN (keeps the old value), too short
    // (ignored), longer than needed, and none at all.
    struct ChunkCase {
        const char* name;
        // Bit patterns of single-precision floats, one for each parameter and a spare fourth;
        // 0x3f000000 is 0.5, for example.
        uint32_t words[4];
        VstInt32 size;
    };
    // The cases run in order on one instance, so each starts from the values the one before it
    // left. That is how a kept value or an ignored chunk shows. The check at the end needs "long"
    // to stay the last case that changes anything.
    const ChunkCase kChunks[] = {
        {"quarter-half-three", {0x3e800000u, 0x3f000000u, 0x3f400000u, 0u}, 12},
        {"beyond-range", {0xbf800000u, 0x40000000u, 0x7f800000u, 0u}, 12},
        {"nan-keeps", {0x7fc00000u, 0x3dcccccdu, 0xffc00001u, 0u}, 12},
        {"neg-zero-subnormal", {0x80000000u, 0x00000001u, 0xff800000u, 0u}, 12},
        {"short", {0x3f800000u, 0x3f800000u, 0x3f800000u, 0u}, 11},
        {"long", {0x3f000000u, 0x3e000000u, 0x3d000000u, 0x3f800000u}, 16},
        {"zero-size", {0u, 0u, 0u, 0u}, 0},
    };
    for (const ChunkCase& c : kChunks) {
        unsigned char bytes[16];
        for (int w = 0; w < 4; ++w) {
            for (int b = 0; b < 4; ++b) {
                // Writes each word lowest byte first whatever the machine's own order: 0x3e800000
                // becomes 00 00 80 3e.
                bytes[4 * w + b] = static_cast<unsigned char>(c.words[w] >> (8 * b));
            }
        }
        // The buffer is 16 bytes long whatever size is announced, so a plug-in that reads 12 bytes
        // in the "short" case still stays inside it.
        const VstIntPtr answer = p.dispatch(vst2::effSetChunk, 0, c.size, bytes);
        r.key("set-chunk");
        r.text(c.name);
        r.ch(' ');
        r.dec(static_cast<int64_t>(answer));
        r.end();
        reportParams(r, p);
        reportChunk(r, p, 1);
    }
    p.dispatch(vst2::effSetChunk, 1, 12, nullptr);
    reportParams(r, p);
    // The values come from "long", whose fourth word must have been left out. They also prove that
    // the zero-size and null loads after it changed nothing. All three are powers of two, so they
    // compare exactly.
    r.check(e.getParameter(&e, 0) == 0.5f && e.getParameter(&e, 1) == 0.125f && e.getParameter(&e, 2) == 0.03125f,
            "long chunk loads its first twelve bytes");
}

// The report pointer and sample rate that hostCallback uses are shared by the whole file, so only
// one such face can be open at a time.
class Vst2Face final : public Face {
public:
    explicit Vst2Face(const HostHooks& hooks) : hooks(hooks) {}

    bool open(Report& r) override
    {
        void* main = hooks.symbol(hooks.library, "VSTPluginMain");
        void* legacy = hooks.symbol(hooks.library, "main");
        // Both names must be exported. On failure gReport stays null and `entry` stays unset, so
        // create must not follow.
        if (main == nullptr || legacy == nullptr) {
            std::fprintf(stderr, "missing entry: VSTPluginMain %s, main %s\n", main != nullptr ? "found" : "missing",
                         legacy != nullptr ? "found" : "missing");
            return false;
        }
        entry = bitCast<vst2::VSTPluginMainProc>(main);
        r.text("entry main-is-VSTPluginMain ");
        r.dec(main == legacy ? 1 : 0);
        r.end();
        // Differing entries count as a failure but do not stop the run, which goes on with
        // VSTPluginMain.
        if (main != legacy) {
            std::fprintf(stderr, "FAIL: main and VSTPluginMain differ\n");
            ++r.failures;
        }
        gReport = &r;
        return true;
    }

    bool close(Report& /*r*/) override
    {
        // From here on a late callback is still answered but no longer writes to the report.
        gReport = nullptr;
        return true;
    }

    bool create(Report& r) override
    {
        // The plug-in may call hostCallback from inside this call, before p.e is set. The callback
        // ignores its effect argument, so it can answer already.
        p.e = entry(hostCallback);
        if (p.e == nullptr || p.e->magic != vst2::kEffectMagic) {
            r.check(false, "entry returns a record with the VST magic");
            // A record without the magic cannot be relied on to have a dispatcher. Forgetting it
            // keeps destroy() from calling into it.
            p.e = nullptr;
            return false;
        }
        p.dispatch(vst2::effOpen);
        return true;
    }

    void destroy() override
    {
        if (p.e != nullptr) {
            // effClose ends the record's life, so the pointer is dropped right after it. A second
            // destroy() then does nothing.
            p.dispatch(vst2::effClose);
            p.e = nullptr;
        }
    }

    // The qualification is needed: inside the class, plain `identity` would find this member and
    // not the function above.
    void identity(Report& r) override { wintest::identity(p, r); }

    // Goes straight to the plug-in whether or not it is processing; nothing is queued here.
    void setParameter(int32_t index, float value) override { p.e->setParameter(p.e, index, value); }

    // The rate, block size and precision are set before effMainsChanged switches the plug-in on,
    // as VST 2.4 expects. gSampleRate comes first so that a callback from any of these calls
    // already gets the new rate.
    void start(float rate) override
    {
        gSampleRate = rate;
        p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, rate);
        p.dispatch(vst2::effSetBlockSize, 0, 512);
        p.dispatch(vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision64);
        p.dispatch(vst2::effMainsChanged, 0, 1);
        p.dispatch(vst2::effStartProcess);
    }

    // The reverse of start: processing ends before the plug-in is switched off.
    void stop() override
    {
        p.dispatch(vst2::effStopProcess);
        p.dispatch(vst2::effMainsChanged, 0, 0);
    }

    void process(float* const* in, float* const* out, int32_t frames) override
    {
        p.e->processReplacing(p.e, const_cast<float**>(in), const_cast<float**>(out), frames);
    }

    void process(double* const* in, double* const* out, int32_t frames) override
    {
        p.e->processDoubleReplacing(p.e, const_cast<double**>(in), const_cast<double**>(out), frames);
    }

    // Index 1 asks for the program's chunk, not the bank's, and gives the line the "chunk 1" form
    // the interface calls for.
    void reportState(Report& r) override { reportChunk(r, p, 1); }

    void loadState(const unsigned char* bytes, int32_t size) override
    {
        // Loads as a program chunk, matching reportState. The cast is there only because the
        // dispatcher takes a plain void pointer.
        p.dispatch(vst2::effSetChunk, 1, size, const_cast<unsigned char*>(bytes));
    }

private:
    HostHooks hooks;
    // Null until open succeeds; create calls it without a test.
    vst2::VSTPluginMainProc entry = nullptr;
    Plugin p;
};

}  // namespace

std::unique_ptr<Face> makeVst2Face(const HostHooks& hooks)
{
    return std::make_unique<Vst2Face>(hooks);
}

}  // namespace wintest
