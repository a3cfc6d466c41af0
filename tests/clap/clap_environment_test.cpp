// The CLAP library in every floating-point environment a host may run it
// in, call by call; its reset, which forgets the audio as CLAP asks; and
// its texts reading back to themselves over the whole float range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap_support.h"
#include "tests/face_scenarios.h"
#include "tests/host_environments.h"

namespace {

using namespace claptest;

#ifdef FERNQUILL_TEST_HOST_ENVIRONMENTS

// Every call of the face that touches a value, at every rate, with values
// that become subnormal floats, values that round differently in other
// modes, and states holding subnormal words.
std::vector<facetest::Call> clapScenario()
{
    using facetest::Call;
    using facetest::Record;
    // What the calls work on together. Each call holds it through a shared_ptr, so the plug-in,
    // the buffers and the events last until the final call of the list is gone, long after this
    // function has returned.
    struct World {
        Entry entry{FERNQUILL_CLAP_LIBRARY};
        TestHost host;
        const clap::Plugin* p = nullptr;
        const clap::PluginParams* params = nullptr;
        const clap::PluginState* state = nullptr;
        std::vector<double> inL = testSignal(128, 3), inR = testSignal(128, 4);
        // Narrowed from inL and inR, which must stay declared above: members are initialised in
        // the order of declaration.
        std::vector<float> inL32 = narrowed(inL), inR32 = narrowed(inR);
        std::vector<double> outL = std::vector<double>(128), outR = std::vector<double>(128);
        std::vector<float> outL32 = std::vector<float>(128), outR32 = std::vector<float>(128);
        EventList events;
    };
    auto w = std::make_shared<World>();
    // Narrowed to float, 1.0e-40 lies below the smallest normal float (about 1.18e-38) and is
    // subnormal, so a flushing host would make it zero.
    w->events.add(0, kOutput, 1.0e-40);
    // Lies between the floats 0.69999999 and 0.70000005: to nearest it gives the lower one,
    // rounding up the higher one.
    w->events.add(0, kInput, 0.7000000001);
    // To nearest this becomes 0.33333334, above the value itself; rounding down or toward zero
    // gives 0.33333331.
    w->events.add(40, kDryWet, 0.3333333333333);
    // Less than half the smallest subnormal float (about 1.4e-45): to nearest it becomes minus
    // zero, rounding down it becomes -1.4e-45.
    w->events.add(80, kOutput, -1.0e-46);
    w->events.add(90, kOutput, 0.9000000000001);
    // Runs when the list is built, not when create_plugin is called. A list built and then played
    // starts from the same point of rand's sequence, provided nothing draws from it in between.
    std::srand(21);

    std::vector<Call> calls;
    // Has to come first: it fills in the p, params and state that the later calls use. The flag
    // after each name is true for process and reset and false for the rest.
    calls.push_back(
        {"create_plugin and init", false, [w](Record& r) {
             w->p = w->entry.factory->create_plugin(w->entry.factory, &w->host.record, "org.tallowmere.fernquill");
             r.put(w->p != nullptr && w->p->init(w->p));
             // Asked for only after init, since CLAP forbids get_extension before it.
             w->params = static_cast<const clap::PluginParams*>(w->p->get_extension(w->p, clap::kExtParams));
             w->state = static_cast<const clap::PluginState*>(w->p->get_extension(w->p, clap::kExtState));
         }});
    for (clap::Id id = 0; id < kParamCount; ++id) {
        // The id is captured by value, because the call runs when this loop is long over.
        calls.push_back({"get_info " + std::to_string(id), false, [w, id](Record& r) {
                             // Zeroed, so that fields a refused call leaves alone are recorded as
                             // zeros and not as whatever the stack held.
                             clap::ParamInfo info{};
                             r.put(w->params->get_info(w->p, id, &info));
                             r.put(info.min_value);
                             r.put(info.max_value);
                             r.put(info.default_value);
                         }});
    }
    // One full cycle for each rate. The deactivate at its end is needed, since an active plug-in
    // refuses a second activate and would stay at the old rate.
    for (double rate : facetest::kScenarioRates) {
        const std::string at = " at " + std::to_string(rate);
        calls.push_back({"activate" + at, false, [w, rate](Record& r) { r.put(w->p->activate(w->p, rate, 1, 4096)); }});
        calls.push_back({"process, 32-bit" + at, true, [w](Record& r) {
                             Block<float> b(w->inL32.data(), w->inR32.data(), w->outL32.data(), w->outR32.data(), 128,
                                            w->events.list());
                             // Claims both channels constant, one bit each. The plug-in writes
                             // every sample and must clear the hint, so the mask is recorded after
                             // the block.
                             b.output.constant_mask = 3;
                             r.put(w->p->process(w->p, &b.process));
                             r.put(b.output.constant_mask);
                             r.put(w->outL32.data(), 128 * sizeof(float));
                             r.put(w->outR32.data(), 128 * sizeof(float));
                         }});
        // Runs on from the signal memory and the values the 32-bit block left, so swapping the two
        // changes what both record.
        calls.push_back({"process, 64-bit" + at, true, [w](Record& r) {
                             Block<double> b(w->inL.data(), w->inR.data(), w->outL.data(), w->outR.data(), 128,
                                             w->events.list());
                             r.put(w->p->process(w->p, &b.process));
                             r.put(w->outL.data(), 128 * sizeof(double));
                             r.put(w->outR.data(), 128 * sizeof(double));
                         }});
        // Records nothing itself. What it did to the signal memory can show only in the next
        // rate's blocks, as deactivate and activate leave that memory alone.
        calls.push_back({"reset" + at, true, [w](Record&) { w->p->reset(w->p); }});
        calls.push_back({"deactivate" + at, false, [w](Record&) { w->p->deactivate(w->p); }});
    }
    // Reads what the blocks' events left behind, for instance an Output that went through 1.0e-40
    // and -1.0e-46 before it ended near 0.9.
    for (clap::Id id = 0; id < kParamCount; ++id) {
        calls.push_back({"get_value " + std::to_string(id), false, [w, id](Record& r) {
                             double v = 0.0;
                             r.put(w->params->get_value(w->p, id, &v));
                             r.put(v);
                         }});
    }
    for (double value : facetest::kScenarioShown) {
        calls.push_back({"value_to_text " + std::to_string(value), false, [w, value](Record& r) {
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 // Starts empty, so that a refused call that writes nothing still
                                 // leaves a terminated string to record.
                                 char text[256] = {};
                                 r.put(w->params->value_to_text(w->p, id, value, text, sizeof text));
                                 r.putText(text);
                             }
                         }});
    }
    for (const char* text : facetest::kScenarioTyped) {
        calls.push_back({std::string("text_to_value ") + text, false, [w, text](Record& r) {
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 // Outside the controls' 0..1 range, so a refused text that leaves
                                 // v alone is told apart from one that reads as 0.
                                 double v = -7.0;
                                 r.put(w->params->text_to_value(w->p, id, text, &v));
                                 r.put(v);
                             }
                         }});
    }
    // The plug-in is inactive by now, so the events reach the parameters with no block to carry
    // them.
    calls.push_back({"flush", false, [w](Record& r) {
                         w->params->flush(w->p, w->events.list(), nullptr);
                         for (clap::Id id = 0; id < kParamCount; ++id) {
                             double v = 0.0;
                             w->params->get_value(w->p, id, &v);
                             r.put(v);
                         }
                     }});
    for (const auto& values : facetest::kScenarioStates) {
        auto bytes = std::make_shared<std::vector<unsigned char>>(kStateSize);
        // Copies the bits with no floating-point arithmetic, so a subnormal word gets into the
        // state unchanged.
        std::memcpy(bytes->data(), values, kStateSize);
        calls.push_back({"load_state", false, [w, bytes](Record& r) {
                             // At most 5 bytes a read: the 12 bytes of a state arrive as 5, 5 and
                             // 2, and the plug-in has to keep asking.
                             ReadStream in(*bytes, 5);
                             r.put(w->state->load(w->p, &in.record));
                             for (clap::Id id = 0; id < kParamCount; ++id) {
                                 double v = 0.0;
                                 w->params->get_value(w->p, id, &v);
                                 r.put(v);
                             }
                         }});
        // Saves what the load just before it left, so the two stay paired. At most 7 bytes are
        // taken at a time, which splits the 12 into 7 and 5.
        calls.push_back({"save_state", false, [w](Record& r) {
                             WriteStream out(7);
                             r.put(w->state->save(w->p, &out.record));
                             r.put(out.bytes.data(), out.bytes.size());
                         }});
    }
    // Has to stay last, since the calls before it go through w->p.
    calls.push_back({"destroy", false, [w](Record&) {
                         w->p->destroy(w->p);
                         w->p = nullptr;
                     }});
    return calls;
}

TEST(ClapHostEnvironments, EveryCallGivesTheDefaultHostsResults)
{
    // Checks that the library loads before the scenario, whose World uses its factory without
    // asking.
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr);
    // Where a written control register does not hold, every run would be the default host's and
    // the comparison would prove nothing, so the test is skipped.
    if (!facetest::controlRegisterHeld()) {
        GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    // Hands over the function and not a finished list, so that a run can have a World and a
    // plug-in of its own.
    facetest::expectDefaultResultsInEveryHost(clapScenario);
}

#endif

// ---- Reset -------------------------------------------------------------------

// CLAP's reset: a loud block with Input at 1.0 from its first event, the
// reset (or none), then the silence (tests/face_scenarios.h).
template <class Sample>
void expectResetForgetsTheAudio(double rate)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr);
    // Plays one run, with or without the reset, on an instance of its own, so nothing carries over
    // between runs. A failed ASSERT leaves only this lambda.
    facetest::expectResetForgetsTheAudio<Sample>(rate, [&e, rate](bool reset, facetest::ResetSignals<Sample>& s,
                                                                  std::vector<Sample>& quietL,
                                                                  std::vector<Sample>& quietR) {
        using Signals = facetest::ResetSignals<Sample>;
        // Declared before the instance, so it is destroyed after it: the plug-in keeps a valid
        // host to its end.
        TestHost host;
        Instance f(e, host);
        ASSERT_NE(f.p, nullptr);
        ASSERT_TRUE(f.p->activate(f.p, rate, 1, Signals::kLoud));
        ASSERT_TRUE(f.p->start_processing(f.p));
        EventList loudest;
        loudest.add(0, kInput, 1.0);
        Block<Sample> loud(s.loudL.data(), s.loudR.data(), s.outL.data(), s.outR.data(), Signals::kLoud,
                           loudest.list());
        ASSERT_EQ(f.p->process(f.p, &loud.process), clap::kProcessContinue);
        if (reset) {
            f.p->reset(f.p);
        }
        // Sends no events and feeds the same silent buffer to both channels, so any difference
        // from another run comes from what the instance still remembers.
        Block<Sample> quiet(s.silence.data(), s.silence.data(), quietL.data(), quietR.data(), Signals::kQuiet,
                            nullptr);
        ASSERT_EQ(f.p->process(f.p, &quiet.process), clap::kProcessContinue);
        f.p->stop_processing(f.p);
    });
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

// Every value's text reads back to a value with the same text through the
// face's own text calls (tests/face_scenarios.h).
TEST(ClapTexts, EveryTextReadsBackToAValueWithTheSameText)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    TestHost host;
    Instance f(e, host);
    ASSERT_NE(f.p, nullptr);
    using Text = std::array<char, 256>;
    // The helper gets three steps: value to text, text to value, and text to string for comparing.
    // Text is an array and not a pointer, so each text has storage of its own and a second one
    // does not overwrite the first.
    facetest::expectEveryTextReadsBack<Text>(
        [&f](clap::Id id, double value, Text& text) {
            return f.params->value_to_text(f.p, id, value, text.data(), text.size());
        },
        [&f](clap::Id id, const Text& text, double& value) {
            return f.params->text_to_value(f.p, id, text.data(), &value);
        },
        [](const Text& text) { return std::string(text.data()); });
}

}  // namespace
