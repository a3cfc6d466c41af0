// The LV2 library as a host loads it, in this process: its one descriptor,
// its sound against the VST 2.4 library's 32-bit path (both loaded side by
// side, seeded alike), in-place buffers, and ports left unconnected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lv2_support.h"

namespace {

using namespace lv2test;

constexpr int kFrames = 6000;

TEST(Lv2Face, TheLibraryDescribesExactlyOnePlugin)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    const LV2_Descriptor* d = descriptorOf(lib, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, kUri);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    for (uint32_t index : {1u, 2u, 7u, 0x7fffffffu, 0xffffffffu})
        EXPECT_EQ(descriptorOf(lib, index), nullptr) << index;
}

struct Case {
    const char* what;
    float rate;
    float values[kParamCount];
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The settings a host can give, and the ones only a hostile host gives: the
// LV2 face must do with them exactly what the VST 2.4 face does.
const Case kCases[] = {
    {"defaults", 44100.0f, {0.1f, 1.0f, 1.0f}},
    {"hot and mixed", 48000.0f, {0.4f, 0.8f, 0.7f}},
    {"deep ladder", 192000.0f, {0.7f, 0.5f, 0.3f}},
    {"past the range", 96000.0f, {1.5f, -0.25f, 2.0f}},
    {"negative zero and tiny", 44100.0f, {-0.0f, 1.0e-40f, 0.5f}},
    {"NaN controls", 48000.0f, {kNaN, kNaN, kNaN}},
    {"infinite controls", 48000.0f, {kInf, -kInf, kInf}},
    {"rate zero", 0.0f, {0.3f, 1.0f, 1.0f}},
    {"NaN rate", kNaN, {0.3f, 1.0f, 1.0f}},
};

// Runs the VST 2.4 library's processReplacing over the signal in 512-frame
// blocks, with a suspend and resume in the middle, and the LV2 library over
// the same signal in runs of changing lengths (0, 1, odd, large). A
// re-activation would clear the LV2 plug-in's history (its reset test is
// below), so it is no part of this comparison. Both instances are created
// right after the same srand, so they draw the same noise seeds.
TEST(Lv2Face, SoundsBitForBitLikeTheVst2Plugin32BitPath)
{
    Library lv2(FERNQUILL_LV2_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    ASSERT_NE(lv2.handle(), nullptr) << dlerror();
    ASSERT_NE(vst.handle(), nullptr) << dlerror();
    const LV2_Descriptor* d = descriptorOf(lv2);
    ASSERT_NE(d, nullptr);

    const std::vector<float> inL = testChannel(kFrames, 1), inR = testChannel(kFrames, 2);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::srand(77);
        vst2::AEffect* e = openVst(vst);
        ASSERT_NE(e, nullptr);
        std::srand(77);
        Lv2Instance f(d, static_cast<double>(c.rate));
        ASSERT_NE(f.h, nullptr);

        e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, c.rate);
        e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
        for (int32_t i = 0; i < kParamCount; ++i) {
            e->setParameter(e, i, c.values[i]);
            f.controls[i] = c.values[i];
        }

        std::vector<float> vstL(kFrames), vstR(kFrames), lv2L(kFrames, 9.0f), lv2R(kFrames, 9.0f);
        for (int pos = 0; pos < kFrames; pos += 512) {
            if (pos == 3072) {
                e->dispatcher(e, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
                e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
            }
            float* in[2] = {const_cast<float*>(inL.data()) + pos, const_cast<float*>(inR.data()) + pos};
            float* out[2] = {vstL.data() + pos, vstR.data() + pos};
            e->processReplacing(e, in, out, std::min(512, kFrames - pos));
        }
        e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);

        d->activate(f.h);
        const int runs[] = {0, 1, 7, 0, 1000, 333, 2048, 1, 4096};
        int pos = 0;
        for (int i = 0; pos < kFrames; ++i) {
            const int n = std::min(runs[i % (sizeof runs / sizeof runs[0])], kFrames - pos);
            f.connectAudio(inL.data() + pos, inR.data() + pos, lv2L.data() + pos, lv2R.data() + pos);
            d->run(f.h, static_cast<uint32_t>(n));
            pos += n;
        }
        d->deactivate(f.h);
        EXPECT_EQ(std::memcmp(vstL.data(), lv2L.data(), sizeof(float) * kFrames), 0);
        EXPECT_EQ(std::memcmp(vstR.data(), lv2R.data(), sizeof(float) * kFrames), 0);
    }
}

// Hosts may hand the same buffer as input and output; the plug-in does not
// declare inPlaceBroken, so it must give the bits of separate buffers.
TEST(Lv2Face, InPlaceBuffersGiveTheBitsOfSeparateOnes)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);
    const std::vector<float> inL = testChannel(kFrames, 3), inR = testChannel(kFrames, 4);
    for (float rate : {44100.0f, 96000.0f, 384000.0f}) {
        std::srand(5);
        Lv2Instance separate(d, rate);
        std::srand(5);
        Lv2Instance inPlace(d, rate);
        separate.controls[kInput] = inPlace.controls[kInput] = 0.45f;
        separate.controls[kDryWet] = inPlace.controls[kDryWet] = 0.6f;
        std::vector<float> outL(kFrames), outR(kFrames), bufL = inL, bufR = inR;
        separate.connectAudio(inL.data(), inR.data(), outL.data(), outR.data());
        inPlace.connectAudio(bufL.data(), bufR.data(), bufL.data(), bufR.data());
        for (int pos = 0; pos < kFrames; pos += 1000) {
            separate.connectAudio(inL.data() + pos, inR.data() + pos, outL.data() + pos, outR.data() + pos);
            inPlace.connectAudio(bufL.data() + pos, bufR.data() + pos, bufL.data() + pos, bufR.data() + pos);
            d->run(separate.h, 1000);
            d->run(inPlace.h, 1000);
        }
        EXPECT_EQ(std::memcmp(outL.data(), bufL.data(), sizeof(float) * kFrames), 0) << rate;
        EXPECT_EQ(std::memcmp(outR.data(), bufR.data(), sizeof(float) * kFrames), 0) << rate;
    }
}

// A run with any port left unconnected writes nothing and leaves the signal
// memory where it was: connecting everything afterwards gives the bits of an
// instance that never saw those runs.
TEST(Lv2Face, UnconnectedPortsMakeARunDoNothing)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);
    constexpr int kN = 700;
    const std::vector<float> inL = testChannel(kN, 5), inR = testChannel(kN, 6);

    std::srand(11);
    Lv2Instance fresh(d, 48000.0);
    std::vector<float> wantL(kN), wantR(kN);
    fresh.connectAudio(inL.data(), inR.data(), wantL.data(), wantR.data());
    d->run(fresh.h, kN);

    std::srand(11);
    Lv2Instance f(d, 48000.0);
    std::vector<float> outL(kN, 7.0f), outR(kN, 7.0f);
    for (uint32_t missing = 0; missing < kPortCount; ++missing) {
        f.connectAudio(inL.data(), inR.data(), outL.data(), outR.data());
        for (int32_t i = 0; i < kParamCount; ++i)
            d->connect_port(f.h, controlPort(static_cast<ParamIndex>(i)), &f.controls[i]);
        d->connect_port(f.h, missing, nullptr);
        d->run(f.h, kN);
        EXPECT_EQ(outL, std::vector<float>(kN, 7.0f)) << "port " << missing;
        EXPECT_EQ(outR, std::vector<float>(kN, 7.0f)) << "port " << missing;
    }
    // A port index the plug-in does not have is ignored.
    d->connect_port(f.h, kPortCount, nullptr);
    d->connect_port(f.h, 0xffffffffu, nullptr);
    d->connect_port(f.h, kPortCount - 1, &f.controls[kParamCount - 1]);
    d->run(f.h, kN);
    EXPECT_EQ(std::memcmp(wantL.data(), outL.data(), sizeof(float) * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), outR.data(), sizeof(float) * kN), 0);
}

// A control port holding a NaN or an infinity leaves the value last taken
// standing, as the VST 2.4 plug-in refuses such a setParameter: the output
// stays finite and equals that of an instance that never saw the bad value.
TEST(Lv2Face, NonFiniteControlValuesKeepTheLastOne)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);
    constexpr int kN = 500;
    const std::vector<float> inL = testChannel(2 * kN, 8), inR = testChannel(2 * kN, 9);
    const float kInf = std::numeric_limits<float>::infinity();
    for (float bad : {std::nanf(""), kInf, -kInf}) {
        std::srand(21);
        Lv2Instance steady(d, 96000.0);
        std::srand(21);
        Lv2Instance hit(d, 96000.0);
        std::vector<float> wantL(2 * kN), wantR(2 * kN), gotL(2 * kN), gotR(2 * kN);
        steady.controls[kInput] = hit.controls[kInput] = 0.6f;
        steady.controls[kOutput] = hit.controls[kOutput] = 0.8f;
        steady.controls[kDryWet] = hit.controls[kDryWet] = 0.4f;
        for (int half = 0; half < 2; ++half) {
            const int at = half * kN;
            steady.connectAudio(inL.data() + at, inR.data() + at, wantL.data() + at, wantR.data() + at);
            hit.connectAudio(inL.data() + at, inR.data() + at, gotL.data() + at, gotR.data() + at);
            if (half == 1) {
                for (float& c : hit.controls) {
                    c = bad;
                }
            }
            d->run(steady.h, kN);
            d->run(hit.h, kN);
        }
        EXPECT_EQ(std::memcmp(wantL.data(), gotL.data(), sizeof(float) * 2 * kN), 0) << bad;
        EXPECT_EQ(std::memcmp(wantR.data(), gotR.data(), sizeof(float) * 2 * kN), 0) << bad;
    }
}

}  // namespace
