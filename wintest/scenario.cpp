// The scenario both test hosts run. Everything written to the report is
// formatted here by hand (hex bits, raw text bytes), never through printf's
// number formatting, so that the two C runtimes cannot make the reports
// differ where the plug-in does not. The inputs are built from integer
// arithmetic and exact constants only; no libm call feeds the plug-in.
#include "wintest/scenario.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace wintest {

namespace {

using vst2::AEffect;
using vst2::VstInt32;
using vst2::VstIntPtr;

// ---------------------------------------------------------------- report

class Report {
public:
    explicit Report(std::FILE* f) : file(f) {}

    void text(const char* s) { std::fputs(s, file); }
    void ch(char c) { std::fputc(c, file); }
    void end() { ch('\n'); }

    void hex(uint64_t v, int digits)
    {
        static const char kDigits[] = "0123456789abcdef";
        char buf[17];
        for (int i = digits - 1; i >= 0; --i) {
            buf[i] = kDigits[v & 15u];
            v >>= 4;
        }
        buf[digits] = 0;
        text(buf);
    }

    void dec(int64_t v)
    {
        char buf[24];
        char* p = buf + sizeof buf - 1;
        *p = 0;
        const bool negative = v < 0;
        uint64_t u = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            *--p = static_cast<char>('0' + static_cast<int>(u % 10u));
            u /= 10u;
        } while (u != 0);
        if (negative) {
            *--p = '-';
        }
        text(p);
    }

    void f32(float v)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        hex(bits, 8);
    }

    void f64(double v)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        hex(bits, 16);
    }

    // Raw bytes of a text buffer, terminator and what follows included, so
    // that an overrun or a missing terminator shows as well as the text.
    void bytes(const void* data, int count)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (int i = 0; i < count; ++i) {
            hex(p[i], 2);
        }
    }

    void key(const char* k)
    {
        text(k);
        ch(' ');
    }

    int failures = 0;

    void check(bool ok, const char* what)
    {
        key("check");
        text(what);
        text(ok ? " ok" : " FAIL");
        end();
        if (!ok) {
            ++failures;
            std::fprintf(stderr, "FAIL: %s\n", what);
        }
    }

private:
    std::FILE* file;
};

Report* gReport = nullptr;  // for the host callback
float gSampleRate = 44100.0f;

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
        return static_cast<VstIntPtr>(gSampleRate);
    case vst2::audioMasterGetBlockSize:
        return 512;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- values

template <typename To, typename From>
To bitCast(From v)
{
    static_assert(sizeof(To) == sizeof(From), "same size");
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

float f32FromBits(uint32_t bits)
{
    return bitCast<float>(bits);
}
double f64FromBits(uint64_t bits)
{
    return bitCast<double>(bits);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// What a float host buffer holds for a double value: round to nearest, with
// anything beyond the float range an infinity (the cast alone is undefined
// there) and NaNs keeping their sign and leading payload bits.
float toHostFloat(double x)
{
    if (x != x) {
        return static_cast<float>(x);
    }
    if (x >= 0x1.ffffffp127) {
        return std::numeric_limits<float>::infinity();
    }
    if (x <= -0x1.ffffffp127) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}

// Values at and around every edge the signal path has: silence of both signs,
// the input guard's threshold, float and double subnormals, full scale, the
// shaper's clamp, beyond the float range, infinities and NaNs with payloads.
const double kSpecials[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    0.99999994039535522,  // largest float below 1
    -0.99999994039535522,
    2.305929007734908,  // the shaper's clamp bound
    -2.305929007734908,
    2.3059290077349084,
    3.0,
    -7.5,
    100.0,
    1e10,
    FLT_MAX,
    -FLT_MAX,
    1e30,
    -1e38,
    1e300,  // beyond float: an infinity in float buffers
    DBL_MAX,
    -DBL_MAX,
    kInf,
    -kInf,
    f64FromBits(0x7ff8000000000000ull),  // quiet NaN
    f64FromBits(0xfff8000000000000ull),  // negative quiet NaN
    f64FromBits(0x7ff80000dead0000ull),  // NaN with a payload a float keeps
    f64FromBits(0x7ff0000000000001ull),  // signalling NaN
    1.18e-23,                            // the guard's threshold: passes
    1.1799999999999999e-23,
    -1.1799999999999999e-23,
    1.18e-20,
    FLT_MIN,
    -FLT_MIN,
    1.401298464324817e-45,  // smallest float subnormal
    -1.401298464324817e-45,
    5.877471754111438e-39,  // a float subnormal
    DBL_MIN,
    -DBL_MIN,
    4.9406564584124654e-324,  // smallest double subnormal
    1e-310,
    -1e-310,
    1e-5,
    -3.0517578125e-05,
};
constexpr int kSpecialCount = static_cast<int>(sizeof kSpecials / sizeof kSpecials[0]);

// A parabolic sine, y = 4t(1 - |t|) on a triangle phase t, from integer
// arithmetic and exact scalings only.
double parabola(int64_t frame, int64_t period, double amplitude)
{
    const int64_t p = frame % period;
    const double t = static_cast<double>(2 * p - period) / static_cast<double>(period);  // -1..1
    const double a = t < 0.0 ? -t : t;
    return amplitude * (4.0 * t * (1.0 - a));
}

// Low-order bits of a fixed LCG, for noise that is the same everywhere.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // -1..1 in steps of 2^-23
    double unit() { return static_cast<double>(static_cast<int32_t>(next()) >> 8) * 0x1p-23; }
};

// The stereo input every render case plays: silence, then full-scale tones,
// the special values woven into a tone, tiny noise around the guard, a tone
// driven far into the clamp, the specials alone, and silence again.
struct Input {
    std::vector<double> dl, dr;
    std::vector<float> fl, fr;
};

Input makeInput(int frames)
{
    Input in;
    Lcg noise{12345u};
    for (int i = 0; i < frames; ++i) {
        double l = 0.0;
        double r = 0.0;
        const int segment = (i * 8) / frames;
        switch (segment) {
        case 0:  // digital silence (and a single click)
            l = i == frames / 16 ? 1.0 : 0.0;
            r = 0.0;
            break;
        case 1:  // full-scale tones
            l = parabola(i, 37, 1.0);
            r = parabola(i, 100, -1.0);
            break;
        case 2:  // specials woven into a tone
            l = i % 3 == 0 ? kSpecials[(i / 3) % kSpecialCount] : parabola(i, 23, 0.7);
            r = i % 2 == 0 ? kSpecials[(i / 2 + 7) % kSpecialCount] : parabola(i, 50, 0.3);
            break;
        case 3:  // noise around the guard threshold and the subnormals
            l = noise.unit() * 1.5e-23;
            r = noise.unit() * 0x1p-1060;
            break;
        case 4:  // driven into the clamp
            l = parabola(i, 64, 8.0);
            r = parabola(i, 19, 40.0) + noise.unit() * 1e-3;
            break;
        case 5:  // specials alone
            l = kSpecials[i % kSpecialCount];
            r = kSpecials[(kSpecialCount - 1) - (i % kSpecialCount)];
            break;
        case 6:  // quiet tone with noise
            l = parabola(i, 441, 1e-3) + noise.unit() * 1e-6;
            r = noise.unit() * 0.25;
            break;
        default:  // silence again: the rings and the NaNs drain
            break;
        }
        in.dl.push_back(l);
        in.dr.push_back(r);
        in.fl.push_back(toHostFloat(l));
        in.fr.push_back(toHostFloat(r));
    }
    return in;
}

// ---------------------------------------------------------------- the record

struct Plugin {
    AEffect* e = nullptr;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
};

Plugin create(const HostHooks& hooks, Report& r, unsigned seed, const char* label)
{
    hooks.reseed(seed);
    r.key("instance");
    r.text(label);
    r.ch(' ');
    r.dec(seed);
    r.end();
    Plugin p;
    p.e = hooks.entry(hostCallback);
    if (p.e == nullptr || p.e->magic != vst2::kEffectMagic) {
        r.check(false, "entry returns a record with the VST magic");
        p.e = nullptr;
        return p;
    }
    p.dispatch(vst2::effOpen);
    return p;
}

void destroy(Plugin& p)
{
    if (p.e != nullptr) {
        p.dispatch(vst2::effClose);
        p.e = nullptr;
    }
}

// A text request into a buffer prefilled with a marker, reported as the
// answer and the buffer's first bytes.
void textAnswer(Report& r, Plugin& p, const char* what, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0)
{
    char buf[80];
    std::memset(buf, 0x5a, sizeof buf);
    const VstIntPtr answer = p.dispatch(opcode, index, value, buf);
    r.key(what);
    r.dec(index);
    r.ch(' ');
    r.dec(static_cast<int64_t>(answer));
    r.ch(' ');
    r.bytes(buf, 72);
    r.end();
}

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
    const VstIntPtr size = p.dispatch(vst2::effGetChunk, isPreset, 0, &data);
    r.key("chunk");
    r.dec(isPreset);
    r.ch(' ');
    r.dec(static_cast<int64_t>(size));
    r.ch(' ');
    if (data != nullptr && size > 0 && size <= 64) {
        r.bytes(data, static_cast<int>(size));
    }
    r.end();
}

// ---------------------------------------------------------------- identity

void identity(const HostHooks& hooks, Report& r)
{
    Plugin p = create(hooks, r, 1000, "identity");
    if (p.e == nullptr) {
        return;
    }
    AEffect& e = *p.e;
    r.key("record");
    r.hex(static_cast<uint32_t>(e.magic), 8);
    for (VstInt32 v : {e.numPrograms, e.numParams, e.numInputs, e.numOutputs, e.flags, e.initialDelay, e.realQualities,
                       e.offQualities, e.uniqueID, e.version}) {
        r.ch(' ');
        r.dec(v);
    }
    r.ch(' ');
    r.f32(e.ioRatio);
    r.text(e.process != nullptr ? " process" : " -");
    r.text(e.processReplacing != nullptr ? " replacing" : " -");
    r.text(e.processDoubleReplacing != nullptr ? " double" : " -");
    r.text(e.setParameter != nullptr && e.getParameter != nullptr ? " params" : " -");
    r.text(e.object != nullptr ? " object" : " -");
    r.end();
    r.check(e.numInputs == 2 && e.numOutputs == 2 && e.numParams == 3, "two in, two out, three parameters");
    r.check(e.uniqueID == vst2::fourCC('r', 'v', 'x', '3'), "unique id rvx3");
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
        char buf[64] = {};
        std::strncpy(buf, query, sizeof buf - 1);
        r.key("can-do");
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
        char longName[] = "A program name that is far too long for the host buffer";
        p.dispatch(vst2::effSetProgramName, 0, 0, longName);
        textAnswer(r, p, "program-name-long", vst2::effGetProgramName);
    }

    // Defaults, then each parameter through a table of values, including
    // values a host may send beyond 0..1.
    reportParams(r, p);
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
    e.setParameter(&e, -1, 0.25f);
    e.setParameter(&e, 3, 0.25f);
    reportParams(r, p);

    // Chunk loads: in range, beyond it, NaN (keeps the old value), too short
    // (ignored), longer than needed, and none at all.
    struct ChunkCase {
        const char* name;
        uint32_t words[4];
        VstInt32 size;
    };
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
                bytes[4 * w + b] = static_cast<unsigned char>(c.words[w] >> (8 * b));
            }
        }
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
    r.check(e.getParameter(&e, 0) == 0.5f && e.getParameter(&e, 1) == 0.125f && e.getParameter(&e, 2) == 0.03125f,
            "long chunk loads its first twelve bytes");
    destroy(p);
}

// ---------------------------------------------------------------- known values

// Both C runtimes start at seed 1 here: the left word is 2^32 - 41 =
// 4294967255 and the right one 2^32 - 18467 = 4294948829.
void knownValues(const HostHooks& hooks, Report& r)
{
    constexpr uint32_t kWordL = 4294967255u;
    constexpr uint32_t kWordR = 4294948829u;
    constexpr double kGuardScale = 1.18e-17;
    {
        Plugin p = create(hooks, r, 1, "known-float");
        if (p.e == nullptr) {
            return;
        }
        p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        p.e->setParameter(p.e, 1, 0.0f);
        p.e->setParameter(p.e, 2, 1.0f);
        p.dispatch(vst2::effMainsChanged, 0, 1);
        float inL[1] = {0.0f}, inR[1] = {0.0f}, outL[1] = {1.0f}, outR[1] = {1.0f};
        float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        p.e->processReplacing(p.e, ins, outs, 1);
        r.key("known-float");
        r.f32(outL[0]);
        r.ch(' ');
        r.f32(outR[0]);
        r.end();
        r.check(bitCast<uint32_t>(outL[0]) == bitCast<uint32_t>(-5.4191932719049873e-08f),
                "first float sample left with output 0 is -5.4191932719049873e-08");
        destroy(p);
    }
    {
        Plugin p = create(hooks, r, 1, "known-double");
        if (p.e == nullptr) {
            return;
        }
        p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        p.e->setParameter(p.e, 2, 0.0f);
        p.dispatch(vst2::effMainsChanged, 0, 1);
        double inL[3] = {}, inR[3] = {}, outL[3] = {}, outR[3] = {};
        double* ins[2] = {inL, inR};
        double* outs[2] = {outL, outR};
        p.e->processDoubleReplacing(p.e, ins, outs, 3);
        r.key("known-double");
        for (int i = 0; i < 3; ++i) {
            r.f64(outL[i]);
            r.ch(' ');
            r.f64(outR[i]);
            r.ch(' ');
        }
        r.end();
        const double expectL[3] = {static_cast<double>(kWordL) * kGuardScale, 10937717.0 * kGuardScale,
                                   1561150801.0 * kGuardScale};
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            ok = ok && bitCast<uint64_t>(outL[i]) == bitCast<uint64_t>(expectL[i]);
        }
        r.check(ok, "dry silence on the double path is the left noise word times 1.18e-17");
        r.check(bitCast<uint64_t>(outR[0]) == bitCast<uint64_t>(static_cast<double>(kWordR) * kGuardScale),
                "right noise word is 2^32 - 18467");
        destroy(p);
    }
}

// ---------------------------------------------------------------- rendering

struct Block {
    bool isDouble;
    int frames;
    bool inPlace;
};

// Mixed sizes (1, odd, powers of two and one past them, an empty block) with
// the precision changing between blocks and some blocks processed in place.
std::vector<Block> blockPattern(int total)
{
    static const int kSizes[] = {1, 7, 64, 2, 33, 1, 128, 0, 3, 255, 5, 17, 1, 96, 31, 512, 11};
    static const char kPrecision[] = "fddfdffdfdddfffdf";
    std::vector<Block> blocks;
    int done = 0;
    for (int k = 0; done < total; ++k) {
        const int n = k % 17;
        int frames = kSizes[n];
        if (frames > total - done) {
            frames = total - done;
        }
        blocks.push_back({kPrecision[n] == 'd', frames, k % 3 == 2});
        done += frames;
    }
    return blocks;
}

constexpr uint32_t kCanaryF = 0x7fbadbadu;            // unwritten float samples show as this NaN
constexpr uint64_t kCanaryD = 0x7ff7badbadbadbadull;  // and doubles as this one

void renderBlock(Report& r, Plugin& p, const Input& in, int start, const Block& b)
{
    r.key(b.isDouble ? "block-d" : "block-f");
    r.dec(start);
    r.ch(' ');
    r.dec(b.frames);
    r.text(b.inPlace ? " in-place" : " separate");
    r.end();
    const size_t n = static_cast<size_t>(b.frames) + 1;  // one spare past the end, checked below
    if (b.isDouble) {
        std::vector<double> il(in.dl.begin() + start, in.dl.begin() + start + b.frames);
        std::vector<double> ir(in.dr.begin() + start, in.dr.begin() + start + b.frames);
        il.push_back(f64FromBits(kCanaryD));
        ir.push_back(f64FromBits(kCanaryD));
        std::vector<double> ol(n, f64FromBits(kCanaryD)), orr(n, f64FromBits(kCanaryD));
        double* ins[2] = {il.data(), ir.data()};
        double* outs[2] = {b.inPlace ? il.data() : ol.data(), b.inPlace ? ir.data() : orr.data()};
        p.e->processDoubleReplacing(p.e, ins, outs, b.frames);
        for (size_t i = 0; i < n; ++i) {
            r.f64(outs[0][i]);
            r.ch(' ');
            r.f64(outs[1][i]);
            r.end();
        }
    } else {
        std::vector<float> il(in.fl.begin() + start, in.fl.begin() + start + b.frames);
        std::vector<float> ir(in.fr.begin() + start, in.fr.begin() + start + b.frames);
        il.push_back(f32FromBits(kCanaryF));
        ir.push_back(f32FromBits(kCanaryF));
        std::vector<float> ol(n, f32FromBits(kCanaryF)), orr(n, f32FromBits(kCanaryF));
        float* ins[2] = {il.data(), ir.data()};
        float* outs[2] = {b.inPlace ? il.data() : ol.data(), b.inPlace ? ir.data() : orr.data()};
        p.e->processReplacing(p.e, ins, outs, b.frames);
        for (size_t i = 0; i < n; ++i) {
            r.f32(outs[0][i]);
            r.ch(' ');
            r.f32(outs[1][i]);
            r.end();
        }
    }
}

void startProcessing(Plugin& p, float rate)
{
    gSampleRate = rate;
    p.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, rate);
    p.dispatch(vst2::effSetBlockSize, 0, 512);
    p.dispatch(vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision64);
    p.dispatch(vst2::effMainsChanged, 0, 1);
    p.dispatch(vst2::effStartProcess);
}

void stopProcessing(Plugin& p)
{
    p.dispatch(vst2::effStopProcess);
    p.dispatch(vst2::effMainsChanged, 0, 0);
}

struct Settings {
    const char* name;
    float input, output, dryWet;
};

const Settings kSettings[] = {
    {"defaults", 0.1f, 1.0f, 1.0f},      {"all-zero", 0.0f, 0.0f, 0.0f}, {"all-one", 1.0f, 1.0f, 1.0f},
    {"half-blend", 0.5f, 0.5f, 0.5f},    {"dry-only", 0.3f, 1.0f, 0.0f}, {"quiet-drive", 0.01f, 0.25f, 0.8f},
    {"beyond-range", 2.0f, 1.5f, -0.5f},
};

// The usual rates up to 705.6 kHz, low and odd ones, and two (44 kHz, 46.1
// kHz) at which scaling by 1/44100 and dividing by 44100 differ in the last
// bit.
const float kRates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f, 705600.0f,
                        8000.0f,  22050.0f, 11025.5f, 44000.0f, 46100.0f,  1e7f};

constexpr int kFrames = 720;

void renderMatrix(const HostHooks& hooks, Report& r, const Input& in)
{
    const std::vector<Block> blocks = blockPattern(kFrames);
    unsigned seed = 2;
    for (float rate : kRates) {
        for (const Settings& s : kSettings) {
            Plugin p = create(hooks, r, seed++, s.name);
            if (p.e == nullptr) {
                return;
            }
            r.key("rate");
            r.f32(rate);
            r.end();
            p.e->setParameter(p.e, 0, s.input);
            p.e->setParameter(p.e, 1, s.output);
            p.e->setParameter(p.e, 2, s.dryWet);
            startProcessing(p, rate);
            int start = 0;
            for (const Block& b : blocks) {
                renderBlock(r, p, in, start, b);
                start += b.frames;
            }
            stopProcessing(p);
            destroy(p);
        }
    }
}

// One long-lived instance the way a session treats it: automation between
// blocks, chunk loads, suspend and resume at another sample rate. The state
// carries across all of it.
void session(const HostHooks& hooks, Report& r, const Input& in)
{
    Plugin p = create(hooks, r, 77, "session");
    if (p.e == nullptr) {
        return;
    }
    const std::vector<Block> blocks = blockPattern(kFrames);
    const float kSessionRates[] = {44100.0f, 96000.0f, 705600.0f, 48000.0f};
    Lcg automation{99u};
    for (float rate : kSessionRates) {
        r.key("rate");
        r.f32(rate);
        r.end();
        startProcessing(p, rate);
        int start = 0;
        for (const Block& b : blocks) {
            const VstInt32 index = static_cast<VstInt32>(automation.next() >> 30) % 3;
            const float value = static_cast<float>(automation.next() >> 8) * 0x1p-24f;
            p.e->setParameter(p.e, index, value);
            r.key("automate");
            r.dec(index);
            r.ch(' ');
            r.f32(value);
            r.end();
            renderBlock(r, p, in, start, b);
            start += b.frames;
        }
        stopProcessing(p);
        unsigned char chunk[12] = {0x00, 0x00, 0x80, 0x3e, 0xcd, 0xcc, 0x4c, 0x3f, 0x00, 0x00, 0x40, 0x3f};
        p.dispatch(vst2::effSetChunk, 1, sizeof chunk, chunk);
        reportChunk(r, p, 1);
    }
    destroy(p);
}

// ---------------------------------------------------------------- C runtime

// The math functions the plug-in calls (floor, frexp, pow, fmin, fmax, fmod,
// fabs), probed directly over the ranges it uses them in and beyond. They are
// linked into each binary from its own C runtime (glibc's libm on Linux,
// MinGW-w64's on Windows), so a difference here names the function to avoid
// even when no output sample shows it yet. Lines start with "libm"; the
// comparison reports them separately from the plug-in's answers.
double opaque(double v)
{
    volatile double keep = v;  // computed at run time, in the runtime's code
    return keep;
}

void runtimeMath(Report& r)
{
    for (int n = -1100; n <= 1100; ++n) {
        r.key("libm pow2");
        r.dec(n);
        r.ch(' ');
        r.f64(std::pow(opaque(2.0), opaque(static_cast<double>(n))));
        r.end();
    }
    for (int k = -12; k <= 24; ++k) {
        r.key("libm pow10");
        r.dec(k);
        r.ch(' ');
        r.f64(std::pow(opaque(10.0), opaque(static_cast<double>(k))));
        r.end();
    }
    const double kMore[] = {0.1,
                            0.5,
                            1.5,
                            2.5,
                            -2.5,
                            4503599627370495.5,
                            9007199254740993.0,
                            123456.789,
                            99999999.0,
                            9999999.999,
                            0.99999999999999989,
                            -0.99999999999999989,
                            0x1.fffffep127,
                            0x1p-126,
                            0x1p-149,
                            0x1p-1074,
                            0x1p-1022};
    std::vector<double> values(kSpecials, kSpecials + kSpecialCount);
    values.insert(values.end(), kMore, kMore + sizeof kMore / sizeof kMore[0]);
    for (double v : values) {
        const double x = opaque(v);
        int e = 0;
        const double m = std::isfinite(x) ? std::frexp(x, &e) : 0.0;
        r.key("libm value");
        r.f64(x);
        r.text(" frexp ");
        r.f64(m);
        r.ch(' ');
        r.dec(e);
        r.text(" floor ");
        r.f64(std::floor(x));
        r.text(" fabs ");
        r.f64(std::fabs(x));
        r.text(" fmod10 ");
        r.f64(std::fmod(x, opaque(10.0)));
        r.text(" fmod1 ");
        r.f64(std::fmod(x, opaque(1.0)));
        r.text(" fmin ");
        r.f64(std::fmin(x, opaque(2.305929007734908)));
        r.ch(' ');
        r.f64(std::fmin(opaque(1.0), x));
        r.text(" fmax ");
        r.f64(std::fmax(x, opaque(-2.305929007734908)));
        r.ch(' ');
        r.f64(std::fmax(opaque(-1.0), x));
        r.end();
    }
}

}  // namespace

int runScenario(const HostHooks& hooks, std::FILE* out)
{
    Report r(out);
    gReport = &r;
    r.text("fernquill-report 1");
    r.end();
    knownValues(hooks, r);
    identity(hooks, r);
    const Input in = makeInput(kFrames);
    r.key("input");
    r.dec(kFrames);
    r.end();
    for (int i = 0; i < kFrames; ++i) {
        r.f64(in.dl[i]);
        r.ch(' ');
        r.f64(in.dr[i]);
        r.ch(' ');
        r.f32(in.fl[i]);
        r.ch(' ');
        r.f32(in.fr[i]);
        r.end();
    }
    renderMatrix(hooks, r, in);
    session(hooks, r, in);
    runtimeMath(r);
    r.key("failures");
    r.dec(r.failures);
    r.end();
    gReport = nullptr;
    return r.failures;
}

}  // namespace wintest
