// The LV2 library in every floating-point environment a host may run it
// in, call by call; and its re-activation, which forgets the audio as the
// LV2 standard asks. (The LV2 plug-in has no texts and no state of its own:
// the host shows and saves its control ports.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "lv2_support.h"
#include "tests/host_environments.h"

namespace {

using namespace lv2test;

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// Rates hosts give, pull-down rates that are no float, and one just below a
// rate where the ladder gets another rung.
const double kRates[] = {44100.0,          44055.944055944, 47952.047952048, 48000.0, 88111.888111888, 96000.0,
                         176223.776223776, 192000.0,        705599.97,       22050.5, 352799.99999};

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
    for (double rate : kRates) {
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

// A loud run, deactivate and activate, then silence: the same bits as a new
// instance whose noise words stand where the re-activated one's do (each
// frame steps them once; activation leaves them going). Without the
// re-activation, the old audio rings on.
TEST(Lv2Reset, ReactivationForgetsTheAudioAsANewInstanceWould)
{
    constexpr uint32_t kLoud = 4096, kQuiet = 512;
    Library lib(FERNQUILL_LV2_LIBRARY);
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);
    std::vector<float> loudL(kLoud), loudR(kLoud), outL(kLoud), outR(kLoud), silence(kQuiet, 0.0f);
    for (uint32_t i = 0; i < kLoud; ++i) {
        loudL[i] = static_cast<float>(0.9 * std::sin(0.05 * i));
        loudR[i] = static_cast<float>(-0.8 * std::sin(0.031 * i));
    }
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        std::vector<float> quietL[2], quietR[2];  // without and with the re-activation
        for (int reset = 0; reset < 2; ++reset) {
            std::srand(5);
            Lv2Instance f(d, rate);
            ASSERT_NE(f.h, nullptr);
            f.controls[kInput] = 1.0f;
            d->activate(f.h);
            f.connectAudio(loudL.data(), loudR.data(), outL.data(), outR.data());
            d->run(f.h, kLoud);
            if (reset == 1) {
                d->deactivate(f.h);
                d->activate(f.h);
            }
            quietL[reset].assign(kQuiet, 9.0f);
            quietR[reset].assign(kQuiet, 9.0f);
            f.connectAudio(silence.data(), silence.data(), quietL[reset].data(), quietR[reset].data());
            d->run(f.h, kQuiet);
            d->deactivate(f.h);
        }

        std::srand(5);
        SignalState fresh;
        seedSignalState(fresh);
        for (uint32_t i = 0; i < kLoud; ++i) {
            fresh.noiseL = nextNoise(fresh.noiseL);
            fresh.noiseR = nextNoise(fresh.noiseR);
        }
        const float values[kParamCount] = {1.0f, kParams[kOutput].defaultValue, kParams[kDryWet].defaultValue};
        std::vector<float> wantL(kQuiet), wantR(kQuiet);
        const float* in[2] = {silence.data(), silence.data()};
        float* want[2] = {wantL.data(), wantR.data()};
        processFloatBlock(fresh, settingsForBlock(narrowToFloat(rate), values), in, want, kQuiet);
        EXPECT_EQ(std::memcmp(quietL[1].data(), wantL.data(), sizeof(float) * kQuiet), 0);
        EXPECT_EQ(std::memcmp(quietR[1].data(), wantR.data(), sizeof(float) * kQuiet), 0);
        float heldOver = 0.0f, afterReset = 0.0f;
        for (uint32_t i = 0; i < kQuiet; ++i) {
            heldOver = std::max(heldOver, std::fabs(quietL[0][i]));
            afterReset = std::max(afterReset, std::fabs(quietL[1][i]));
        }
        EXPECT_GT(heldOver, 0.1f) << "without a re-activation the old audio rings on";
        EXPECT_LT(afterReset, 1.0e-6f);
    }
}

}  // namespace
