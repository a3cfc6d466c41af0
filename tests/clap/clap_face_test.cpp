// The CLAP library as a host loads it, in this process: its entry, factory
// and descriptor; its ports and parameters; its sound in both widths against
// the VST 2.4 library's (both loaded side by side, seeded alike), with
// parameter events at block starts and inside blocks; its state moving
// between the faces; and what it does with a host that breaks the rules.
//
// One file, past the usual length, because every case drives the same
// in-process host of both libraries loaded side by side.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clap_support.h"
#include "dsp/output_stage.h"
#include "plugin/clap/identity.h"
#include "tests/face_scenarios.h"

namespace {

using namespace claptest;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(ClapFace, TheEntryOffersOnePluginWithOurIdentity)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.entry, nullptr) << dlerror();
    EXPECT_TRUE(clap::versionIsCompatible(e.entry->clap_version));
    ASSERT_NE(e.factory, nullptr);
    EXPECT_EQ(e.entry->get_factory("clap.plugin-factory.x"), nullptr);
    EXPECT_EQ(e.entry->get_factory(""), nullptr);
    EXPECT_EQ(e.entry->get_factory(nullptr), nullptr);
    // A second init is counted and answered alike.
    EXPECT_TRUE(e.entry->init(FERNQUILL_CLAP_LIBRARY));
    e.entry->deinit();

    ASSERT_EQ(e.factory->get_plugin_count(e.factory), 1u);
    EXPECT_EQ(e.factory->get_plugin_descriptor(e.factory, 1), nullptr);
    EXPECT_EQ(e.factory->get_plugin_descriptor(e.factory, 0xffffffffu), nullptr);
    const clap::PluginDescriptor* d = e.factory->get_plugin_descriptor(e.factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(clap::versionIsCompatible(d->clap_version));
    EXPECT_STREQ(d->id, "org.tallowmere.fernquill");
    EXPECT_STREQ(d->name, "Fernquill");
    EXPECT_STREQ(d->vendor, "tallowmere");
    EXPECT_STREQ(d->version, FERNQUILL_VERSION);
    for (const char* text : {d->url, d->manual_url, d->support_url, d->description}) {
        ASSERT_NE(text, nullptr);
    }
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "saturation", "stereo"}));
    // Hosts show the description in their plug-in browsers and About tabs.
    EXPECT_NE(std::strstr(d->description, "saturator"), nullptr) << d->description;

    // Only the whole id creates the plug-in, and only for a host.
    TestHost host;
    for (const char* id : {"org.tallowmere.fernquil", "org.tallowmere.fernquillx", "", "ORG.TALLOWMERE.FERNQUILL"})
        EXPECT_EQ(e.factory->create_plugin(e.factory, &host.record, id), nullptr) << id;
    EXPECT_EQ(e.factory->create_plugin(e.factory, &host.record, nullptr), nullptr);
    EXPECT_EQ(e.factory->create_plugin(e.factory, nullptr, d->id), nullptr);

    Instance f(e, host);
    ASSERT_NE(f.p, nullptr);
    EXPECT_EQ(f.p->desc, d);
    for (const char* id : {"clap.gui", "clap.note-ports", "clap.tail", "clap.state-context/2", "clap.params.x", ""})
        EXPECT_EQ(f.p->get_extension(f.p, id), nullptr) << id;
    EXPECT_EQ(f.p->get_extension(f.p, nullptr), nullptr);
    const auto* latency = static_cast<const clap::PluginLatency*>(f.p->get_extension(f.p, clap::kExtLatency));
    ASSERT_NE(latency, nullptr);
    ASSERT_TRUE(f.p->activate(f.p, 48000.0, 1, 4096));
    EXPECT_EQ(latency->get(f.p), 0u);
}

TEST(ClapFace, PortsAndParameters)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    TestHost host;
    Instance f(e, host);
    ASSERT_NE(f.p, nullptr);
    const auto* ports = static_cast<const clap::PluginAudioPorts*>(f.p->get_extension(f.p, clap::kExtAudioPorts));
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        ASSERT_EQ(ports->count(f.p, input), 1u);
        clap::AudioPortInfo info;
        ASSERT_TRUE(ports->get(f.p, 0, input, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        EXPECT_NE(info.flags & clap::kAudioPortIsMain, 0u);
        EXPECT_NE(info.flags & clap::kAudioPortSupports64Bits, 0u);
        clap::AudioPortInfo other;
        ASSERT_TRUE(ports->get(f.p, 0, !input, &other));
        EXPECT_EQ(info.in_place_pair, other.id);
        EXPECT_FALSE(ports->get(f.p, 1, input, &info));
        EXPECT_FALSE(ports->get(f.p, 0, input, nullptr));
    }

    ASSERT_NE(f.params, nullptr);
    ASSERT_EQ(f.params->count(f.p), static_cast<uint32_t>(kParamCount));
    for (uint32_t i = 0; i < kParamCount; ++i) {
        clap::ParamInfo info;
        std::memset(&info, 0x55, sizeof info);
        ASSERT_TRUE(f.params->get_info(f.p, i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.flags, clap::kParamIsAutomatable);
        EXPECT_STREQ(info.name, kParams[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, static_cast<double>(kParams[i].defaultValue));
        EXPECT_EQ(f.value(i), static_cast<double>(kParams[i].defaultValue));
    }
    clap::ParamInfo info;
    EXPECT_FALSE(f.params->get_info(f.p, kParamCount, &info));
    double v = 5.0;
    EXPECT_FALSE(f.params->get_value(f.p, kParamCount, &v));
    EXPECT_FALSE(f.params->get_value(f.p, 0, nullptr));
    EXPECT_EQ(v, 5.0);
}

// Which face shows what: the CLAP face shows the product's musical texts (dB
// for the gains, percent for Dry/Wet) for values in the controls' range, and
// the VST 2.4 display beyond it; the VST 2.4 plug-in keeps its own display
// of the same value ("0.100000"). Every text reads back to a value with the
// same text.
TEST(ClapFace, ValueTextsAreMusicalWhereTheVst2DisplayIsPlain)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    TestHost host;
    Instance f(e, host);
    VstInstance fx(vst, 44100.0f);
    ASSERT_NE(f.p, nullptr);
    ASSERT_NE(fx.e, nullptr);
    const double values[] = {0.0,  0.1, 0.5,     1.0,  1.5,       -0.25, 123.456, 0.999999, 1.0e-7,
                             -0.0, 1e7, 9999999, -1e6, -999999.5, 0.7,   kNaN,    kInf,     -kInf};
    for (uint32_t id = 0; id < kParamCount; ++id) {
        for (double value : values) {
            char text[256];
            ASSERT_TRUE(f.params->value_to_text(f.p, id, value, text, sizeof text)) << value;
            char product[256];
            ASSERT_TRUE(paramValueText(static_cast<int32_t>(id), value, product, sizeof product));
            EXPECT_STREQ(text, product) << value;
            char plain[kDisplayTextLength + 1];
            displayText(static_cast<float>(value), plain);
            const bool inRange = value >= 0.0 && value <= 1.0;
            EXPECT_EQ(std::strcmp(text, plain) == 0, !inRange) << text;
            if (inRange) {
                EXPECT_TRUE(std::strstr(text, id == kDryWet ? " %" : " dB") != nullptr) << text;
            }
            if (std::isfinite(value)) {
                fx.e->setParameter(fx.e, static_cast<int32_t>(id), static_cast<float>(value));
                EXPECT_EQ(fx.display(static_cast<int32_t>(id)), plain) << value;
            }
            double back = 0.0;
            if (f.params->text_to_value(f.p, id, text, &back)) {
                char again[256];
                ASSERT_TRUE(f.params->value_to_text(f.p, id, back, again, sizeof again));
                EXPECT_STREQ(again, text) << value;
            } else {
                EXPECT_TRUE(std::strcmp(text, "Huge!") == 0 || std::strcmp(text, "NaN") == 0) << text;
            }
        }
    }
    // The defaults as a CLAP host shows them.
    char text[64];
    const char* const defaults[kParamCount] = {"0.0 dB", "-0.69 dB", "100.0 %"};
    for (uint32_t id = 0; id < kParamCount; ++id) {
        ASSERT_TRUE(f.params->value_to_text(f.p, id, kParams[id].defaultValue, text, sizeof text));
        EXPECT_STREQ(text, defaults[id]);
    }
    // A buffer too small for the whole text, a missing one, a bad id.
    char small[8];
    EXPECT_FALSE(f.params->value_to_text(f.p, 0, 0.5, small, sizeof small));
    EXPECT_TRUE(f.params->value_to_text(f.p, 0, 0.5, small, 0) == false);
    EXPECT_FALSE(f.params->value_to_text(f.p, 0, 0.5, nullptr, 64));
    EXPECT_FALSE(f.params->value_to_text(f.p, kParamCount, 0.5, text, sizeof text));
    double v = 3.0;
    EXPECT_FALSE(f.params->text_to_value(f.p, kParamCount, "0.5", &v));
    EXPECT_FALSE(f.params->text_to_value(f.p, 0, nullptr, &v));
    EXPECT_FALSE(f.params->text_to_value(f.p, 0, "loud", &v));
    EXPECT_FALSE(f.params->text_to_value(f.p, 0, "0.5", nullptr));
    EXPECT_EQ(v, 3.0);
    // The VST 2.4 display reads as the normalized value, a bare figure in the unit.
    EXPECT_TRUE(f.params->text_to_value(f.p, 0, "0.250000", &v));
    EXPECT_EQ(v, 0.25);
    EXPECT_TRUE(f.params->text_to_value(f.p, 0, "+20", &v));
    EXPECT_EQ(v, 1.0);
    EXPECT_TRUE(f.params->text_to_value(f.p, kDryWet, "50 %", &v));
    EXPECT_EQ(v, 0.5);
}

// ---- Sound -------------------------------------------------------------------

using facetest::PlannedBlock;

// Values a host may send, and the ones only a hostile host sends.
const std::vector<float> kSent = {0.4f, 0.8f, 0.7f, 1.5f, -0.25f, kNaN, 0.05f, kInf, 2.0f, 0.0f, -kInf, 0.3f, 1.0f};

// The CLAP plug-in over the plan: one process call per block, the changes as
// its events.
template <class Sample>
void renderClap(const clap::Plugin* p, const std::vector<PlannedBlock>& blocks, const std::vector<Sample>& inL,
                const std::vector<Sample>& inR, std::vector<Sample>& outL, std::vector<Sample>& outR)
{
    uint32_t start = 0;
    EventList events;
    for (const PlannedBlock& b : blocks) {
        events.clear();
        for (const facetest::Change& c : b.changes)
            events.add(c.offset, c.id, c.value);
        Block<Sample> block(inL.data() + start, inR.data() + start, outL.data() + start, outR.data() + start, b.frames,
                            events.list());
        ASSERT_EQ(p->process(p, &block.process), clap::kProcessContinue);
        start += b.frames;
    }
}

// The plan through the CLAP plug-in, which then holds the values the VST 2.4
// plug-in holds.
template <class Sample>
void expectSameSound(std::vector<double> rates = {44100.0, 96000.0, 705600.0}, std::vector<int> kinds = {0, 1, 2})
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr);
    facetest::expectSameSoundAsVst2<Sample>(
        FERNQUILL_VST2_LIBRARY, kSent, rates, kinds,
        [&e](double rate, const std::vector<PlannedBlock>& blocks, const std::vector<Sample>& inL,
             const std::vector<Sample>& inR, std::vector<Sample>& outL, std::vector<Sample>& outR, VstInstance& fx) {
            TestHost host;
            Instance f(e, host);
            ASSERT_NE(f.p, nullptr);
            ASSERT_TRUE(f.p->activate(f.p, rate, 1, 4096));
            ASSERT_TRUE(f.p->start_processing(f.p));
            renderClap(f.p, blocks, inL, inR, outL, outR);
            f.p->stop_processing(f.p);
            for (clap::Id id = 0; id < kParamCount; ++id)
                EXPECT_EQ(f.value(id), static_cast<double>(fx.e->getParameter(fx.e, static_cast<int32_t>(id))));
        });
}

TEST(ClapFace, Data32SoundsBitForBitLikeTheVst2Plugin)
{
    expectSameSound<float>();
}

TEST(ClapFace, Data64SoundsBitForBitLikeTheVst2Plugin)
{
    expectSameSound<double>();
}

// Rates no host should give: the CLAP plug-in takes each as the VST 2.4
// plug-in takes it from setSampleRate (a double beyond the float range as an
// infinity), and the product's settings decide what it means.
TEST(ClapFace, OddRatesSoundLikeTheVst2Plugin)
{
    const double kNaN64 = std::numeric_limits<double>::quiet_NaN();
    const double kInf64 = std::numeric_limits<double>::infinity();
    const std::vector<double> rates = {0.0, -48000.0, 1.0, 22050.5, 768000.0, kNaN64, kInf64, -kInf64, 1.0e300};
    expectSameSound<float>(rates, {0});
    expectSameSound<double>(rates, {0});
}

// Hosts may hand the same buffers as input and output (the ports are each
// other's in-place pair): the bits are those of separate buffers. A
// deactivate/activate cycle leaves the signal memory as the VST 2.4
// plug-in's suspend and resume leave it (a reset clears it: its own test).
TEST(ClapFace, InPlaceBuffersAndReactivationChangeNoBit)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    const std::vector<double> inL = testSignal(4000, 3), inR = testSignal(4000, 4);
    TestHost host;
    std::srand(5);
    Instance separate(e, host);
    std::srand(5);
    Instance inPlace(e, host);
    ASSERT_TRUE(separate.p->activate(separate.p, 96000.0, 1, 4096));
    ASSERT_TRUE(inPlace.p->activate(inPlace.p, 96000.0, 1, 4096));
    std::vector<double> outL(4000), outR(4000), bufL = inL, bufR = inR;
    for (int pos = 0; pos < 4000; pos += 1000) {
        if (pos == 2000) {
            inPlace.p->deactivate(inPlace.p);
            ASSERT_TRUE(inPlace.p->activate(inPlace.p, 96000.0, 1, 4096));
        }
        Block<double> a(inL.data() + pos, inR.data() + pos, outL.data() + pos, outR.data() + pos, 1000, nullptr);
        Block<double> b(bufL.data() + pos, bufR.data() + pos, bufL.data() + pos, bufR.data() + pos, 1000, nullptr);
        ASSERT_EQ(separate.p->process(separate.p, &a.process), clap::kProcessContinue);
        ASSERT_EQ(inPlace.p->process(inPlace.p, &b.process), clap::kProcessContinue);
    }
    EXPECT_EQ(std::memcmp(outL.data(), bufL.data(), sizeof(double) * 4000), 0);
    EXPECT_EQ(std::memcmp(outR.data(), bufR.data(), sizeof(double) * 4000), 0);
}

// ---- State -------------------------------------------------------------------

// A CLAP state is the VST 2.4 chunk byte for byte, in both directions, with
// streams that move one byte or a few at a time.
TEST(ClapFace, StateMovesBetweenTheFaces)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    TestHost host;
    Instance f(e, host);
    VstInstance fx(vst, 48000.0f);
    ASSERT_NE(f.p, nullptr);
    ASSERT_NE(f.state, nullptr);

    EventList set;
    set.add(0, kInput, 0.625);
    set.add(0, kOutput, 0.3);
    set.add(0, kDryWet, 0.875);
    f.params->flush(f.p, set.list(), nullptr);
    WriteStream saved(1);
    ASSERT_TRUE(f.state->save(f.p, &saved.record));
    ASSERT_EQ(saved.bytes.size(), static_cast<std::size_t>(kStateSize));

    fx.e->dispatcher(fx.e, vst2::effSetChunk, 0, kStateSize, saved.bytes.data(), 0.0f);
    EXPECT_EQ(fx.e->getParameter(fx.e, kInput), 0.625f);
    EXPECT_EQ(fx.e->getParameter(fx.e, kOutput), 0.3f);
    EXPECT_EQ(fx.e->getParameter(fx.e, kDryWet), 0.875f);
    EXPECT_EQ(fx.chunk(), saved.bytes);

    fx.e->setParameter(fx.e, kInput, 0.2f);
    fx.e->setParameter(fx.e, kDryWet, 0.45f);
    ReadStream load(fx.chunk(), 5);
    host.rescans = 0;
    ASSERT_TRUE(f.state->load(f.p, &load.record));
    EXPECT_EQ(f.value(kInput), static_cast<double>(0.2f));
    EXPECT_EQ(f.value(kOutput), static_cast<double>(0.3f));
    EXPECT_EQ(f.value(kDryWet), static_cast<double>(0.45f));
    EXPECT_EQ(host.rescans, 1);
    EXPECT_EQ(host.lastRescanFlags, clap::kParamRescanValues);
    WriteStream again(23);
    ASSERT_TRUE(f.state->save(f.p, &again.record));
    EXPECT_EQ(again.bytes, fx.chunk());

    // A host without the params extension is not called back.
    TestHost quiet;
    quiet.offerParams = false;
    Instance g(e, quiet);
    ReadStream other(fx.chunk(), 12);
    ASSERT_TRUE(g.state->load(g.p, &other.record));
    EXPECT_EQ(g.value(kDryWet), static_cast<double>(0.45f));
}

std::vector<unsigned char> stateOf(float a, float b, float c)
{
    const float values[kParamCount] = {a, b, c};
    std::vector<unsigned char> bytes(kStateSize);
    encodeState(values, bytes.data());
    return bytes;
}

// Streams that end early, fail or claim more than they gave: each load is
// refused and changes nothing. A whole state takes the product's rules
// (limited to 0..1, a NaN keeps its value); as with a VST 2.4 chunk, what
// follows its 12 bytes is never read.
TEST(ClapFace, BrokenStatesAreRefusedAndChangeNothing)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    TestHost host;
    Instance f(e, host);
    ASSERT_NE(f.state, nullptr);
    EventList set;
    set.add(0, kInput, 0.5);
    f.params->flush(f.p, set.list(), nullptr);
    const std::vector<unsigned char> good = stateOf(0.25f, 0.75f, 0.125f);

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        uint64_t step;
        std::size_t failAt;
        int64_t overclaim;
    };
    const Case cases[] = {
        {"empty", {}, 12, SIZE_MAX, 0},
        {"eleven bytes", std::vector<unsigned char>(good.begin(), good.end() - 1), 4, SIZE_MAX, 0},
        {"error at once", good, 12, 0, 0},
        {"error after five", good, 5, 5, 0},
        {"claims more than it gave", good, 4, SIZE_MAX, 100},
    };
    for (const Case& c : cases) {
        ReadStream s(c.bytes, c.step, c.failAt);
        s.overclaim = c.overclaim;
        host.rescans = 0;
        EXPECT_FALSE(f.state->load(f.p, &s.record)) << c.what;
        EXPECT_EQ(f.value(kInput), 0.5) << c.what;
        EXPECT_EQ(f.value(kOutput), 1.0) << c.what;
        EXPECT_EQ(f.value(kDryWet), 1.0) << c.what;
        EXPECT_EQ(host.rescans, 0) << c.what;
    }
    EXPECT_FALSE(f.state->load(f.p, nullptr));
    clap::IStream noRead{nullptr, nullptr};
    EXPECT_FALSE(f.state->load(f.p, &noRead));

    std::vector<unsigned char> trailing = stateOf(kNaN, 7.0f, -1.0f);
    trailing.push_back(0x55);
    ReadStream bytewise(trailing, 1, kStateSize);  // an error, were a 13th byte asked for
    ASSERT_TRUE(f.state->load(f.p, &bytewise.record));
    EXPECT_EQ(f.value(kInput), 0.5);
    EXPECT_EQ(f.value(kOutput), 1.0);
    EXPECT_EQ(f.value(kDryWet), 0.0);

    // Saving into a stream that fails or takes nothing answers false.
    for (int64_t answer : {int64_t{-1}, int64_t{0}}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{7}}) {
            WriteStream s(3, at, answer);
            EXPECT_FALSE(f.state->save(f.p, &s.record)) << answer << " at " << at;
        }
    }
    EXPECT_FALSE(f.state->save(f.p, nullptr));
}

// ---- Hostile hosts -------------------------------------------------------------

// Processing before activation (or after deactivation) is an error that
// writes nothing and moves nothing; so is starting to process. A second
// activate is refused and changes nothing. After all that the instance
// sounds like one that never saw it.
TEST(ClapFace, CallsOutOfOrderAreRefused)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    constexpr int kN = 900;
    const std::vector<float> inL = narrowed(testSignal(kN, 5)), inR = narrowed(testSignal(kN, 6));
    TestHost host;
    std::srand(11);
    VstInstance fx(vst, 44100.0f);
    std::srand(11);
    Instance f(e, host);
    ASSERT_NE(f.p, nullptr);
    std::vector<float> wantL(kN), wantR(kN), outL(kN, 7.0f), outR(kN, 7.0f);
    fx.process(inL.data(), inR.data(), wantL.data(), wantR.data(), kN);

    Block<float> block(inL.data(), inR.data(), outL.data(), outR.data(), kN, nullptr);
    EXPECT_EQ(f.p->process(f.p, &block.process), clap::kProcessError);
    EXPECT_FALSE(f.p->start_processing(f.p));
    f.p->reset(f.p);
    f.p->stop_processing(f.p);
    f.p->deactivate(f.p);
    EXPECT_EQ(f.p->process(f.p, &block.process), clap::kProcessError);
    EXPECT_EQ(outL, std::vector<float>(kN, 7.0f));

    ASSERT_TRUE(f.p->activate(f.p, 44100.0, 1, 4096));
    EXPECT_FALSE(f.p->activate(f.p, 96000.0, 1, 4096));
    f.p->deactivate(f.p);
    ASSERT_TRUE(f.p->activate(f.p, 44100.0, 1, 4096));
    EXPECT_EQ(f.p->process(f.p, nullptr), clap::kProcessError);
    EXPECT_TRUE(f.p->start_processing(f.p));
    EXPECT_EQ(f.p->process(f.p, &block.process), clap::kProcessContinue);
    EXPECT_EQ(std::memcmp(wantL.data(), outL.data(), sizeof(float) * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), outR.data(), sizeof(float) * kN), 0);
}

// Events the interface forbids or the plug-in does not know: out of time
// order (held at the last event's time), past the block (after its last
// frame), for unknown ids, of other spaces or types, too short, missing.
// The sound is that of the VST 2.4 plug-in given the changes as described.
TEST(ClapFace, HostileEventsAreHandledAsDocumented)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    constexpr uint32_t kN = 512;
    const std::vector<float> inL = narrowed(testSignal(2 * kN, 7)), inR = narrowed(testSignal(2 * kN, 8));
    TestHost host;
    std::srand(3);
    VstInstance fx(vst, 48000.0f);
    std::srand(3);
    Instance f(e, host);
    ASSERT_TRUE(f.p->activate(f.p, 48000.0, 1, 4096));

    std::vector<float> wantL(2 * kN), wantR(2 * kN), gotL(2 * kN), gotR(2 * kN);
    fx.process(inL.data(), inR.data(), wantL.data(), wantR.data(), 300);
    fx.e->setParameter(fx.e, kInput, 0.6f);
    fx.e->setParameter(fx.e, kOutput, 0.3f);
    fx.process(inL.data() + 300, inR.data() + 300, wantL.data() + 300, wantR.data() + 300, kN - 300);
    fx.e->setParameter(fx.e, kDryWet, 0.2f);
    fx.process(inL.data() + kN, inR.data() + kN, wantL.data() + kN, wantR.data() + kN, kN);

    EventList events;
    events.add(300, kInput, 0.6);
    events.add(100, kOutput, 0.3);   // earlier than the one before: held at 300
    events.add(9999, kDryWet, 0.2);  // past the block: after its last frame
    events.add(10, kParamCount, 0.9);
    events.add(10, clap::kInvalidId, 0.9);
    events.add(10, kInput, 0.9).header.space_id = 0xb33f;
    events.add(10, kInput, 0.9).header.type = clap::kEventParamMod;
    events.add(10, kInput, 0.9).header.size = sizeof(clap::EventHeader);
    events.add(400, kOutput, kNaN);
    events.add(400, kOutput, 1.0e300);  // no float holds it: infinite, refused
    Block<float> first(inL.data(), inR.data(), gotL.data(), gotR.data(), kN, events.list());
    ASSERT_EQ(f.p->process(f.p, &first.process), clap::kProcessContinue);

    // A list that answers null for an entry it counts.
    clap::InputEvents holey{nullptr, [](const clap::InputEvents*) { return 3u; },
                            [](const clap::InputEvents*, uint32_t) -> const clap::EventHeader* { return nullptr; }};
    Block<float> second(inL.data() + kN, inR.data() + kN, gotL.data() + kN, gotR.data() + kN, kN, &holey);
    ASSERT_EQ(f.p->process(f.p, &second.process), clap::kProcessContinue);
    EXPECT_EQ(std::memcmp(wantL.data(), gotL.data(), sizeof(float) * 2 * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), gotR.data(), sizeof(float) * 2 * kN), 0);
    EXPECT_EQ(f.value(kOutput), static_cast<double>(0.3f));
}

// A list that claims more events than any block could use is walked only as
// far as a block of that length could use (64 a frame, at least 4096), and
// a missing entry ends the walk: a hostile host's 2^32 - 1 events must not
// hold the audio thread for seconds. The output's constant hint is cleared,
// since the plug-in writes every sample.
TEST(ClapFace, EventWalksEndAtTheBlocksBoundOrAMissingEntry)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    TestHost host;
    Instance f(e, host);
    ASSERT_TRUE(f.p->activate(f.p, 48000.0, 1, 4096));
    struct Endless {
        clap::InputEvents list{};
        clap::EventParamValue event{};
        uint32_t asked = 0;
        uint32_t missingFrom = UINT32_MAX;
    } endless;
    endless.event.header = {sizeof(clap::EventParamValue), 0, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
    endless.event.param_id = kOutput;
    endless.event.value = 0.5;
    endless.list.ctx = &endless;
    endless.list.size = [](const clap::InputEvents*) { return UINT32_MAX; };
    endless.list.get = [](const clap::InputEvents* l, uint32_t i) -> const clap::EventHeader* {
        auto* self = static_cast<Endless*>(l->ctx);
        ++self->asked;
        return i >= self->missingFrom ? nullptr : &self->event.header;
    };
    const std::vector<float> in(1000, 0.25f);
    std::vector<float> outL(1000), outR(1000);
    for (uint32_t frames : {0u, 10u, 1000u}) {
        endless.asked = 0;
        Block<float> b(in.data(), in.data(), outL.data(), outR.data(), frames, &endless.list);
        b.output.constant_mask = 3;
        ASSERT_EQ(f.p->process(f.p, &b.process), clap::kProcessContinue);
        EXPECT_EQ(endless.asked, std::max(4096u, 64u * frames)) << frames << " frames";
        EXPECT_EQ(b.output.constant_mask, 0u);
    }
    EXPECT_EQ(f.value(kOutput), 0.5);
    endless.asked = 0;
    f.p->deactivate(f.p);
    f.params->flush(f.p, &endless.list, nullptr);
    EXPECT_EQ(endless.asked, 4096u);

    // The entry after a missing one is never asked for, nor applied.
    endless.asked = 0;
    endless.missingFrom = 2;
    endless.event.value = 0.125;
    f.params->flush(f.p, &endless.list, nullptr);
    EXPECT_EQ(endless.asked, 3u);
    EXPECT_EQ(f.value(kOutput), 0.125);
}

// A host that runs its audio thread with flush-to-zero, denormals-are-zero
// and another rounding mode hears the bits of one that keeps the default:
// values narrowed from the host's doubles (one that becomes a subnormal
// float, one that rounds differently toward zero) and the blocks alike. The
// host's control register comes back as it was.
TEST(ClapFace, FlushingHostsHearTheSameBits)
{
#if defined(__x86_64__) || defined(__i386__)
    Entry e(FERNQUILL_CLAP_LIBRARY);
    constexpr uint32_t kN = 384;
    const std::vector<double> inL = testSignal(kN, 11), inR = testSignal(kN, 12);
    std::vector<double> out[2][2];
    const unsigned kHostModes[2] = {_mm_getcsr(), 0x8040u | 0x6000u | 0x1F80u};  // FTZ, DAZ, toward zero
    {
        // valgrind keeps the default environment whatever is written.
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(kHostModes[1]);
        const bool held = (_mm_getcsr() & 0xFFC0u) == (kHostModes[1] & 0xFFC0u);
        _mm_setcsr(saved);
        if (!held) {
            GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
        }
    }
    for (int run = 0; run < 2; ++run) {
        TestHost host;
        std::srand(9);
        Instance f(e, host);
        ASSERT_TRUE(f.p->activate(f.p, 96000.0, 1, 4096));
        EventList events;
        events.add(0, kOutput, 1.0e-40);
        events.add(100, kOutput, 0.1);
        events.add(200, kInput, 0.7000000001);
        out[run][0].assign(kN, 0.0);
        out[run][1].assign(kN, 0.0);
        Block<double> b(inL.data(), inR.data(), out[run][0].data(), out[run][1].data(), kN, events.list());
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(kHostModes[run]);
        const int32_t status = f.p->process(f.p, &b.process);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        ASSERT_EQ(status, clap::kProcessContinue);
        EXPECT_EQ(after & 0xFFC0u, kHostModes[run] & 0xFFC0u);
    }
    EXPECT_EQ(std::memcmp(out[0][0].data(), out[1][0].data(), sizeof(double) * kN), 0);
    EXPECT_EQ(std::memcmp(out[0][1].data(), out[1][1].data(), sizeof(double) * kN), 0);
#else
    GTEST_SKIP() << "no SSE control register here";
#endif
}

// Blocks without usable buffers (no port lists, a wrong channel count, a
// null channel, widths mixed between the sides) are skipped: nothing is
// written, the signal memory does not move, and their events still apply.
TEST(ClapFace, BlocksWithoutUsableBuffersAreSkipped)
{
    Entry e(FERNQUILL_CLAP_LIBRARY);
    constexpr uint32_t kN = 700;
    const std::vector<float> inL = narrowed(testSignal(kN, 9)), inR = narrowed(testSignal(kN, 10));
    TestHost host;
    std::srand(13);
    Instance fresh(e, host);
    std::srand(13);
    Instance f(e, host);
    ASSERT_TRUE(fresh.p->activate(fresh.p, 48000.0, 1, 4096));
    ASSERT_TRUE(f.p->activate(f.p, 48000.0, 1, 4096));
    EventList change;
    change.add(0, kInput, 0.45);
    std::vector<float> wantL(kN), wantR(kN), outL(kN, 7.0f), outR(kN, 7.0f);
    Block<float> ok(inL.data(), inR.data(), wantL.data(), wantR.data(), kN, change.list());
    ASSERT_EQ(fresh.p->process(fresh.p, &ok.process), clap::kProcessContinue);

    std::vector<double> wide(kN);
    double* wideChannels[2] = {wide.data(), wide.data()};
    for (int broken = 0; broken < 7; ++broken) {
        Block<float> b(inL.data(), inR.data(), outL.data(), outR.data(), kN, change.list());
        switch (broken) {
        case 0:
            b.process.audio_inputs = nullptr;
            break;
        case 1:
            b.process.audio_outputs_count = 0;
            break;
        case 2:
            b.input.channel_count = 1;
            break;
        case 3:
            b.output.channel_count = 3;
            break;
        case 4:
            b.out[1] = nullptr;
            break;
        case 5:
            b.input.data32 = nullptr;
            break;
        default:
            b.output.data32 = nullptr;
            b.output.data64 = wideChannels;
            break;
        }
        EXPECT_EQ(f.p->process(f.p, &b.process), clap::kProcessContinue) << broken;
        EXPECT_EQ(outL, std::vector<float>(kN, 7.0f)) << broken;
        EXPECT_EQ(outR, std::vector<float>(kN, 7.0f)) << broken;
    }
    EXPECT_EQ(f.value(kInput), static_cast<double>(0.45f));
    Block<float> good(inL.data(), inR.data(), outL.data(), outR.data(), kN, nullptr);
    ASSERT_EQ(f.p->process(f.p, &good.process), clap::kProcessContinue);
    EXPECT_EQ(std::memcmp(wantL.data(), outL.data(), sizeof(float) * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), outR.data(), sizeof(float) * kN), 0);
}

}  // namespace
