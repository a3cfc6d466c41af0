// The VST 3 bundle's library in every floating-point environment a host may
// run it in, call by call; its activation, which forgets the audio as the
// VST 3 ABI asks; and its texts reading back to themselves over the whole
// float range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/clap/clap_support.h"
#include "tests/face_scenarios.h"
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

// The loops below run from 0 to this count, so they take parameter ids to be consecutive from
// zero. The cast gives the bound the unsigned type of the loop variable.
constexpr ParamID kParamIds = static_cast<ParamID>(kParamCount);

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// A value as a call's name shows it: every digit that tells two doubles apart.
std::string named(double value)
{
    // The longest finite result is 24 characters (sign, 17 digits, point, and an exponent such as
    // e-310), so 32 bytes hold it with its terminator. 0.1 comes out as 0.10000000000000001.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Every call of the face that touches a value, at every rate, with values
// that become subnormal floats, values that round differently in other
// modes, and states holding subnormal words. The module is opened, and the
// host's objects made, outside the host's environment; everything the
// plug-in does runs in it.
std::vector<facetest::Call> vst3Scenario()
{
    using facetest::Call;
    using facetest::Record;
    // Frames per block. The change offsets used below (0, 40, 80 and 90) all lie inside it.
    constexpr int32 kN = 128;
    // What the calls share. Members are destroyed in reverse order, so the plug-in goes before the
    // host application it was given and before the module that holds its code. Keep module and app
    // ahead of p.
    struct World {
        Module module{FERNQUILL_VST3_LIBRARY};
        HostApplication app;
        std::unique_ptr<Plugin> p;
        std::vector<double> inL = testSignal(kN, 3), inR = testSignal(kN, 4);
        // Built from inL and inR, which must therefore stay declared above.
        std::vector<float> inL32 = narrowed(inL), inR32 = narrowed(inR);
        std::vector<double> outL = std::vector<double>(kN), outR = std::vector<double>(kN);
        std::vector<float> outL32 = std::vector<float>(kN), outR32 = std::vector<float>(kN);
        Changes changes;
    };
    // Each call's closure holds a share of this, so the world outlives this function and lasts
    // until the last of the calls is gone.
    auto w = std::make_shared<World>();
    // As a float 1.0e-40 is subnormal, the smallest normal one being about 1.18e-38. -1.0e-46 is
    // nearer to zero than to the smallest subnormal, about 1.4e-45: rounding to nearest gives -0,
    // rounding down gives -1.4e-45. The longer decimals have no exact float, so their last bit
    // depends on the rounding mode.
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

    // The order is part of the scenario: the calls work on one plug-in, and each finds it as the
    // one before left it. The flag in the middle is true for the process calls alone.
    std::vector<Call> calls;
    // Until this call has run p is null, and the later ones use it unchecked, so it has to stay
    // first. Making the plug-in inside the call puts its construction into the host's environment
    // too.
    calls.push_back({"create, initialize and wire", false, [w](Record& r) {
                         w->p = std::make_unique<Plugin>(w->module, w->app);
                         r.put(w->p->component != nullptr && w->p->processor != nullptr && w->p->controller != nullptr);
                     }});
    for (ParamID id = 0; id < kParamIds; ++id) {
        // The id is captured by value because the closure runs long after the loop has ended. The
        // same number serves as the index that getParameterInfo takes.
        calls.push_back({"getParameterInfo " + std::to_string(id), false, [w, id](Record& r) {
                             ParameterInfo info{};
                             r.put(w->p->controller->getParameterInfo(static_cast<int32>(id), &info));
                             r.put(info.defaultNormalizedValue);
                             r.put(info.flags);
                         }});
    }
    // One full cycle for each rate. VST 3 allows setupProcessing only while the component is
    // inactive, so the two switching-off calls at the end are what lets the next rate be set up.
    for (double rate : facetest::kScenarioRates) {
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
                             // Recorded as raw bytes, 128 * 4 = 512 a channel, so that even a zero
                             // of the other sign makes a different record.
                             r.put(w->outL32.data(), kN * sizeof(float));
                             r.put(w->outR32.data(), kN * sizeof(float));
                         }});
        // Goes on from the audio and parameter values the 32-bit block left behind, and sends the
        // same changes again.
        calls.push_back({"process, 64-bit" + at, true, [w](Record& r) {
                             Block<double> b(w->inL.data(), w->inR.data(), w->outL.data(), w->outR.data(), kN,
                                             &w->changes);
                             r.put(w->p->processor->process(&b.data));
                             r.put(w->outL.data(), kN * sizeof(double));
                             r.put(w->outR.data(), kN * sizeof(double));
                         }});
        calls.push_back({"process, no audio" + at, true, [w](Record& r) {
                             // A block of no frames and null channels, which VST 3 hosts use to
                             // pass on parameter changes alone. The changes at 40, 80 and 90 then
                             // lie past its end.
                             Block<float> b(nullptr, nullptr, nullptr, nullptr, 0, &w->changes);
                             r.put(w->p->processor->process(&b.data));
                         }});
        calls.push_back({"setProcessing(0)" + at, false, [w](Record& r) { r.put(w->p->processor->setProcessing(0)); }});
        calls.push_back({"setActive(0)" + at, false, [w](Record& r) { r.put(w->p->component->setActive(0)); }});
    }
    calls.push_back({"getParamNormalized", false, [w, putValues](Record& r) { putValues(w, r); }});
    // Besides the subnormal and rounding cases these go out of range: the negative ones are below
    // the normalized 0 to 1, and 1.0e300 is past the largest float, about 3.4e38.
    const double kSet[] = {1.0e-40, -1.0e-46, 1.4e-45, -1.4e-45, 0.7000000001, 1.0e300, 0.1};
    for (double value : kSet) {
        calls.push_back({"setParamNormalized " + named(value), false, [w, value, putValues](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 r.put(w->p->controller->setParamNormalized(id, value));
                             }
                             // Read back only after every parameter has been set, so a set that
                             // disturbs another parameter's value shows as well.
                             putValues(w, r);
                         }});
    }
    // 1.0e-310 and -1.0e-320 are subnormal even as doubles, which a host that flushes subnormals
    // would turn into zeros. -0.0 is there for its sign.
    const double kPassed[] = {0.25, 1.0e-310, -1.0e-320, 0.7000000001, -0.0};
    for (double value : kPassed) {
        calls.push_back({"plain and normalized " + named(value), false, [w, value](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 // Not a round trip: the same number goes in once as a normalized
                                 // value and once as a plain one.
                                 const ParamValue plain = w->p->controller->normalizedParamToPlain(id, value);
                                 const ParamValue normalized = w->p->controller->plainParamToNormalized(id, value);
                                 r.put(plain);
                                 r.put(normalized);
                             }
                         }});
    }
    for (double value : facetest::kScenarioShown) {
        calls.push_back({"getParamStringByValue " + named(value), false, [w, value](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 // Zeroed because the whole array is recorded, not just the text
                                 // up to its terminator; leftover stack contents would make equal
                                 // texts differ.
                                 String128 text{};
                                 r.put(w->p->controller->getParamStringByValue(id, value, text));
                                 r.put(text, sizeof text);
                             }
                         }});
    }
    for (const char* typed : facetest::kScenarioTyped) {
        // Widened while the scenario is built, so the conversion stays out of the host's
        // environment. The closure shares ownership of the buffer, and every parameter reads the
        // same text.
        auto text = std::make_shared<std::vector<char16>>(kString128Length);
        wideText(typed, text->data());
        calls.push_back({std::string("getParamValueByString ") + typed, false, [w, text](Record& r) {
                             for (ParamID id = 0; id < kParamIds; ++id) {
                                 // No normalized value is negative, so a call that refuses the
                                 // text and leaves v alone is recorded as -7.
                                 ParamValue v = -7.0;
                                 r.put(w->p->controller->getParamValueByString(id, text->data(), &v));
                                 r.put(v);
                             }
                         }});
    }
    for (const auto& values : facetest::kScenarioStates) {
        // Each call's streams are made ahead, outside the host's environment.
        auto in = std::make_shared<Stream>(std::vector<unsigned char>(kStateSize), 5);
        std::memcpy(in->bytes.data(), values, kStateSize);
        // The controller gets the same bytes through a stream of its own, since setState has by
        // then read from the first one.
        auto mirrored = std::make_shared<Stream>(in->bytes, 5);
        auto out = std::make_shared<Stream>(std::vector<unsigned char>(), 7);
        // Room for the state in advance, so that writing up to 64 bytes does not make the vector
        // allocate during the call.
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
    // Torn down by an explicit call, so that the release is recorded and runs in the host's
    // environment instead of waiting for the world's destruction. No call that uses the plug-in
    // may follow.
    calls.push_back({"terminate and release", false, [w](Record& r) {
                         w->p->teardown();
                         r.put(w->p->lastComponentCount);
                         r.put(w->p->lastControllerCount);
                     }});
    return calls;
}

TEST(Vst3HostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    // Checked ahead of the skip below, so a library that does not open fails the test on every
    // processor.
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr);
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    // Passed as a function, not as a list of calls: a scenario uses up its plug-in and streams, so
    // each run needs a newly built one.
    facetest::expectDefaultResultsInEveryHost(vst3Scenario);
}

#endif

// ---- Reset -------------------------------------------------------------------

// The VST 3 ABI's reset, switching the processor off and on: a loud block
// with Input at 1.0 from its first frame, the reactivation, then the silence
// (tests/face_scenarios.h). Without the reactivation, or with one refused (a
// second setActive(1) while active), the old audio rings on.
template <class Sample>
void expectActivationForgetsTheAudio(double rate)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr);
    const int32 size = sizeof(Sample) == sizeof(double) ? kSample64 : kSample32;
    // The ASSERTs in this callback return from the callback alone, not from the test.
    facetest::expectResetForgetsTheAudio<Sample>(rate, [&m, size, rate](bool reset, facetest::ResetSignals<Sample>& s,
                                                                        std::vector<Sample>& quietL,
                                                                        std::vector<Sample>& quietR) {
        using Signals = facetest::ResetSignals<Sample>;
        // A new instance for each run, so no audio carries over from one to the next.
        HostApplication app;
        Plugin p(m, app);
        ASSERT_NE(p.controller, nullptr);
        ASSERT_TRUE(p.start(size, rate));
        Changes loudest;
        loudest.add(kInput, 0, 1.0);
        Block<Sample> loud(s.loudL.data(), s.loudR.data(), s.outL.data(), s.outR.data(), Signals::kLoud, &loudest);
        ASSERT_EQ(p.processor->process(&loud.data), kResultOk);
        if (reset) {
            ASSERT_EQ(p.processor->setProcessing(0), kResultOk);
            ASSERT_EQ(p.component->setActive(0), kResultOk);
            ASSERT_EQ(p.component->setActive(1), kResultOk);
            ASSERT_EQ(p.processor->setProcessing(1), kResultOk);
        } else {
            // The component is still active from start, so this must be refused and leave the
            // ringing audio as it is.
            ASSERT_EQ(p.component->setActive(1), kResultFalse);
        }
        // Without changes Input stays at the 1.0 of the loud block. Both channels read the one
        // silent buffer.
        Block<Sample> quiet(s.silence.data(), s.silence.data(), quietL.data(), quietR.data(), Signals::kQuiet,
                            nullptr);
        ASSERT_EQ(p.processor->process(&quiet.data), kResultOk);
    });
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

// Every value's text reads back to a value with the same text through the
// controller's own text calls and their UTF-16 (tests/face_scenarios.h).
TEST(Vst3Texts, EveryTextReadsBackToAValueWithTheSameText)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_NE(p.controller, nullptr);
    using Text = std::array<char16, kString128Length>;
    // Text is a std::array because, unlike a plain String128, it can be copied and compared as a
    // value.
    facetest::expectEveryTextReadsBack<Text>(
        [&p](ParamID id, double value, Text& text) {
            return p.controller->getParamStringByValue(id, value, text.data()) == kResultOk;
        },
        [&p](ParamID id, const Text& text, double& value) {
            // The interface takes a pointer to non-const text, while the callback is handed a
            // const one.
            return p.controller->getParamValueByString(id, const_cast<char16*>(text.data()), &value) == kResultOk;
        },
        [](const Text& text) { return narrowText(text.data()); });
}

}  // namespace
