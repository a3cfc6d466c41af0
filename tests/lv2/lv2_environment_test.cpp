// The LV2 library in every floating-point environment a host may run it
// in, call by call; and its re-activation, which forgets the audio as the
// LV2 standard asks. (The LV2 plug-in has no texts and no state of its own:
// the host shows and saves its control ports.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lv2_support.h"
#include "tests/face_scenarios.h"
#include "tests/host_environments.h"

namespace {

using namespace lv2test;

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// Per rate: an instance made, connected, activated, run with controls that
// are subnormal floats (positive and negative), re-activated, run again and
// cleaned up, every call in the host's environment.
std::vector<facetest::Call> lv2Scenario()
{
    using facetest::Call;
    using facetest::Record;
    struct World {
        Library lib{FERNQUILL_LV2_LIBRARY};
        const LV2_Descriptor* d = descriptorOf(lib);
        LV2_Handle h = nullptr;
        std::vector<float> inL = testChannel(128, 3), inR = testChannel(128, 4);
        std::vector<float> outL = std::vector<float>(128), outR = std::vector<float>(128);
        float controls[kParamCount] = {0.7f, 1.4e-45f, 0.3f};
    };
    auto w = std::make_shared<World>();
    std::srand(21);
    std::vector<Call> calls;
    for (double rate : facetest::kScenarioRates) {
        const std::string at = " at " + std::to_string(rate);
        calls.push_back({"instantiate" + at, false, [w, rate](Record& r) {
                             w->h = w->d->instantiate(w->d, rate, "/nonexistent/", nullptr);
                             r.put(w->h != nullptr);
                         }});
        calls.push_back({"connect_port" + at, false, [w](Record&) {
                             for (int32_t i = 0; i < kParamCount; ++i)
                                 w->d->connect_port(w->h, controlPort(static_cast<ParamIndex>(i)), &w->controls[i]);
                             w->d->connect_port(w->h, kInL, w->inL.data());
                             w->d->connect_port(w->h, kInR, w->inR.data());
                             w->d->connect_port(w->h, kOutL, w->outL.data());
                             w->d->connect_port(w->h, kOutR, w->outR.data());
                         }});
        for (int pass = 0; pass < 2; ++pass) {
            calls.push_back({"activate" + at, false, [w](Record&) { w->d->activate(w->h); }});
            calls.push_back({"run" + at, true, [w, pass](Record& r) {
                                 w->controls[kOutput] = pass == 0 ? 1.4e-45f : -1.0e-40f;
                                 w->d->run(w->h, 128);
                                 r.put(w->outL.data(), 128 * sizeof(float));
                                 r.put(w->outR.data(), 128 * sizeof(float));
                                 w->controls[kOutput] = 0.9f;
                                 w->d->run(w->h, 128);
                                 r.put(w->outL.data(), 128 * sizeof(float));
                                 r.put(w->outR.data(), 128 * sizeof(float));
                             }});
            calls.push_back({"deactivate" + at, false, [w](Record&) { w->d->deactivate(w->h); }});
        }
        calls.push_back({"cleanup" + at, false, [w](Record&) { w->d->cleanup(w->h); }});
    }
    return calls;
}

TEST(Lv2HostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    ASSERT_NE(descriptorOf(lib), nullptr);
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    facetest::expectDefaultResultsInEveryHost(lv2Scenario);
}

#endif

// The LV2 standard's reset, deactivating and activating: a loud run with
// Input at 1.0, the re-activation (or none), then the silence
// (tests/face_scenarios.h).
TEST(Lv2Reset, ReactivationForgetsTheAudioAsANewInstanceWould)
{
    Library lib(FERNQUILL_LV2_LIBRARY);
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        facetest::expectResetForgetsTheAudio<float>(rate, [d, rate](bool reset, facetest::ResetSignals<float>& s,
                                                                    std::vector<float>& quietL,
                                                                    std::vector<float>& quietR) {
            using Signals = facetest::ResetSignals<float>;
            Lv2Instance f(d, rate);
            ASSERT_NE(f.h, nullptr);
            f.controls[kInput] = 1.0f;
            d->activate(f.h);
            f.connectAudio(s.loudL.data(), s.loudR.data(), s.outL.data(), s.outR.data());
            d->run(f.h, Signals::kLoud);
            if (reset) {
                d->deactivate(f.h);
                d->activate(f.h);
            }
            f.connectAudio(s.silence.data(), s.silence.data(), quietL.data(), quietR.data());
            d->run(f.h, Signals::kQuiet);
            d->deactivate(f.h);
        });
    }
}

}  // namespace
