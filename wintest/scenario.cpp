// The scenario every face runs: known first values, the face's identity, the
// input, a matrix of sample rates and settings over mixed blocks, and one
// long session; then the C runtime's own math (runtime_math.cpp).
#include "wintest/scenario.h"

#include <vector>

#include "wintest/runtime_math.h"
#include "wintest/signals.h"

namespace wintest {

namespace {

// A fresh instance whose seeding draws start at `seed`, named in the report.
bool create(Face& face, const HostHooks& hooks, Report& r, unsigned seed, const char* label)
{
    hooks.reseed(seed);
    r.key("instance");
    r.text(label);
    r.ch(' ');
    r.dec(seed);
    r.end();
    return face.create(r);
}

// ---------------------------------------------------------------- known values

// Both C runtimes start at seed 1 here: the left word is 2^32 - 41 =
// 4294967255 and the right one 2^32 - 18467 = 4294948829.
void knownValues(Face& face, const HostHooks& hooks, Report& r)
{
    constexpr uint32_t kWordL = 4294967255u;
    constexpr uint32_t kWordR = 4294948829u;
    constexpr double kGuardScale = 1.18e-17;
    if (!create(face, hooks, r, 1, "known-float")) {
        return;
    }
    face.setParameter(1, 0.0f);
    face.setParameter(2, 1.0f);
    face.start(44100.0f);
    {
        float inL[1] = {0.0f}, inR[1] = {0.0f}, outL[1] = {1.0f}, outR[1] = {1.0f};
        float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        face.process(ins, outs, 1);
        r.key("known-float");
        r.f32(outL[0]);
        r.ch(' ');
        r.f32(outR[0]);
        r.end();
        r.check(bitCast<uint32_t>(outL[0]) == bitCast<uint32_t>(-5.4191932719049873e-08f),
                "first float sample left with output 0 is -5.4191932719049873e-08");
    }
    face.stop();
    face.destroy();

    if (!create(face, hooks, r, 1, "known-double")) {
        return;
    }
    face.setParameter(2, 0.0f);
    face.start(44100.0f);
    {
        double inL[3] = {}, inR[3] = {}, outL[3] = {}, outR[3] = {};
        double* ins[2] = {inL, inR};
        double* outs[2] = {outL, outR};
        face.process(ins, outs, 3);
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
    }
    face.stop();
    face.destroy();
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

inline void frameLine(Report& r, float l, float rr)
{
    r.f32(l);
    r.ch(' ');
    r.f32(rr);
    r.end();
}
inline void frameLine(Report& r, double l, double rr)
{
    r.f64(l);
    r.ch(' ');
    r.f64(rr);
    r.end();
}

// One block of the input from `start`, with one canary sample past its end
// in every buffer: a face that writes beyond the block shows there.
template <class Sample>
void renderWidth(Report& r, Face& face, const std::vector<Sample>& inL, const std::vector<Sample>& inR, Sample canary,
                 int start, const Block& b)
{
    const size_t n = static_cast<size_t>(b.frames) + 1;
    std::vector<Sample> il(inL.begin() + start, inL.begin() + start + b.frames);
    std::vector<Sample> ir(inR.begin() + start, inR.begin() + start + b.frames);
    il.push_back(canary);
    ir.push_back(canary);
    std::vector<Sample> ol(n, canary), orr(n, canary);
    Sample* ins[2] = {il.data(), ir.data()};
    Sample* outs[2] = {b.inPlace ? il.data() : ol.data(), b.inPlace ? ir.data() : orr.data()};
    face.process(ins, outs, b.frames);
    for (size_t i = 0; i < n; ++i) {
        frameLine(r, outs[0][i], outs[1][i]);
    }
}

void renderBlock(Report& r, Face& face, const Input& in, int start, const Block& b)
{
    r.key(b.isDouble ? "block-d" : "block-f");
    r.dec(start);
    r.ch(' ');
    r.dec(b.frames);
    r.text(b.inPlace ? " in-place" : " separate");
    r.end();
    if (b.isDouble) {
        renderWidth(r, face, in.dl, in.dr, f64FromBits(kCanaryD), start, b);
    } else {
        renderWidth(r, face, in.fl, in.fr, f32FromBits(kCanaryF), start, b);
    }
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

void renderMatrix(Face& face, const HostHooks& hooks, Report& r, const Input& in)
{
    const std::vector<Block> blocks = blockPattern(kFrames);
    unsigned seed = 2;
    for (float rate : kRates) {
        for (const Settings& s : kSettings) {
            if (!create(face, hooks, r, seed++, s.name)) {
                return;
            }
            r.key("rate");
            r.f32(rate);
            r.end();
            face.setParameter(0, s.input);
            face.setParameter(1, s.output);
            face.setParameter(2, s.dryWet);
            face.start(rate);
            int start = 0;
            for (const Block& b : blocks) {
                renderBlock(r, face, in, start, b);
                start += b.frames;
            }
            face.stop();
            face.destroy();
        }
    }
}

// One long-lived instance the way a session treats it: automation between
// blocks, state loads, suspend and resume at another sample rate. The
// signal memory carries across all of it.
void session(Face& face, const HostHooks& hooks, Report& r, const Input& in)
{
    if (!create(face, hooks, r, 77, "session")) {
        return;
    }
    const std::vector<Block> blocks = blockPattern(kFrames);
    const float kSessionRates[] = {44100.0f, 96000.0f, 705600.0f, 48000.0f};
    Lcg automation{99u};
    for (float rate : kSessionRates) {
        r.key("rate");
        r.f32(rate);
        r.end();
        face.start(rate);
        int start = 0;
        for (const Block& b : blocks) {
            const int32_t index = static_cast<int32_t>(automation.next() >> 30) % 3;
            const float value = static_cast<float>(automation.next() >> 8) * 0x1p-24f;
            face.setParameter(index, value);
            r.key("automate");
            r.dec(index);
            r.ch(' ');
            r.f32(value);
            r.end();
            renderBlock(r, face, in, start, b);
            start += b.frames;
        }
        face.stop();
        const unsigned char state[12] = {0x00, 0x00, 0x80, 0x3e, 0xcd, 0xcc, 0x4c, 0x3f, 0x00, 0x00, 0x40, 0x3f};
        face.loadState(state, sizeof state);
        face.reportState(r);
    }
    face.destroy();
}

}  // namespace

int runScenario(Face& face, const HostHooks& hooks, std::FILE* out)
{
    Report r(out);
    if (!face.open(r)) {
        r.check(false, "the module's entry points answer");
        return r.failures;
    }
    r.text("fernquill-report 1");
    r.end();
    knownValues(face, hooks, r);
    if (create(face, hooks, r, 1000, "identity")) {
        face.identity(r);
        face.destroy();
    }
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
    renderMatrix(face, hooks, r, in);
    session(face, hooks, r, in);
    runtimeMath(r);
    if (!face.close(r)) {
        r.check(false, "the module's exit answers");
    }
    r.key("failures");
    r.dec(r.failures);
    r.end();
    return r.failures;
}

}  // namespace wintest
