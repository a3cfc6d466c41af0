// The VST 3 bundle's library as a host loads it, in this process: its module
// entry and factory; the processor and controller created, wired and let go
// with every reference back to zero; buses and parameters; its sound in both
// widths against the VST 2.4 library's (both loaded side by side, seeded
// alike), with parameter changes at block starts and inside blocks; its
// texts against the CLAP face's; its state moving between the VST 3, CLAP
// and VST 2.4 faces; and what it does with a host that breaks the rules.
//
// One file, past the usual length, because every case here drives the same
// in-process host (the two libraries loaded side by side, the host objects
// the face calls back into), and splitting it would split that host.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dsp/output_stage.h"
#include "tests/clap/clap_support.h"
#include "tests/face_scenarios.h"
#include "vst3_support.h"

namespace {

using namespace vst3test;
using claptest::narrowed;
using claptest::testSignal;
using claptest::VstInstance;
using fernquill::kDryWet;
using fernquill::kInput;
using fernquill::kOutput;
using fernquill::kParamCount;
using fernquill::kParams;
using fernquill::kStateSize;
using fernquill::narrowToFloat;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- Module, factory, objects -------------------------------------------------

TEST(Vst3Face, TheFactoryOffersAProcessorAndItsController)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr) << dlerror();
    // Each call hands out the same factory with one more reference.
    auto get = reinterpret_cast<GetFactoryProc>(m.lib.symbol("GetPluginFactory"));
    IPluginFactory* again = get();
    EXPECT_EQ(again, m.factory);
    again->release();

    PFactoryInfo info{};
    ASSERT_EQ(m.factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, fernquill::kVendor);
    EXPECT_EQ(info.flags, kUnicode);
    ASSERT_EQ(m.factory->countClasses(), 2);

    auto* f2 = query<IPluginFactory2>(m.factory, kIPluginFactory2Iid);
    auto* f3 = query<IPluginFactory3>(m.factory, kIPluginFactory3Iid);
    ASSERT_NE(f2, nullptr);
    ASSERT_NE(f3, nullptr);
    EXPECT_EQ(query<FUnknown>(f3, kFUnknownIid), static_cast<FUnknown*>(m.factory));
    m.factory->release();
    const Uid* cids[2] = {&fernquill::vst3face::kProcessorCid, &fernquill::vst3face::kControllerCid};
    const char* categories[2] = {kVstAudioEffectClass, kVstComponentControllerClass};
    for (int32 i = 0; i < 2; ++i) {
        PClassInfo c{};
        PClassInfo2 c2{};
        PClassInfoW cw{};
        ASSERT_EQ(m.factory->getClassInfo(i, &c), kResultOk);
        ASSERT_EQ(f2->getClassInfo2(i, &c2), kResultOk);
        ASSERT_EQ(f3->getClassInfoUnicode(i, &cw), kResultOk);
        EXPECT_TRUE(sameUid(c.cid, *cids[i]) && sameUid(c2.cid, *cids[i]) && sameUid(cw.cid, *cids[i]));
        EXPECT_EQ(c.cardinality, kManyInstances);
        EXPECT_STREQ(c.category, categories[i]);
        EXPECT_STREQ(c2.category, categories[i]);
        EXPECT_STREQ(cw.category, categories[i]);
        EXPECT_STREQ(c.name, "Fernquill");
        EXPECT_STREQ(c2.name, "Fernquill");
        EXPECT_EQ(narrowText(cw.name), "Fernquill");
        EXPECT_STREQ(c2.vendor, fernquill::kVendor);
        EXPECT_EQ(narrowText(cw.vendor), fernquill::kVendor);
        EXPECT_STREQ(c2.version, fernquill::kVersion);
        EXPECT_EQ(narrowText(cw.version), fernquill::kVersion);
        EXPECT_STREQ(c2.sdkVersion, "VST 3.7.14");
        EXPECT_STREQ(c2.subCategories, i == 0 ? "Fx|Distortion|Stereo" : "");
        EXPECT_STREQ(cw.subCategories, c2.subCategories);
    }
    PClassInfo c{};
    EXPECT_EQ(m.factory->getClassInfo(2, &c), kInvalidArgument);
    EXPECT_EQ(m.factory->getClassInfo(-1, &c), kInvalidArgument);
    EXPECT_EQ(f3->getClassInfoUnicode(2, nullptr), kInvalidArgument);
    f2->release();
    f3->release();

    // An unknown class, an interface a class does not have, no id at all.
    void* obj = &c;
    const Uid stranger = FERNQUILL_VST3_UID(0x12345678, 0x9ABCDEF0, 0x12345678, 0x9ABCDEF0);
    EXPECT_EQ(m.factory->createInstance(stranger.bytes, kIComponentIid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    obj = &c;
    EXPECT_EQ(m.factory->createInstance(fernquill::vst3face::kProcessorCid.bytes, kIEditControllerIid.bytes, &obj),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(m.factory->createInstance(nullptr, kIComponentIid.bytes, &obj), kNoInterface);
    EXPECT_EQ(m.factory->createInstance(fernquill::vst3face::kControllerCid.bytes, nullptr, &obj), kNoInterface);
    EXPECT_EQ(m.factory->createInstance(fernquill::vst3face::kControllerCid.bytes, kIEditControllerIid.bytes, nullptr),
              kInvalidArgument);
}

// Each interface pointer is the object's own for that interface; each
// query adds a reference; the host's objects are let go; the last release
// of each object answers 0.
TEST(Vst3Face, ProcessorAndControllerWireAndLetGo)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    uint32 componentCount = 99, controllerCount = 99;
    int handlerRefs = 0;
    {
        Plugin p(m, app);
        ASSERT_NE(p.component, nullptr);
        ASSERT_NE(p.processor, nullptr);
        ASSERT_NE(p.controller, nullptr);
        handlerRefs = p.handler.refs;
        EXPECT_EQ(handlerRefs, 2);  // ours and the controller's
        auto* unknown = query<FUnknown>(p.component, kFUnknownIid);
        auto* fromProcessor = query<FUnknown>(p.processor, kFUnknownIid);
        auto* base = query<IPluginBase>(p.processor, kIPluginBaseIid);
        auto* requirements = query<IProcessContextRequirements>(p.component, kIProcessContextRequirementsIid);
        EXPECT_EQ(unknown, fromProcessor);
        EXPECT_EQ(static_cast<void*>(base), static_cast<void*>(p.component));
        EXPECT_NE(static_cast<void*>(p.processor), static_cast<void*>(p.component));
        ASSERT_NE(requirements, nullptr);
        EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);
        EXPECT_EQ(query<IEditController>(p.component, kIEditControllerIid), nullptr);
        EXPECT_EQ(query<IComponent>(p.controller, kIComponentIid), nullptr);
        EXPECT_EQ(query<IConnectionPoint>(p.controller, kIConnectionPointIid), nullptr);
        EXPECT_EQ(p.controller->createView("editor"), nullptr);
        for (FUnknown* u : {unknown, fromProcessor, static_cast<FUnknown*>(base), static_cast<FUnknown*>(requirements)})
            u->release();
        // A handler replaced lets the old one go; the controller's state is empty.
        ComponentHandler other;
        EXPECT_EQ(p.controller->setComponentHandler(&other), kResultOk);
        EXPECT_EQ(p.handler.refs, 1);
        EXPECT_EQ(other.refs, 2);
        Stream empty;
        EXPECT_EQ(p.controller->getState(&empty), kResultOk);
        EXPECT_TRUE(empty.bytes.empty());
        EXPECT_EQ(p.controller->setState(&empty), kResultOk);
        EXPECT_EQ(p.controller->setComponentHandler(&p.handler), kResultOk);
        EXPECT_EQ(other.refs, 1);
        EXPECT_TRUE(p.start(kSample32, 48000.0));
        p.teardown();
        componentCount = p.lastComponentCount;
        controllerCount = p.lastControllerCount;
        handlerRefs = p.handler.refs;
    }
    EXPECT_EQ(componentCount, 0u);
    EXPECT_EQ(controllerCount, 0u);
    EXPECT_EQ(handlerRefs, 1);
    EXPECT_EQ(app.refs, 1);
}

TEST(Vst3Face, BusesAndParameters)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_NE(p.controller, nullptr);
    EXPECT_EQ(p.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(p.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p.component->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(p.component->getBusCount(kEvent, kOutput), 0);
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo bus{};
        ASSERT_EQ(p.component->getBusInfo(kAudio, dir, 0, &bus), kResultOk);
        EXPECT_EQ(bus.mediaType, kAudio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(bus.busType, kMain);
        EXPECT_EQ(bus.flags, kDefaultActive);
        EXPECT_EQ(narrowText(bus.name), dir == kInput ? "Input" : "Output");
        EXPECT_EQ(p.component->getBusInfo(kAudio, dir, 1, &bus), kInvalidArgument);
        EXPECT_EQ(p.component->getBusInfo(kEvent, dir, 0, &bus), kInvalidArgument);
        SpeakerArrangement arr = 0;
        ASSERT_EQ(p.processor->getBusArrangement(dir, 0, &arr), kResultOk);
        EXPECT_EQ(arr, kStereo);
    }
    EXPECT_EQ(p.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p.processor->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(p.processor->getLatencySamples(), 0u);
    EXPECT_EQ(p.processor->getTailSamples(), kNoTail);
    TUID cid;
    ASSERT_EQ(p.component->getControllerClassId(cid), kResultOk);
    EXPECT_TRUE(sameUid(cid, fernquill::vst3face::kControllerCid));

    ASSERT_EQ(p.controller->getParameterCount(), kParamCount);
    for (int32 i = 0; i < kParamCount; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(p.controller->getParameterInfo(i, &info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(narrowText(info.title), kParams[i].name);
        EXPECT_EQ(narrowText(info.shortTitle), kParams[i].name);
        EXPECT_EQ(narrowText(info.units), "");
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, static_cast<double>(kParams[i].defaultValue));
        EXPECT_EQ(info.flags, kCanAutomate);
        EXPECT_EQ(info.unitId, kRootUnitId);
        EXPECT_EQ(p.controller->getParamNormalized(info.id), static_cast<double>(kParams[i].defaultValue));
        // Plain is normalized, so a host's range is the table's.
        EXPECT_EQ(p.controller->normalizedParamToPlain(info.id, 0.0), 0.0);
        EXPECT_EQ(p.controller->normalizedParamToPlain(info.id, 1.0), 1.0);
        EXPECT_EQ(p.controller->plainParamToNormalized(info.id, 0.3), 0.3);
    }
    ParameterInfo info{};
    EXPECT_EQ(p.controller->getParameterInfo(kParamCount, &info), kInvalidArgument);
    EXPECT_EQ(p.controller->getParameterInfo(-1, &info), kInvalidArgument);
}

// The text for a value is the CLAP face's text for it, both from the
// product's one rule; it reads back to a value with the same text.
TEST(Vst3Face, ValueTextsAreTheClapTexts)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    claptest::Entry clap(FERNQUILL_CLAP_LIBRARY);
    claptest::TestHost clapHost;
    claptest::Instance c(clap, clapHost);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_NE(p.controller, nullptr);
    ASSERT_NE(c.p, nullptr);
    const double values[] = {0.0,  0.1, 0.5,     1.0,  1.5,       -0.25, 123.456, 0.999999, 1.0e-7,
                             -0.0, 1e7, 9999999, -1e6, -999999.5, 0.7,   kNaN,    kInf,     -kInf};
    for (ParamID id = 0; id < static_cast<ParamID>(kParamCount); ++id) {
        for (double value : values) {
            char want[256];
            String128 text{};
            const bool clapShows = c.params->value_to_text(c.p, id, value, want, sizeof want);
            const tresult shown = p.controller->getParamStringByValue(id, value, text);
            ASSERT_EQ(shown == kResultOk, clapShows) << value;
            if (!clapShows) continue;
            EXPECT_EQ(narrowText(text), want) << value;
            double clapBack = -5.0, back = -5.0;
            const bool clapReads = c.params->text_to_value(c.p, id, want, &clapBack);
            EXPECT_EQ(p.controller->getParamValueByString(id, text, &back) == kResultOk, clapReads) << want;
            if (!clapReads) continue;
            EXPECT_EQ(back, clapBack) << want;
            String128 again{};
            ASSERT_EQ(p.controller->getParamStringByValue(id, back, again), kResultOk);
            EXPECT_EQ(narrowText(again), narrowText(text)) << value;
        }
    }
    String128 text{};
    double v = 3.0;
    EXPECT_EQ(p.controller->getParamStringByValue(kParamCount, 0.5, text), kInvalidArgument);
    EXPECT_EQ(p.controller->getParamStringByValue(0, 0.5, nullptr), kInvalidArgument);
    wideText("0.25", text);
    EXPECT_EQ(p.controller->getParamValueByString(kParamCount, text, &v), kInvalidArgument);
    EXPECT_EQ(p.controller->getParamValueByString(0, nullptr, &v), kInvalidArgument);
    EXPECT_EQ(p.controller->getParamValueByString(0, text, nullptr), kInvalidArgument);
    wideText("loud", text);
    EXPECT_EQ(p.controller->getParamValueByString(0, text, &v), kResultFalse);
    // A text with no terminator where a host's must end, and one that is not UTF-16.
    for (char16& u : text)
        u = u'5';
    EXPECT_EQ(p.controller->getParamValueByString(0, text, &v), kResultFalse);
    text[0] = 0xD800;
    text[1] = u'1';
    text[2] = 0;
    EXPECT_EQ(p.controller->getParamValueByString(0, text, &v), kResultFalse);
    EXPECT_EQ(v, 3.0);
}

// ---- Sound ---------------------------------------------------------------------

using facetest::PlannedBlock;

// Values a host may send, and the ones only a hostile host sends.
const std::vector<float> kSent = {0.4f,   0.8f,
                                  0.7f,   1.5f,
                                  -0.25f, std::numeric_limits<float>::quiet_NaN(),
                                  0.05f,  std::numeric_limits<float>::infinity(),
                                  2.0f,   0.0f,
                                  0.3f,   1.0f};

// The VST 3 processor over the plan: one process call per block, the
// changes in one queue per parameter.
template <class Sample>
void renderVst3(Plugin& p, const std::vector<PlannedBlock>& blocks, const std::vector<Sample>& inL,
                const std::vector<Sample>& inR, std::vector<Sample>& outL, std::vector<Sample>& outR)
{
    int32 start = 0;
    Changes changes;
    for (const PlannedBlock& b : blocks) {
        changes.clear();
        for (const facetest::Change& c : b.changes)
            changes.add(c.id, static_cast<int32>(c.offset), c.value);
        const auto frames = static_cast<int32>(b.frames);
        Block<Sample> block(inL.data() + start, inR.data() + start, outL.data() + start, outR.data() + start, frames,
                            &changes);
        ASSERT_EQ(p.processor->process(&block.data), kResultOk);
        EXPECT_EQ(block.output.silenceFlags, 0u);
        start += frames;
    }
    EXPECT_TRUE(changes.unreferenced());
}

// The plan through the VST 3 processor, whose state is then the VST 2.4
// plug-in's chunk.
template <class Sample>
void expectSameSound(std::vector<double> rates = {44100.0, 96000.0, 705600.0}, std::vector<int> kinds = {0, 1, 2})
{
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr);
    const int32 size = sizeof(Sample) == sizeof(double) ? kSample64 : kSample32;
    facetest::expectSameSoundAsVst2<Sample>(
        FERNQUILL_VST2_LIBRARY, kSent, rates, kinds,
        [&m, size](double rate, const std::vector<PlannedBlock>& blocks, const std::vector<Sample>& inL,
                   const std::vector<Sample>& inR, std::vector<Sample>& outL, std::vector<Sample>& outR,
                   VstInstance& fx) {
            HostApplication app;
            Plugin p(m, app);
            ASSERT_NE(p.controller, nullptr);
            ASSERT_TRUE(p.start(size, rate));
            renderVst3(p, blocks, inL, inR, outL, outR);
            EXPECT_EQ(p.state(), fx.chunk());
        });
}

TEST(Vst3Face, Sample32SoundsBitForBitLikeTheVst2Plugin)
{
    expectSameSound<float>();
}

TEST(Vst3Face, Sample64SoundsBitForBitLikeTheVst2Plugin)
{
    expectSameSound<double>();
}

// Rates no host should give: taken as the VST 2.4 plug-in takes them from
// setSampleRate (a double beyond the float range as an infinity), and the
// product's settings decide what they mean.
TEST(Vst3Face, OddRatesSoundLikeTheVst2Plugin)
{
    const std::vector<double> rates = {0.0, -48000.0, 1.0, 22050.5, 768000.0, kNaN, kInf, -kInf, 1.0e300};
    expectSameSound<float>(rates, {0});
    expectSameSound<double>(rates, {0});
}

// In-place buffers give the bits of separate ones; switching processing off
// and on changes no bit. A new setup with its reactivation clears the
// signal memory (Vst3Reset), so both processors take it at the same block
// and the comparison holds across it.
TEST(Vst3Face, InPlaceBuffersAndProcessingSwitchesChangeNoBit)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    const std::vector<double> inL = testSignal(4000, 3), inR = testSignal(4000, 4);
    HostApplication app;
    std::srand(5);
    Plugin separate(m, app);
    std::srand(5);
    Plugin inPlace(m, app);
    ASSERT_TRUE(separate.start(kSample64, 96000.0));
    ASSERT_TRUE(inPlace.start(kSample64, 96000.0));
    std::vector<double> outL(4000), outR(4000), bufL = inL, bufR = inR;
    for (int pos = 0; pos < 4000; pos += 1000) {
        if (pos == 1000) {
            ASSERT_EQ(inPlace.processor->setProcessing(0), kResultOk);
            ASSERT_EQ(inPlace.processor->setProcessing(1), kResultOk);
        }
        if (pos == 2000) {
            for (Plugin* p : {&separate, &inPlace}) {
                p->processor->setProcessing(0);
                ASSERT_EQ(p->component->setActive(0), kResultOk);
                ASSERT_EQ(p->setup(kSample32, 96000.0), kResultOk);
                ASSERT_EQ(p->component->setActive(1), kResultOk);
                p->processor->setProcessing(1);
            }
        }
        Block<double> a(inL.data() + pos, inR.data() + pos, outL.data() + pos, outR.data() + pos, 1000, nullptr);
        Block<double> b(bufL.data() + pos, bufR.data() + pos, bufL.data() + pos, bufR.data() + pos, 1000, nullptr);
        ASSERT_EQ(separate.processor->process(&a.data), kResultOk);
        ASSERT_EQ(inPlace.processor->process(&b.data), kResultOk);
    }
    EXPECT_EQ(std::memcmp(outL.data(), bufL.data(), sizeof(double) * 4000), 0);
    EXPECT_EQ(std::memcmp(outR.data(), bufR.data(), sizeof(double) * 4000), 0);
}

// A call with no samples, or no buffers a block can use, only delivers
// changes: they apply, nothing is written, the signal memory does not move.
TEST(Vst3Face, BlocksWithoutAudioApplyTheirChangesOnly)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    constexpr int32 kN = 700;
    const std::vector<float> inL = narrowed(testSignal(kN, 9)), inR = narrowed(testSignal(kN, 10));
    HostApplication app;
    std::srand(13);
    Plugin fresh(m, app);
    std::srand(13);
    Plugin p(m, app);
    ASSERT_TRUE(fresh.start(kSample32, 48000.0));
    ASSERT_TRUE(p.start(kSample32, 48000.0));
    Changes change;
    change.add(kInput, 0, 0.45);
    std::vector<float> wantL(kN), wantR(kN), outL(kN, 7.0f), outR(kN, 7.0f);
    Block<float> ok(inL.data(), inR.data(), wantL.data(), wantR.data(), kN, &change);
    ASSERT_EQ(fresh.processor->process(&ok.data), kResultOk);

    std::vector<double> wide(kN);
    double* wideChannels[2] = {wide.data(), wide.data()};
    for (int broken = 0; broken < 9; ++broken) {
        Block<float> b(inL.data(), inR.data(), outL.data(), outR.data(), kN, &change);
        switch (broken) {
        case 0:
            b.data.numSamples = 0;
            break;
        case 1:
            b.data.numInputs = b.data.numOutputs = 0;
            break;
        case 2:
            b.data.inputs = b.data.outputs = nullptr;
            break;
        case 3:
            b.input.numChannels = b.output.numChannels = 0;
            break;
        case 4:
            b.input.numChannels = 1;
            break;
        case 5:
            b.output.numChannels = 3;
            break;
        case 6:
            b.out[1] = nullptr;
            break;
        case 7:
            b.input.channelBuffers32 = nullptr;
            break;
        default:  // 64-bit buffers for a block that says 32
            b.output.channelBuffers32 = nullptr;
            b.data.symbolicSampleSize = kSample64;
            b.input.channelBuffers64 = wideChannels;
            break;
        }
        EXPECT_EQ(p.processor->process(&b.data), kResultOk) << broken;
        EXPECT_EQ(outL, std::vector<float>(kN, 7.0f)) << broken;
        EXPECT_EQ(outR, std::vector<float>(kN, 7.0f)) << broken;
    }
    EXPECT_EQ(p.state(), fresh.state());
    Block<float> good(inL.data(), inR.data(), outL.data(), outR.data(), kN, nullptr);
    ASSERT_EQ(p.processor->process(&good.data), kResultOk);
    EXPECT_EQ(std::memcmp(wantL.data(), outL.data(), sizeof(float) * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), outR.data(), sizeof(float) * kN), 0);
}

// Queues the interface forbids or the plug-in does not know: points out of
// offset order (held at the queue's previous point), past the block (after
// its last frame), of unknown ids, non-finite values, a second queue of one
// parameter (not read), points the queue cannot give. The sound is that of
// the VST 2.4 plug-in given the changes as described.
TEST(Vst3Face, HostileQueuesAreHandledAsDocumented)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    constexpr int32 kN = 512;
    const std::vector<float> inL = narrowed(testSignal(2 * kN, 7)), inR = narrowed(testSignal(2 * kN, 8));
    HostApplication app;
    std::srand(3);
    VstInstance fx(vst, 48000.0f);
    std::srand(3);
    Plugin p(m, app);
    ASSERT_TRUE(p.start(kSample32, 48000.0));

    std::vector<float> wantL(2 * kN), wantR(2 * kN), gotL(2 * kN), gotR(2 * kN);
    fx.process(inL.data(), inR.data(), wantL.data(), wantR.data(), 100);
    fx.e->setParameter(fx.e, kOutput, 0.9f);
    fx.process(inL.data() + 100, inR.data() + 100, wantL.data() + 100, wantR.data() + 100, 200);
    fx.e->setParameter(fx.e, kInput, 0.6f);
    fx.e->setParameter(fx.e, kInput, 0.7f);
    fx.e->setParameter(fx.e, kOutput, 0.3f);
    fx.process(inL.data() + 300, inR.data() + 300, wantL.data() + 300, wantR.data() + 300, kN - 300);
    fx.e->setParameter(fx.e, kDryWet, 0.2f);
    fx.process(inL.data() + kN, inR.data() + kN, wantL.data() + kN, wantR.data() + kN, kN);

    Changes changes;
    changes.add(kInput, 300, 0.6);
    changes.add(kInput, 100, 0.7);  // earlier than the one before: held at 300
    changes.add(kOutput, 100, 0.9);
    changes.add(kOutput, 300, kNaN);  // refused
    changes.add(kOutput, 300, 0.3);
    changes.add(kOutput, 400, 1.0e300);  // no float holds it: infinite, refused
    changes.add(kDryWet, 9999, 0.2);     // past the block: after its last frame
    changes.add(kParamCount, 10, 0.9);
    changes.add(kNoParamId, 10, 0.9);
    changes.newQueue(kInput)->addPoint(10, 0.1, nullptr);  // a second queue of Input
    ValueQueue* counted = changes.newQueue(kDryWet);
    counted->addPoint(0, 0.5, nullptr);
    Block<float> first(inL.data(), inR.data(), gotL.data(), gotR.data(), kN, &changes);
    ASSERT_EQ(p.processor->process(&first.data), kResultOk);

    // A queue that counts points it cannot give, with a negative offset.
    Changes broken;
    ValueQueue* q = broken.newQueue(kInput);
    q->addPoint(-50, 0.7, nullptr);
    struct Lying final : HostObject<IParameterChanges> {
        Lying() : HostObject(kIParameterChangesIid) {}
        int32 PLUGIN_API getParameterCount() override { return 4; }
        IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return index == 0 ? inner : nullptr; }
        IParamValueQueue* PLUGIN_API addParameterData(const ParamID*, int32*) override { return nullptr; }
        ValueQueue* inner = nullptr;
    } lying;
    struct Short final : HostObject<IParamValueQueue> {
        Short() : HostObject(kIParamValueQueueIid) {}
        ParamID PLUGIN_API getParameterId() override { return kOutput; }
        int32 PLUGIN_API getPointCount() override { return 5; }
        tresult PLUGIN_API getPoint(int32, int32*, ParamValue*) override { return kInvalidArgument; }
        tresult PLUGIN_API addPoint(int32, ParamValue, int32*) override { return kResultFalse; }
    } shortQueue;
    lying.inner = q;
    Block<float> second(inL.data() + kN, inR.data() + kN, gotL.data() + kN, gotR.data() + kN, kN, &lying);
    ASSERT_EQ(p.processor->process(&second.data), kResultOk);
    struct OneQueue final : HostObject<IParameterChanges> {
        OneQueue() : HostObject(kIParameterChangesIid) {}
        int32 PLUGIN_API getParameterCount() override { return 1; }
        IParamValueQueue* PLUGIN_API getParameterData(int32) override { return inner; }
        IParamValueQueue* PLUGIN_API addParameterData(const ParamID*, int32*) override { return nullptr; }
        IParamValueQueue* inner = nullptr;
    } one;
    one.inner = &shortQueue;
    Block<float> none(inL.data(), inR.data(), gotL.data(), gotR.data(), 0, &one);
    ASSERT_EQ(p.processor->process(&none.data), kResultOk);

    EXPECT_EQ(std::memcmp(wantL.data(), gotL.data(), sizeof(float) * 2 * kN), 0);
    EXPECT_EQ(std::memcmp(wantR.data(), gotR.data(), sizeof(float) * 2 * kN), 0);
    EXPECT_EQ(p.state(), fx.chunk());
    EXPECT_TRUE(changes.unreferenced());
}

// A host that runs its audio thread with flush-to-zero, denormals-are-zero
// and another rounding mode hears the bits of one that keeps the default,
// values narrowed from the host's doubles included; the controller reads
// and shows values alike. The host's control register comes back as it was.
TEST(Vst3Face, FlushingHostsHearTheSameBits)
{
#if defined(__x86_64__) || defined(__i386__)
    Module m(FERNQUILL_VST3_LIBRARY);
    constexpr int32 kN = 384;
    const std::vector<double> inL = testSignal(kN, 11), inR = testSignal(kN, 12);
    std::vector<double> out[2][2];
    std::string shown[2];
    double read[2] = {};
    std::vector<unsigned char> states[2];
    const unsigned kHostModes[2] = {_mm_getcsr(), 0x8040u | 0x6000u | 0x1F80u};  // FTZ, DAZ, toward zero
    {
        // valgrind keeps the default environment whatever is written.
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(kHostModes[1]);
        const bool held = (_mm_getcsr() & 0xFFC0u) == (kHostModes[1] & 0xFFC0u);
        _mm_setcsr(saved);
        if (!held) GTEST_SKIP() << "this processor (or emulator) does not hold a host's control register";
    }
    for (int run = 0; run < 2; ++run) {
        HostApplication app;
        std::srand(9);
        Plugin p(m, app);
        Changes changes;
        changes.add(kOutput, 0, 1.0e-40);
        changes.add(kOutput, 100, 0.1);
        changes.add(kInput, 200, 0.7000000001);
        out[run][0].assign(kN, 0.0);
        out[run][1].assign(kN, 0.0);
        Block<double> b(inL.data(), inR.data(), out[run][0].data(), out[run][1].data(), kN, &changes);
        String128 text{};
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(kHostModes[run]);
        const bool started = p.start(kSample64, 96000.0);
        const tresult status = p.processor->process(&b.data);
        p.controller->setParamNormalized(kDryWet, 1.0e-40);
        read[run] = p.controller->getParamNormalized(kDryWet);
        p.controller->getParamStringByValue(kInput, 0.7000000001, text);
        states[run] = p.state();
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        shown[run] = narrowText(text);
        ASSERT_TRUE(started);
        ASSERT_EQ(status, kResultOk);
        EXPECT_EQ(after & 0xFFC0u, kHostModes[run] & 0xFFC0u);
    }
    EXPECT_EQ(std::memcmp(out[0][0].data(), out[1][0].data(), sizeof(double) * kN), 0);
    EXPECT_EQ(std::memcmp(out[0][1].data(), out[1][1].data(), sizeof(double) * kN), 0);
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(std::memcmp(&read[0], &read[1], sizeof(double)), 0);
    EXPECT_NE(read[0], 0.0);
    EXPECT_EQ(states[0], states[1]);
#else
    GTEST_SKIP() << "no SSE control register here";
#endif
}

// ---- State -------------------------------------------------------------------

std::vector<unsigned char> stateOf(float a, float b, float c)
{
    const float values[kParamCount] = {a, b, c};
    std::vector<unsigned char> bytes(kStateSize);
    fernquill::encodeState(values, bytes.data());
    return bytes;
}

// The processor's state is the VST 2.4 chunk and the CLAP state byte for
// byte, in every direction, with streams that move one byte or a few at a
// time; the controller follows every load through setComponentState.
TEST(Vst3Face, StateMovesBetweenTheFaces)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    claptest::Entry clap(FERNQUILL_CLAP_LIBRARY);
    claptest::TestHost clapHost;
    claptest::Instance c(clap, clapHost);
    HostApplication app;
    Plugin p(m, app);
    VstInstance fx(vst, 48000.0f);
    ASSERT_NE(p.controller, nullptr);
    ASSERT_NE(c.p, nullptr);
    ASSERT_TRUE(p.start(kSample32, 48000.0));

    // Values reach the processor through a block, as a host sends them.
    Changes set;
    set.add(kInput, 0, 0.625);
    set.add(kOutput, 0, 0.3);
    set.add(kDryWet, 0, 0.875);
    Block<float> flush(nullptr, nullptr, nullptr, nullptr, 0, &set);
    flush.data.numInputs = flush.data.numOutputs = 0;
    ASSERT_EQ(p.processor->process(&flush.data), kResultOk);
    Stream saved({}, 1);
    ASSERT_EQ(p.component->getState(&saved), kResultOk);
    ASSERT_EQ(saved.bytes, stateOf(0.625f, 0.3f, 0.875f));

    fx.e->dispatcher(fx.e, vst2::effSetChunk, 0, kStateSize, saved.bytes.data(), 0.0f);
    EXPECT_EQ(fx.chunk(), saved.bytes);
    claptest::ReadStream toClap(saved.bytes, 5);
    ASSERT_TRUE(c.state->load(c.p, &toClap.record));
    claptest::WriteStream fromClap(7);
    ASSERT_TRUE(c.state->save(c.p, &fromClap.record));
    EXPECT_EQ(fromClap.bytes, saved.bytes);

    // Back from the VST 2.4 plug-in, through a stream holding more than ours
    // and positioned at our bytes; the controller follows.
    fx.e->setParameter(fx.e, kInput, 0.2f);
    fx.e->setParameter(fx.e, kDryWet, 0.45f);
    std::vector<unsigned char> file = {'h', 'o', 's', 't'};
    const std::vector<unsigned char> chunk = fx.chunk();
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), {'m', 'o', 'r', 'e'});
    Stream load(file, 1);
    load.at = 4;
    ASSERT_EQ(p.component->setState(&load), kResultOk);
    EXPECT_EQ(load.at, 4 + kStateSize);
    EXPECT_EQ(p.state(), chunk);
    load.at = 4;
    ASSERT_EQ(p.controller->setComponentState(&load), kResultOk);
    EXPECT_EQ(p.controller->getParamNormalized(kInput), static_cast<double>(0.2f));
    EXPECT_EQ(p.controller->getParamNormalized(kOutput), static_cast<double>(0.3f));
    EXPECT_EQ(p.controller->getParamNormalized(kDryWet), static_cast<double>(0.45f));

    // From the CLAP plug-in, limited by the product's rules on the way in.
    claptest::ReadStream other(stateOf(-0.5f, 2.0f, 0.25f), 12);
    ASSERT_TRUE(c.state->load(c.p, &other.record));
    claptest::WriteStream clapState(12);
    ASSERT_TRUE(c.state->save(c.p, &clapState.record));
    ASSERT_EQ(p.load(clapState.bytes, 3), kResultOk);
    EXPECT_EQ(p.state(), stateOf(0.0f, 1.0f, 0.25f));
    p.syncController();
    EXPECT_EQ(p.controller->getParamNormalized(kOutput), 1.0);

    // A value set only on the controller is the host's to send to the
    // processor: the saved state is the processor's.
    EXPECT_EQ(p.controller->setParamNormalized(kInput, 0.9), kResultOk);
    EXPECT_EQ(p.controller->getParamNormalized(kInput), static_cast<double>(0.9f));
    EXPECT_EQ(p.state(), stateOf(0.0f, 1.0f, 0.25f));
}

// Streams that end early, fail or claim more than they moved: each load is
// refused and changes nothing, on the processor and on the controller; a
// save to a failing stream is refused. A state with a NaN keeps that value.
TEST(Vst3Face, BrokenStatesAreRefusedAndChangeNothing)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_NE(p.controller, nullptr);
    ASSERT_EQ(p.load(stateOf(0.2f, 0.3f, 0.4f)), kResultOk);
    p.syncController();
    const std::vector<unsigned char> before = p.state();
    const std::vector<unsigned char> good = stateOf(0.7f, 0.8f, 0.9f);

    struct Case {
        const char* what;
        std::function<void(Stream&)> make;
    };
    const Case cases[] = {
        {"empty", [](Stream& s) { s.bytes.clear(); }},
        {"seven bytes", [](Stream& s) { s.bytes.resize(7); }},
        {"eleven bytes, one at a time",
         [](Stream& s) {
             s.bytes.resize(11);
             s.step = 1;
         }},
        {"an error after five bytes",
         [](Stream& s) {
             s.step = 1;
             s.failAt = 5;
         }},
        {"an error answered as false",
         [](Stream& s) {
             s.failAt = 0;
             s.failure = kResultFalse;
         }},
        {"a stream claiming more than it moved",
         [](Stream& s) {
             s.step = 4;
             s.overclaim = 9;
         }},
        {"positioned past its end", [](Stream& s) { s.at = 40; }},
    };
    for (const Case& c : cases) {
        for (int side = 0; side < 2; ++side) {
            Stream s(good);
            c.make(s);
            const tresult answer = side == 0 ? p.component->setState(&s) : p.controller->setComponentState(&s);
            EXPECT_EQ(answer, kResultFalse) << c.what << " " << side;
        }
        EXPECT_EQ(p.state(), before) << c.what;
        EXPECT_EQ(p.controller->getParamNormalized(kInput), static_cast<double>(0.2f)) << c.what;
    }
    EXPECT_EQ(p.component->setState(nullptr), kResultFalse);
    EXPECT_EQ(p.controller->setComponentState(nullptr), kResultFalse);
    EXPECT_EQ(p.component->getState(nullptr), kResultFalse);
    for (tresult failure : {kInternalError, kResultFalse}) {
        Stream out({}, 5, 5, failure);
        EXPECT_EQ(p.component->getState(&out), kResultFalse);
    }
    struct Full final : HostObject<IBStream> {  // takes nothing
        Full() : HostObject(kIBStreamIid) {}
        tresult PLUGIN_API read(void*, int32, int32* n) override { return *n = 0, kResultOk; }
        tresult PLUGIN_API write(void*, int32, int32* n) override { return *n = 0, kResultOk; }
        tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultOk; }
        tresult PLUGIN_API tell(int64*) override { return kResultOk; }
    } full;
    EXPECT_EQ(p.component->getState(&full), kResultFalse);
    EXPECT_EQ(p.component->setState(&full), kResultFalse);
    EXPECT_EQ(full.refs, 1);

    std::vector<unsigned char> withNaN = stateOf(0.6f, std::numeric_limits<float>::quiet_NaN(), 7.0f);
    ASSERT_EQ(p.load(withNaN), kResultOk);
    EXPECT_EQ(p.state(), stateOf(0.6f, 0.3f, 1.0f));
}

// Hosts load a state on their main thread while the audio thread runs
// blocks with changes of their own. Run under ThreadSanitizer this shows the
// hand-over is race-free; in any build every block stays finite and each
// value lands whole, one of those sent.
TEST(Vst3Face, StatesLoadWhileTheAudioThreadProcesses)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    HostApplication app;
    Plugin p(m, app);
    ASSERT_TRUE(p.start(kSample32, 48000.0));
    const std::vector<unsigned char> states[2] = {stateOf(0.2f, 0.3f, 0.4f), stateOf(0.6f, 0.7f, 0.8f)};
    std::atomic<bool> done{false};
    std::atomic<int> nonFinite{0};
    std::thread audio([&] {
        constexpr int32 kN = 256;
        const std::vector<float> inL = narrowed(testSignal(kN, 21)), inR = narrowed(testSignal(kN, 22));
        std::vector<float> outL(kN), outR(kN);
        Changes changes;
        changes.add(kInput, 17, 0.9);
        changes.add(kDryWet, 100, 0.5);
        for (int block = 0; block < 400 || !done.load(); ++block) {
            Block<float> b(inL.data(), inR.data(), outL.data(), outR.data(), kN, block % 3 == 0 ? &changes : nullptr);
            p.processor->process(&b.data);
            for (int32 i = 0; i < kN; ++i)
                nonFinite += !std::isfinite(outL[static_cast<std::size_t>(i)]);
        }
    });
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(p.load(states[i % 2], 1 + i % 5), kResultOk);
        p.syncController();
    }
    done = true;
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    const float sent[kParamCount][3] = {{0.2f, 0.6f, 0.9f}, {0.3f, 0.7f, 0.7f}, {0.4f, 0.8f, 0.5f}};
    for (int32 id = 0; id < kParamCount; ++id) {
        const double v = p.controller->getParamNormalized(static_cast<ParamID>(id));
        bool known = false;
        for (float candidate : sent[id])
            known = known || v == static_cast<double>(candidate);
        EXPECT_TRUE(known) << id << " " << v;
    }
}

// Calls out of the interface's order, each a clean refusal that changes
// nothing; afterwards the processor sounds like one that never saw them.
TEST(Vst3Face, HostileCallsAreRefusedAndChangeNothing)
{
    Module m(FERNQUILL_VST3_LIBRARY);
    Library vst(FERNQUILL_VST2_LIBRARY);
    constexpr int32 kN = 900;
    const std::vector<float> inL = narrowed(testSignal(kN, 5)), inR = narrowed(testSignal(kN, 6));
    std::srand(11);
    VstInstance fx(vst, 44100.0f);
    std::vector<float> wantL(kN), wantR(kN);
    fx.process(inL.data(), inR.data(), wantL.data(), wantR.data(), kN);

    struct Case {
        const char* what;
        std::function<tresult(Plugin&)> call;
        tresult answer;
    };
    std::vector<float> junkL(kN, 7.0f), junkR(kN, 7.0f);
    auto blockBeforeActivation = [&](Plugin& p) {
        Changes changes;
        changes.add(kInput, 0, 0.9);
        Block<float> b(inL.data(), inR.data(), junkL.data(), junkR.data(), kN, &changes);
        const tresult r = p.processor->process(&b.data);
        return junkL == std::vector<float>(kN, 7.0f) && b.output.silenceFlags == 3 ? r : kInternalError;
    };
    auto arrangement = [](SpeakerArrangement in, int32 ins, SpeakerArrangement out, int32 outs) {
        return [=](Plugin& p) {
            SpeakerArrangement a[2] = {in, in}, b[2] = {out, out};
            const tresult r = p.processor->setBusArrangements(a, ins, b, outs);
            SpeakerArrangement now = 0;
            p.processor->getBusArrangement(kInput, 0, &now);
            return now == kStereo ? r : kInternalError;
        };
    };
    const Case cases[] = {
        {"process before setActive", blockBeforeActivation, kNotInitialized},
        {"process after setActive(0)",
         [&](Plugin& p) {
             p.component->setActive(1);
             p.component->setActive(0);
             return blockBeforeActivation(p);
         },
         kNotInitialized},
        {"process with no data", [](Plugin& p) { return p.processor->process(nullptr); }, kInvalidArgument},
        {"setActive(1) twice",
         [](Plugin& p) {
             p.component->setActive(1);
             const tresult r = p.component->setActive(1);
             p.component->setActive(0);
             return r;
         },
         kResultFalse},
        {"setActive(0) never active",
         [](Plugin& p) {
             return p.component->setActive(0) == kResultOk && p.processor->setProcessing(0) == kResultOk
                        ? kResultFalse
                        : kInternalError;
         },
         kResultFalse},
        {"mono in and out", arrangement(kMono, 1, kMono, 1), kResultFalse},
        {"mono in, stereo out", arrangement(kMono, 1, kStereo, 1), kResultFalse},
        {"two stereo inputs", arrangement(kStereo, 2, kStereo, 1), kResultFalse},
        {"no buses", arrangement(kStereo, 0, kStereo, 0), kResultFalse},
        {"5.1", arrangement(0x3F, 1, 0x3F, 1), kResultFalse},
        {"no arrangement lists", [](Plugin& p) { return p.processor->setBusArrangements(nullptr, 1, nullptr, 1); },
         kResultFalse},
        {"sample size 2", [](Plugin& p) { return p.setup(2, 96000.0); }, kResultFalse},
        {"sample size -1", [](Plugin& p) { return p.processor->canProcessSampleSize(-1); }, kResultFalse},
        {"setup while active",
         [](Plugin& p) {
             p.component->setActive(1);
             const tresult r = p.setup(kSample32, 96000.0);
             p.component->setActive(0);
             return r;
         },
         kResultFalse},
        {"no setup", [](Plugin& p) { return p.processor->setupProcessing(nullptr); }, kInvalidArgument},
        {"a block of sample size 5",
         [&](Plugin& p) {
             p.component->setActive(1);
             Block<float> b(inL.data(), inR.data(), junkL.data(), junkR.data(), kN, nullptr);
             b.data.symbolicSampleSize = 5;
             const tresult r = p.processor->process(&b.data);
             p.component->setActive(0);
             return junkL == std::vector<float>(kN, 7.0f) ? r : kInternalError;
         },
         kInvalidArgument},
        {"a block of -5 samples",
         [&](Plugin& p) {
             p.component->setActive(1);
             Changes changes;
             changes.add(kInput, 0, 0.9);
             Block<float> b(inL.data(), inR.data(), junkL.data(), junkR.data(), -5, &changes);
             const tresult r = p.processor->process(&b.data);
             p.component->setActive(0);
             return r;
         },
         kInvalidArgument},
        {"bus info of bus 1",
         [](Plugin& p) {
             BusInfo b;
             return p.component->getBusInfo(kAudio, kInput, 1, &b);
         },
         kInvalidArgument},
        {"bus info of direction 2",
         [](Plugin& p) {
             BusInfo b;
             return p.component->getBusInfo(kAudio, 2, 0, &b);
         },
         kInvalidArgument},
        {"activate event bus", [](Plugin& p) { return p.component->activateBus(kEvent, kInput, 0, 1); },
         kInvalidArgument},
        {"routing info",
         [](Plugin& p) {
             RoutingInfo a{}, b{};
             return p.component->getRoutingInfo(&a, &b);
         },
         kNotImplemented},
        {"controller class into nowhere", [](Plugin& p) { return p.component->getControllerClassId(nullptr); },
         kInvalidArgument},
        {"set parameter 3", [](Plugin& p) { return p.controller->setParamNormalized(kParamCount, 0.5); },
         kInvalidArgument},
        {"set parameter 0xFFFFFFFF", [](Plugin& p) { return p.controller->setParamNormalized(kNoParamId, 0.5); },
         kInvalidArgument},
        {"get parameter 3",
         [](Plugin& p) { return p.controller->getParamNormalized(kParamCount) == 0.0 ? kResultFalse : kInternalError; },
         kResultFalse},
        {"set NaN", [](Plugin& p) { return p.controller->setParamNormalized(kInput, kNaN); }, kResultFalse},
        {"set infinity", [](Plugin& p) { return p.controller->setParamNormalized(kOutput, -kInf); }, kResultFalse},
        {"query into nowhere", [](Plugin& p) { return p.component->queryInterface(kIComponentIid.bytes, nullptr); },
         kInvalidArgument},
    };
    HostApplication app;
    for (const Case& c : cases) {
        std::srand(11);
        Plugin p(m, app);
        ASSERT_NE(p.controller, nullptr);
        EXPECT_EQ(c.call(p), c.answer) << c.what;
        EXPECT_EQ(p.controller->getParamNormalized(kInput), static_cast<double>(kParams[kInput].defaultValue))
            << c.what;
        EXPECT_EQ(p.controller->getParamNormalized(kOutput), 1.0) << c.what;
        std::vector<float> outL(kN), outR(kN);
        ASSERT_TRUE(p.start(kSample32, 44100.0)) << c.what;
        Block<float> b(inL.data(), inR.data(), outL.data(), outR.data(), kN, nullptr);
        ASSERT_EQ(p.processor->process(&b.data), kResultOk) << c.what;
        EXPECT_EQ(std::memcmp(wantL.data(), outL.data(), sizeof(float) * kN), 0) << c.what;
        EXPECT_EQ(std::memcmp(wantR.data(), outR.data(), sizeof(float) * kN), 0) << c.what;
        EXPECT_EQ(p.state(), fx.chunk()) << c.what;
    }
}

}  // namespace
