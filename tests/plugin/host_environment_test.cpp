// The VST 2.4 library in every floating-point environment a host may run it
// in, call by call; its suspend and resume, which keep the memory (the VST
// 2.4 plug-in never resets: saved sessions rely on it); and its display
// texts reading back to themselves over the whole float range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/product.h"
#include "tests/face_support.h"
#include "tests/host_environments.h"
#include "vst2/aeffect.h"

namespace {

using namespace vst2;
using fernquill::kInput;
using fernquill::kParamCount;
using fernquill::kStateSize;

std::vector<float> signal(int frames, uint32_t seed)
{
    std::vector<float> v(static_cast<std::size_t>(frames));
    uint32_t x = seed;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(x) / 4294967296.0 - 0.5);
    }
    return v;
}

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// A pull-down rate as a VST 2.4 host hands it (a float), where the ladder's
// blend weights and so the output depend on the last bit of every product.
constexpr float kRate = 44055.944f;

// Every request of the face that touches a value: values that are subnormal
// floats (positive and negative) and values whose display digits round
// differently in other modes, set, read and shown; chunks holding subnormal
// words loaded and saved; blocks in both widths at a tiny Output.
std::vector<facetest::Call> vstScenario()
{
    using facetest::Call;
    using facetest::Record;
    struct World {
        facetest::Library lib{FERNQUILL_PLUGIN_PATH};
        AEffect* e = nullptr;
        std::vector<float> inL = signal(256, 3), inR = signal(256, 4), outL = std::vector<float>(256),
                           outR = std::vector<float>(256);
        std::vector<double> inL64 = std::vector<double>(inL.begin(), inL.end()),
                            inR64 = std::vector<double>(inR.begin(), inR.end()), outL64 = std::vector<double>(256),
                            outR64 = std::vector<double>(256);
        VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                           float opt = 0.0f)
        {
            return e->dispatcher(e, opcode, index, value, ptr, opt);
        }
    };
    auto w = std::make_shared<World>();
    std::srand(21);
    std::vector<Call> calls;
    calls.push_back({"VSTPluginMain, effOpen, effSetSampleRate", false, [w](Record& r) {
                         w->e = facetest::openVst(w->lib);
                         r.put(w->e != nullptr);
                         w->dispatch(effOpen);
                         w->dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
                         w->dispatch(effSetBlockSize, 0, 256);
                     }});
    const float kValues[] = {1.4e-45f, -1.4e-45f, 1.0e-40f, -3.0e-6f, 0.25f, 0.7f, 0.9f, 0.001f, 1.5f, -0.5f, 0.1f};
    for (VstInt32 index = 0; index < kParamCount; ++index) {
        for (float value : kValues) {
            calls.push_back({"setParameter, getParameter, effGetParamDisplay " + std::to_string(index) + " " +
                                 std::to_string(value),
                             false, [w, index, value](Record& r) {
                                 w->e->setParameter(w->e, index, value);
                                 const float stored = w->e->getParameter(w->e, index);
                                 r.put(stored);
                                 char text[kVstMaxParamStrLen + 1] = {};
                                 w->dispatch(effGetParamDisplay, index, 0, text);
                                 r.putText(text);
                             }});
        }
    }
    const float kChunks[][kParamCount] = {
        {1.4e-45f, 1.0e-40f, 0.25f}, {-1.4e-45f, -1.0e-40f, 1.0f}, {0.7f, 1.5f, -0.0f}, {0.5f, 1.4e-45f, 0.8f}};
    for (const auto& values : kChunks) {
        auto bytes = std::make_shared<std::vector<unsigned char>>(kStateSize);
        std::memcpy(bytes->data(), values, kStateSize);
        calls.push_back({"effSetChunk", false, [w, bytes](Record& r) {
                             r.put(w->dispatch(effSetChunk, 0, kStateSize, bytes->data()));
                             for (VstInt32 i = 0; i < kParamCount; ++i) {
                                 const float v = w->e->getParameter(w->e, i);
                                 r.put(v);
                             }
                         }});
        calls.push_back({"effGetChunk", false, [w](Record& r) {
                             void* data = nullptr;
                             const VstIntPtr n = w->dispatch(effGetChunk, 0, 0, &data);
                             r.put(n);
                             r.put(data, static_cast<std::size_t>(n));
                         }});
    }
    calls.push_back({"effMainsChanged on", false, [w](Record&) { w->dispatch(effMainsChanged, 0, 1); }});
    calls.push_back({"processReplacing", true, [w](Record& r) {
                         float* in[2] = {w->inL.data(), w->inR.data()};
                         float* out[2] = {w->outL.data(), w->outR.data()};
                         w->e->processReplacing(w->e, in, out, 256);
                         r.put(w->outL.data(), 256 * sizeof(float));
                         r.put(w->outR.data(), 256 * sizeof(float));
                     }});
    calls.push_back({"processDoubleReplacing", true, [w](Record& r) {
                         double* in[2] = {w->inL64.data(), w->inR64.data()};
                         double* out[2] = {w->outL64.data(), w->outR64.data()};
                         w->e->processDoubleReplacing(w->e, in, out, 256);
                         r.put(w->outL64.data(), 256 * sizeof(double));
                         r.put(w->outR64.data(), 256 * sizeof(double));
                     }});
    calls.push_back({"effMainsChanged off, effClose", false, [w](Record&) {
                         w->dispatch(effMainsChanged, 0, 0);
                         w->dispatch(effClose);
                         w->e = nullptr;
                     }});
    return calls;
}

TEST(Vst2HostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    facetest::Library lib(FERNQUILL_PLUGIN_PATH);
    ASSERT_NE(lib.handle(), nullptr);
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    facetest::expectDefaultResultsInEveryHost(vstScenario);
}

#endif

// The VST 2.4 plug-in has no reset: a suspend and resume between a loud
// block and silence changes no bit of what follows, so the old audio's tail
// plays as it always has.
TEST(Vst2Reset, SuspendAndResumeKeepTheMemory)
{
    facetest::Library lib(FERNQUILL_PLUGIN_PATH);
    std::vector<float> loudL = signal(4096, 5), loudR = signal(4096, 6), outL(4096), outR(4096);
    std::vector<float> silence(512, 0.0f), quiet[2][2];
    for (int suspend = 0; suspend < 2; ++suspend) {
        std::srand(5);
        AEffect* e = facetest::openVst(lib);
        ASSERT_NE(e, nullptr);
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 192000.0f);
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        e->setParameter(e, kInput, 1.0f);
        float* in[2] = {loudL.data(), loudR.data()};
        float* out[2] = {outL.data(), outR.data()};
        e->processReplacing(e, in, out, 4096);
        if (suspend == 1) {
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        }
        quiet[suspend][0].assign(512, 9.0f);
        quiet[suspend][1].assign(512, 9.0f);
        float* quietIn[2] = {silence.data(), silence.data()};
        float* quietOut[2] = {quiet[suspend][0].data(), quiet[suspend][1].data()};
        e->processReplacing(e, quietIn, quietOut, 512);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    EXPECT_EQ(quiet[0][0], quiet[1][0]);
    EXPECT_EQ(quiet[0][1], quiet[1][1]);
    float tail = 0.0f;
    for (float v : quiet[1][0]) {
        tail = std::max(tail, std::fabs(v));
    }
    EXPECT_GT(tail, 0.01f) << "the memory carried over the resume";
}

// Every value's display text, read back as a host would read a typed value,
// gives a value with the same display, for floats in steps over the whole
// range (negative ones too small for the digits among them). Only the
// overflow text is refused.
TEST(Vst2Texts, EveryDisplayReadsBackToAValueWithTheSameDisplay)
{
    facetest::Library lib(FERNQUILL_PLUGIN_PATH);
    AEffect* e = facetest::openVst(lib);
    ASSERT_NE(e, nullptr);
    auto display = [e](float value, char(&text)[kVstMaxParamStrLen + 1]) {
        e->setParameter(e, kInput, value);
        std::memset(text, 0, sizeof text);
        e->dispatcher(e, effGetParamDisplay, kInput, 0, text, 0.0f);
    };
    constexpr uint64_t kStep = 4099;  // prime: the steps meet every exponent and many mantissas
    std::vector<float> values;
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += kStep) {
        const auto word = static_cast<uint32_t>(bits);
        float v = 0.0f;
        std::memcpy(&v, &word, sizeof v);
        if (std::isfinite(v)) {  // refused by setParameter
            values.push_back(v);
        }
    }
    for (float v : {-0.0f, 0.0f, -1.4e-45f, 1.4e-45f, -9.99999e-6f, -1.0e-5f, -1.00001e-5f, 0.25f, 0.7f}) {
        values.push_back(v);
    }
    int failures = 0;
    for (float v : values) {
        char text[kVstMaxParamStrLen + 1], again[kVstMaxParamStrLen + 1];
        display(v, text);
        double back = 0.0;
        if (!fernquill::parseDisplayText(text, back)) {
            if (std::strcmp(text, "Huge!") != 0 && ++failures <= 5) {
                ADD_FAILURE() << "\"" << text << "\" (for " << v << ") does not read back";
            }
            continue;
        }
        display(static_cast<float>(back), again);
        if (std::strcmp(text, again) != 0 && ++failures <= 5) {
            ADD_FAILURE() << v << " shows \"" << text << "\", which reads back as " << back << ", which shows \""
                          << again << "\"";
        }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() << " values";
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
