// The VST 3 bundle's library in every floating-point environment a host may
// run it in, call by call; its activation, which forgets the audio as the
// VST 3 ABI asks; and its texts reading back to themselves over the whole
// float range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "tests/clap/clap_support.h"
#include "tests/host_environments.h"
#include "vst3_support.h"

namespace {

using namespace vst3test;
using claptest::narrowed;
using claptest::testSignal;
using fernquill::kDryWet;
using fernquill::kInput;
using fernquill::kOutput;
using fernquill::kParamCount;
using fernquill::kParams;
using fernquill::kStateSize;

constexpr ParamID kParamIds = static_cast<ParamID>(kParamCount);

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// A value as a call's name shows it: every digit that tells two doubles apart.
std::string named(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Rates hosts give, pull-down rates that are no float, and one just below a
// rate where the ladder gets another rung.
const double kRates[] = {44100.0,          44055.944055944, 47952.047952048, 48000.0, 88111.888111888, 96000.0,
                         176223.776223776, 192000.0,        705599.97,       22050.5, 352799.99999};

// Every call of the face that touches a value, at every rate, with values
// that become subnormal floats, values that round differently in other
// modes, and states holding subnormal words. The module is opened, and the
// host's objects made, outside the host's environment; everything the
// plug-in does runs in it.
std::vector<facetest::Call> vst3Scenario()
{
    using facetest::Call;
    using facetest::Record;
    constexpr int32 kN = 128;
    struct World {
        Module module{FERNQUILL_VST3_LIBRARY};
        HostApplication app;
        std::unique_ptr<Plugin> p;
        std::vector<double> inL = testSignal(kN, 3), inR = testSignal(kN, 4);
        std::vector<float> inL32 = narrowed(inL), inR32 = narrowed(inR);
        std::vector<double> outL = std::vector<double>(kN), outR = std::vector<double>(kN);
        std::vector<float> outL32 = std::vector<float>(kN), outR32 = std::vector<float>(kN);
        Changes changes;
    };
    auto w = std::make_shared<World>();
    w->changes.add(kOutput, 0, 1.0e-40);
    w->changes.add(kInput, 0, 0.7000000001);
    w->changes.add(kDryWet, 40, 0.3333333333333);
    w->changes.add(kOutput, 80, -1.0e-46);
    w->changes.add(kOutput, 90, 0.9000000000001);
    std::srand(21);

    // What the controller holds, as the host reads it.
    auto putValues = [](const std::shared_ptr<World>& world, Record& r) {
        for (ParamID id = 0; id < kParamIds; ++id) {
            const ParamValue v = world->p->controller->getParamNormalized(id);
            r.put(v);
        }
    };

    std::vector<Call> calls;
    calls.push_back({"create, initialize and wire", false, [w](Record& r) {
                         w->p = std::make_unique<Plugin>(w->module, w->app);
                         r.put(w->p->component != nullptr && w->p->processor != nullptr && w->p->controller != nullptr);
                     }});
    for (ParamID id = 0; id < kParamIds; ++id) {
        calls.push_back({"getParameterInfo " + std::to_string(id), false, [w, id](Record& r) {
                             ParameterInfo info{};
                             r.put(w->p->controller->getParameterInfo(static_cast<int32>(id), &info));
                             r.put(info.defaultNormalizedValue);
                             r.put(info.flags);
                         }});
    }
    for (double rate : kRates) {
        const std::string at = " at " + named(rate);
        calls.push_back(
            {"setupProcessing" + at, false, [w, rate](Record& r) { r.put(w->p->setup(kSample64, rate, kN)); }});
        calls.push_back({"setActive(1)" + at, false, [w](Record& r) { r.put(w->p->component->setActive(1)); }});
        calls.push_back({"setProcessing(1)" + at, false, [w](Record& r) { r.put(w->p->processor->setProcessing(1)); }});
        calls.push_back({"process, 32-bit" + at, true, [w](Record& r) {
                             Block<float> b(w->inL32.data(), w->inR32.data(), w->outL32.data(), w->outR32.data(), kN,
                                            &w->changes);
                             r.put(w->p->processor->process(&b.data));
                             r.put(b.output.silenceFlags);
                             r.put(w->outL32.data(), kN * sizeof(float));
                             r.put(w->outR32.data(), kN * sizeof(float));
                         }});
        calls.push_back({"process, 64-bit" + at, true, [w](Record& r) {
                             Block<double> b(w->inL.data(), w->inR.data(), w->outL.data(), w->outR.data(), kN,
                                             &w->changes);
                             r.put(w->p->processor->process(&b.data));
                             r.put(w->outL.data(), kN * sizeof(double));
                             r.put(w->outR.data(), kN * sizeof(double));
                         }});
        calls.push_back({"process, no audio" + at, true, [w](Record& r) {
                             Block<float> b(nullptr, nullptr, nullptr, nullptr, 0, &w->changes);
                             r.put(w->p->processor->process(&b.data));
                         }});
        calls.push_back({"setProcessing(0)" + at, false, [w](Record& r) { r.put(w->p->processor->setProcessing(0)); }});
        calls.push_back({"setActive(0)" + at, false, [w](Record& r) { r.put(w->p->component->setActive(0)); }});
    }
    calls.push_back({"getParamNormalized", false, [w, putValues](Record& r) { putValues(w, r); }});
    const double kSet[] = {1.0e-40, -1.0e-46, 1.4e-45, -1.4e-45, 0.7000000001, 1.0e300, 0.1};
    for (double value : kSet) {
        calls.push_back({"setParamNormalized " + named(value), false, [w, value, putValues](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 r.put(w->p->controller->setParamNormalized(id, value));
                             }
                             putValues(w, r);
                         }});
    }
    const double kPassed[] = {0.25, 1.0e-310, -1.0e-320, 0.7000000001, -0.0};
    for (double value : kPassed) {
        calls.push_back({"plain and normalized " + named(value), false, [w, value](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 const ParamValue plain = w->p->controller->normalizedParamToPlain(id, value);
                                 const ParamValue normalized = w->p->controller->plainParamToNormalized(id, value);
                                 r.put(plain);
                                 r.put(normalized);
                             }
                         }});
    }
    const double kShown[] = {0.25,    0.7,      0.1,     0.999999,     1.0e-40,      -1.0e-40, -3.0e-6,
                             1.4e-45, -1.4e-45, 123.456, 0.3333333333, 0.9000000001, 1.5,      -0.25};
    for (double value : kShown) {
        calls.push_back({"getParamStringByValue " + named(value), false, [w, value](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 String128 text{};
                                 r.put(w->p->controller->getParamStringByValue(id, value, text));
                                 r.put(text, sizeof text);
                             }
                         }});
    }
    const char* const kTyped[] = {"0.25",     "0.249999", "0.7",      "0.699999", "-0.00000",
                                  "0.000001", "1.000000", "12.50000", "0.100000", "0.333333"};
    for (const char* typed : kTyped) {
        auto text = std::make_shared<std::vector<char16>>(kString128Length);
        wideText(typed, text->data());
        calls.push_back({std::string("getParamValueByString ") + typed, false, [w, text](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 ParamValue v = -7.0;
                                 r.put(w->p->controller->getParamValueByString(id, text->data(), &v));
                                 r.put(v);
                             }
                         }});
    }
    const float kStates[][kParamCount] = {
        {1.4e-45f, 1.0e-40f, 0.25f}, {-1.4e-45f, -1.0e-40f, 1.0f}, {0.7f, 1.5f, -0.0f}, {0.1f, 1.0f, 1.0f}};
    for (const auto& values : kStates) {
        // Each call's streams are made ahead, outside the host's environment.
        auto in = std::make_shared<Stream>(std::vector<unsigned char>(kStateSize), 5);
        std::memcpy(in->bytes.data(), values, kStateSize);
        auto mirrored = std::make_shared<Stream>(in->bytes, 5);
        auto out = std::make_shared<Stream>(std::vector<unsigned char>(), 7);
        out->bytes.reserve(64);
        calls.push_back({"setState", false, [w, in](Record& r) { r.put(w->p->component->setState(in.get())); }});
        calls.push_back({"getState", false, [w, out](Record& r) {
                             r.put(w->p->component->getState(out.get()));
                             r.put(out->bytes.data(), out->bytes.size());
                         }});
        calls.push_back({"setComponentState", false, [w, mirrored, putValues](Record& r) {
                             r.put(w->p->controller->setComponentState(mirrored.get()));
                             putValues(w, r);
                         }});
    }
    calls.push_back({"terminate and release", false, [w](Record& r) {
                         w->p->teardown();
                         r.put(w->p->lastComponentCount);
                         r.put(w->p->lastControllerCount);
                     }});
    return calls;
}

TEST(Vst3HostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr);
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    facetest::expectDefaultResultsInEveryHost(vst3Scenario);
}

#endif

// ---- Reset -------------------------------------------------------------------

// A loud block, the format's reset (switching the processor off and on),
// then silence: the same bits as a new instance whose noise words stand
// where the reactivated one's do (each frame steps them once; activation
// leaves them going). Without the reactivation, or with one refused (a
// second setActive(1) while active), the old audio rings on.
template <class Sample>
void expectActivationForgetsTheAudio(double rate)
{
    constexpr int32 kLoud = 4096, kQuiet = 512;
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr);
    const int32 size = sizeof(Sample) == sizeof(double) ? kSample64 : kSample32;
    std::vector<Sample> loudL(kLoud), loudR(kLoud), silence(kQuiet, Sample(0)), outL(kLoud), outR(kLoud);
    for (int32 i = 0; i < kLoud; ++i) {
        loudL[i] = static_cast<Sample>(0.9 * std::sin(0.05 * i));
        loudR[i] = static_cast<Sample>(-0.8 * std::sin(0.031 * i));
    }
    std::vector<Sample> quietL[2], quietR[2];  // without and with the reactivation
    for (int reset = 0; reset < 2; ++reset) {
        HostApplication app;
        std::srand(5);
        Plugin p(m, app);
        ASSERT_NE(p.controller, nullptr);
        ASSERT_TRUE(p.start(size, rate));
        Changes loudest;
        loudest.add(kInput, 0, 1.0);
        Block<Sample> loud(loudL.data(), loudR.data(), outL.data(), outR.data(), kLoud, &loudest);
        ASSERT_EQ(p.processor->process(&loud.data), kResultOk);
        if (reset == 1) {
            ASSERT_EQ(p.processor->setProcessing(0), kResultOk);
            ASSERT_EQ(p.component->setActive(0), kResultOk);
            ASSERT_EQ(p.component->setActive(1), kResultOk);
            ASSERT_EQ(p.processor->setProcessing(1), kResultOk);
        } else {
            ASSERT_EQ(p.component->setActive(1), kResultFalse);
        }
        quietL[reset].assign(kQuiet, Sample(9));
        quietR[reset].assign(kQuiet, Sample(9));
        Block<Sample> quiet(silence.data(), silence.data(), quietL[reset].data(), quietR[reset].data(), kQuiet,
                            nullptr);
        ASSERT_EQ(p.processor->process(&quiet.data), kResultOk);
    }

    std::srand(5);
    fernquill::SignalState fresh;
    fernquill::seedSignalState(fresh);
    for (int32 i = 0; i < kLoud; ++i) {
        fresh.noiseL = fernquill::nextNoise(fresh.noiseL);
        fresh.noiseR = fernquill::nextNoise(fresh.noiseR);
    }
    const float values[kParamCount] = {1.0f, kParams[kOutput].defaultValue, kParams[kDryWet].defaultValue};
    std::vector<Sample> wantL(kQuiet), wantR(kQuiet);
    const Sample* in[2] = {silence.data(), silence.data()};
    Sample* want[2] = {wantL.data(), wantR.data()};
    const fernquill::BlockSettings settings = fernquill::settingsForBlock(fernquill::narrowToFloat(rate), values);
    if constexpr (sizeof(Sample) == sizeof(double)) {
        fernquill::processDoubleBlock(fresh, settings, in, want, kQuiet);
    } else {
        fernquill::processFloatBlock(fresh, settings, in, want, kQuiet);
    }
    EXPECT_EQ(std::memcmp(quietL[1].data(), wantL.data(), sizeof(Sample) * kQuiet), 0);
    EXPECT_EQ(std::memcmp(quietR[1].data(), wantR.data(), sizeof(Sample) * kQuiet), 0);
    double heldOver = 0.0, afterReset = 0.0;
    for (int32 i = 0; i < kQuiet; ++i) {
        heldOver = std::max(heldOver, std::fabs(static_cast<double>(quietL[0][i])));
        afterReset = std::max(afterReset, std::fabs(static_cast<double>(quietL[1][i])));
    }
    EXPECT_GT(heldOver, 0.1) << "without a reactivation the old audio rings on";
    EXPECT_LT(afterReset, 1.0e-6);
}

TEST(Vst3Reset, ActivationForgetsTheAudioAsANewInstanceWould)
{
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        expectActivationForgetsTheAudio<float>(rate);
        expectActivationForgetsTheAudio<double>(rate);
    }
}

// ---- Texts -------------------------------------------------------------------

// Every value's text reads back to a value with the same text, for floats in
// steps over the whole range (negative ones too small for the digits among
// them), through the controller's own text calls and their UTF-16. A text
// with digits must read back at all; one without (an overflow or NaN text)
// may be refused.
TEST(Vst3Texts, EveryTextReadsBackToAValueWithTheSameText)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_NE(p.controller, nullptr);
    constexpr uint64_t kStep = 12289;  // prime: the steps meet every exponent and many mantissas
    std::vector<float> values;
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += kStep) {
        const auto word = static_cast<uint32_t>(bits);
        float v = 0.0f;
        std::memcpy(&v, &word, sizeof v);
        values.push_back(v);
    }
    for (float v : {-0.0f, 0.0f, -1.4e-45f, 1.4e-45f, -9.99999e-6f, -1.0e-5f, -1.00001e-5f, 0.25f, 0.7f}) {
        values.push_back(v);
    }
    int failures = 0;
    for (ParamID id = 0; id < kParamIds; ++id) {
        for (float v : values) {
            String128 text{}, again{};
            ASSERT_EQ(p.controller->getParamStringByValue(id, v, text), kResultOk) << v;
            ParamValue back = 0.0;
            if (p.controller->getParamValueByString(id, text, &back) != kResultOk) {
                const bool digits = narrowText(text).find_first_of("0123456789") != std::string::npos;
                if (digits && ++failures <= 5) {
                    ADD_FAILURE() << "parameter " << id << ": \"" << narrowText(text) << "\" (for " << v
                                  << ") does not read back";
                }
                continue;
            }
            ASSERT_EQ(p.controller->getParamStringByValue(id, back, again), kResultOk);
            if (narrowText(text) != narrowText(again) && ++failures <= 5) {
                ADD_FAILURE() << "parameter " << id << ": " << v << " shows \"" << narrowText(text)
                              << "\", which reads back as " << back << ", which shows \"" << narrowText(again) << "\"";
            }
        }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() * kParamCount << " values";
}

}  // namespace
