// The CLAP library in every floating-point environment a host may run it
// in, call by call; its reset, which forgets the audio as CLAP asks; and
// its texts reading back to themselves over the whole float range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap_support.h"
#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "tests/host_environments.h"

namespace {

using namespace claptest;

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// Rates hosts give, pull-down rates that are no float, and one just below a
// rate where the ladder gets another rung.
const double kRates[] = {44100.0,          44055.944055944, 47952.047952048, 48000.0, 88111.888111888, 96000.0,
                         176223.776223776, 192000.0,        705599.97,       22050.5, 352799.99999};

// Every call of the face that touches a value, at every rate, with values
// that become subnormal floats, values that round differently in other
// modes, and states holding subnormal words.
std::vector<facetest::Call> clapScenario()
{
    using facetest::Call;
    using facetest::Record;
    struct World {
        Entry entry{FERNQUILL_CLAP_LIBRARY};
        TestHost host;
        const clap::Plugin* p = nullptr;
        const clap::PluginParams* params = nullptr;
        const clap::PluginState* state = nullptr;
        std::vector<double> inL = testSignal(128, 3), inR = testSignal(128, 4);
        std::vector<float> inL32 = narrowed(inL), inR32 = narrowed(inR);
        std::vector<double> outL = std::vector<double>(128), outR = std::vector<double>(128);
        std::vector<float> outL32 = std::vector<float>(128), outR32 = std::vector<float>(128);
        EventList events;
    };
    auto w = std::make_shared<World>();
    w->events.add(0, kOutput, 1.0e-40);
    w->events.add(0, kInput, 0.7000000001);
    w->events.add(40, kDryWet, 0.3333333333333);
    w->events.add(80, kOutput, -1.0e-46);
    w->events.add(90, kOutput, 0.9000000000001);
    std::srand(21);

    std::vector<Call> calls;
    calls.push_back(
        {"create_plugin and init", false, [w](Record& r) {
             w->p = w->entry.factory->create_plugin(w->entry.factory, &w->host.record, "org.tallowmere.fernquill");
             r.put(w->p != nullptr && w->p->init(w->p));
             w->params = static_cast<const clap::PluginParams*>(w->p->get_extension(w->p, clap::kExtParams));
             w->state = static_cast<const clap::PluginState*>(w->p->get_extension(w->p, clap::kExtState));
         }});
    for (clap::Id id = 0; id < kParamCount; ++id) {
        calls.push_back({"get_info " + std::to_string(id), false, [w, id](Record& r) {
                             clap::ParamInfo info{};
                             r.put(w->params->get_info(w->p, id, &info));
                             r.put(info.min_value);
                             r.put(info.max_value);
                             r.put(info.default_value);
                         }});
    }
    for (double rate : kRates) {
        const std::string at = " at " + std::to_string(rate);
        calls.push_back({"activate" + at, false, [w, rate](Record& r) { r.put(w->p->activate(w->p, rate, 1, 4096)); }});
        calls.push_back({"process, 32-bit" + at, true, [w](Record& r) {
                             Block<float> b(w->inL32.data(), w->inR32.data(), w->outL32.data(), w->outR32.data(), 128,
                                            w->events.list());
                             b.output.constant_mask = 3;
                             r.put(w->p->process(w->p, &b.process));
                             r.put(b.output.constant_mask);
                             r.put(w->outL32.data(), 128 * sizeof(float));
                             r.put(w->outR32.data(), 128 * sizeof(float));
                         }});
        calls.push_back({"process, 64-bit" + at, true, [w](Record& r) {
                             Block<double> b(w->inL.data(), w->inR.data(), w->outL.data(), w->outR.data(), 128,
                                             w->events.list());
                             r.put(w->p->process(w->p, &b.process));
                             r.put(w->outL.data(), 128 * sizeof(double));
                             r.put(w->outR.data(), 128 * sizeof(double));
                         }});
        calls.push_back({"reset" + at, true, [w](Record&) { w->p->reset(w->p); }});
        calls.push_back({"deactivate" + at, false, [w](Record&) { w->p->deactivate(w->p); }});
    }
    for (clap::Id id = 0; id < kParamCount; ++id) {
        calls.push_back({"get_value " + std::to_string(id), false, [w, id](Record& r) {
                             double v = 0.0;
                             r.put(w->params->get_value(w->p, id, &v));
                             r.put(v);
                         }});
    }
    const double kShown[] = {0.25,    0.7,      0.1,     0.999999,     1.0e-40,      -1.0e-40, -3.0e-6,
                             1.4e-45, -1.4e-45, 123.456, 0.3333333333, 0.9000000001, 1.5,      -0.25};
    for (double value : kShown) {
        calls.push_back({"value_to_text " + std::to_string(value), false, [w, value](Record& r) {
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 char text[256] = {};
                                 r.put(w->params->value_to_text(w->p, id, value, text, sizeof text));
                                 r.putText(text);
                             }
                         }});
    }
    const char* const kTyped[] = {"0.25",     "0.249999", "0.7",      "0.699999", "-0.00000",
                                  "0.000001", "1.000000", "12.50000", "0.100000", "0.333333"};
    for (const char* text : kTyped) {
        calls.push_back({std::string("text_to_value ") + text, false, [w, text](Record& r) {
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 double v = -7.0;
                                 r.put(w->params->text_to_value(w->p, id, text, &v));
                                 r.put(v);
                             }
                         }});
    }
    calls.push_back({"flush", false, [w](Record& r) {
                         w->params->flush(w->p, w->events.list(), nullptr);
                         for (clap::Id id = 0; id < kParamCount; ++id) {
                             double v = 0.0;
                             w->params->get_value(w->p, id, &v);
                             r.put(v);
                         }
                     }});
    const float kStates[][kParamCount] = {
        {1.4e-45f, 1.0e-40f, 0.25f}, {-1.4e-45f, -1.0e-40f, 1.0f}, {0.7f, 1.5f, -0.0f}, {0.1f, 1.0f, 1.0f}};
    for (const auto& values : kStates) {
        auto bytes = std::make_shared<std::vector<unsigned char>>(kStateSize);
        std::memcpy(bytes->data(), values, kStateSize);
        calls.push_back({"load_state", false, [w, bytes](Record& r) {
                             ReadStream in(*bytes, 5);
                             r.put(w->state->load(w->p, &in.record));
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 double v = 0.0;
                                 w->params->get_value(w->p, id, &v);
                                 r.put(v);
                             }
                         }});
        calls.push_back({"save_state", false, [w](Record& r) {
                             WriteStream out(7);
                             r.put(w->state->save(w->p, &out.record));
                             r.put(out.bytes.data(), out.bytes.size());
                         }});
    }
    calls.push_back({"destroy", false, [w](Record&) {
                         w->p->destroy(w->p);
                         w->p = nullptr;
                     }});
    return calls;
}

TEST(ClapHostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr);
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    facetest::expectDefaultResultsInEveryHost(clapScenario);
}

#endif

// ---- Reset -------------------------------------------------------------------

// A loud block, the format's reset, then silence: the same bits as a new
// instance whose noise words stand where the reset one's do (each frame steps
// them once; a reset leaves them going). Without the reset, the old audio
// rings on.
template <class Sample>
void expectResetForgetsTheAudio(double rate)
{
    constexpr uint32_t kLoud = 4096, kQuiet = 512;
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr);
    std::vector<Sample> loudL(kLoud), loudR(kLoud), silence(kQuiet, Sample(0)), outL(kLoud), outR(kLoud);
    for (uint32_t i = 0; i < kLoud; ++i) {
        loudL[i] = static_cast<Sample>(0.9 * std::sin(0.05 * i));
        loudR[i] = static_cast<Sample>(-0.8 * std::sin(0.031 * i));
    }
    std::vector<Sample> quietL[2], quietR[2];  // without and with the reset
    for (int reset = 0; reset < 2; ++reset) {
        TestHost host;
        std::srand(5);
        Instance f(e, host);
        ASSERT_NE(f.p, nullptr);
        ASSERT_TRUE(f.p->activate(f.p, rate, 1, kLoud));
        ASSERT_TRUE(f.p->start_processing(f.p));
        EventList loudest;
        loudest.add(0, kInput, 1.0);
        Block<Sample> loud(loudL.data(), loudR.data(), outL.data(), outR.data(), kLoud, loudest.list());
        ASSERT_EQ(f.p->process(f.p, &loud.process), clap::kProcessContinue);
        if (reset == 1) {
            f.p->reset(f.p);
        }
        quietL[reset].assign(kQuiet, Sample(9));
        quietR[reset].assign(kQuiet, Sample(9));
        Block<Sample> quiet(silence.data(), silence.data(), quietL[reset].data(), quietR[reset].data(), kQuiet,
                            nullptr);
        ASSERT_EQ(f.p->process(f.p, &quiet.process), clap::kProcessContinue);
        f.p->stop_processing(f.p);
    }

    std::srand(5);
    SignalState fresh;
    seedSignalState(fresh);
    for (uint32_t i = 0; i < kLoud; ++i) {
        fresh.noiseL = nextNoise(fresh.noiseL);
        fresh.noiseR = nextNoise(fresh.noiseR);
    }
    const float values[kParamCount] = {1.0f, kParams[kOutput].defaultValue, kParams[kDryWet].defaultValue};
    std::vector<Sample> wantL(kQuiet), wantR(kQuiet);
    const Sample* in[2] = {silence.data(), silence.data()};
    Sample* want[2] = {wantL.data(), wantR.data()};
    const BlockSettings settings = settingsForBlock(narrowToFloat(rate), values);
    if constexpr (sizeof(Sample) == sizeof(double)) {
        processDoubleBlock(fresh, settings, in, want, kQuiet);
    } else {
        processFloatBlock(fresh, settings, in, want, kQuiet);
    }
    EXPECT_EQ(std::memcmp(quietL[1].data(), wantL.data(), sizeof(Sample) * kQuiet), 0);
    EXPECT_EQ(std::memcmp(quietR[1].data(), wantR.data(), sizeof(Sample) * kQuiet), 0);
    double heldOver = 0.0, afterReset = 0.0;
    for (uint32_t i = 0; i < kQuiet; ++i) {
        heldOver = std::max(heldOver, std::fabs(static_cast<double>(quietL[0][i])));
        afterReset = std::max(afterReset, std::fabs(static_cast<double>(quietL[1][i])));
    }
    EXPECT_GT(heldOver, 0.1) << "without a reset the old audio rings on";
    EXPECT_LT(afterReset, 1.0e-6);
}

TEST(ClapReset, ForgetsTheAudioAsANewInstanceWould)
{
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        expectResetForgetsTheAudio<float>(rate);
        expectResetForgetsTheAudio<double>(rate);
    }
}

// ---- Texts -------------------------------------------------------------------

// Every value's text reads back to a value with the same text, for floats in
// steps over the whole range (negative ones too small for the digits among
// them), through the face's own text calls. A text with digits must read
// back at all; one without (an overflow or NaN text) may be refused.
TEST(ClapTexts, EveryTextReadsBackToAValueWithTheSameText)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    TestHost host;
    Instance f(e, host);
    ASSERT_NE(f.p, nullptr);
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
    for (clap::Id id = 0; id < kParamCount; ++id) {
        for (float v : values) {
            char text[256], again[256];
            ASSERT_TRUE(f.params->value_to_text(f.p, id, v, text, sizeof text)) << v;
            double back = 0.0;
            if (!f.params->text_to_value(f.p, id, text, &back)) {
                const bool digits = std::strpbrk(text, "0123456789") != nullptr;
                if (digits && ++failures <= 5) {
                    ADD_FAILURE() << "parameter " << id << ": \"" << text << "\" (for " << v << ") does not read back";
                }
                continue;
            }
            ASSERT_TRUE(f.params->value_to_text(f.p, id, back, again, sizeof again));
            if (std::strcmp(text, again) != 0 && ++failures <= 5) {
                ADD_FAILURE() << "parameter " << id << ": " << v << " shows \"" << text << "\", which reads back as "
                              << back << ", which shows \"" << again << "\"";
            }
        }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() * kParamCount << " values";
}

}  // namespace
