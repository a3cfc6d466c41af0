// The VST 3 driver's identity section: what a VST 3 host reads and asks of
// the factory, the processor and the controller, and the calls out of order
// a host may make. Result codes by name and ids in their text form, so the
// Linux and the Windows report must agree word for word.
#include <cstring>

#include "wintest/face_vst3.h"
#include "wintest/identity_cases.h"

namespace wintest::vst3driver {

namespace {

// The answer arrives as an argument, so the call being reported has finished before its key is
// written, and a struct it filled can be printed on the lines that follow.
void result(Report& r, const char* key, tresult answer)
{
    r.key(key);
    r.text(resultName(answer));
    r.end();
}

// A fixed-size text field: its bytes up to the first terminator, at most
// `size`, so padding a face never wrote does not show.
void field(Report& r, const char* key, const char* text, std::size_t size)
{
    r.key(key);
    r.bytes(text, static_cast<int>(strnlen(text, size)));
    r.end();
}

// `size` counts 16-bit units while the report gets raw bytes: a three-letter name is written as 6
// bytes, in memory order. The bound is tested before the unit is read, so a field filled to the
// end without a terminator is not overrun.
void wideField(Report& r, const char* key, const char16* text, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && text[n] != 0) {
        ++n;
    }
    r.key(key);
    r.bytes(text, static_cast<int>(2 * n));
    r.end();
}

// Widens byte by byte with no UTF-8 decoding. The step through unsigned char keeps high bytes
// positive: 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9. The loop stops one unit
// short of the array, so long text is cut and the terminator still fits; units after it stay
// unset.
void toWide(const char* text, String128 out)
{
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < kString128Length; ++i) {
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
    out[i] = 0;
}

}  // namespace

// The order matters. The parameter section reads the controller's values before reportStates loads
// others, and the bus arrangements are asked while the component is still inactive. Activation
// comes last and is undone again, so the instance is inactive when the caller destroys it.
void Vst3Face::identity(Report& r)
{
    reportFactory(r);
    reportBuses(r);
    reportParams(r);
    reportTexts(r);
    reportStates(r);

    // Calls out of order are refused, never obeyed.
    float buffer[2][4] = {};
    float* channels[2] = {buffer[0], buffer[1]};
    AudioBusBuffers in{};
    AudioBusBuffers out{};
    in.numChannels = out.numChannels = 2;
    // Both buses point at the same two arrays, so a block that did run would work in place on four
    // frames of silence.
    in.channelBuffers32 = out.channelBuffers32 = channels;
    ProcessData data{};
    data.numSamples = 4;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    // The data is complete, so what is out of place in this call is the inactive state. These
    // answers are recorded and not checked: a changed code shows when two reports are compared,
    // not in the failure count.
    result(r, "process-inactive", processor->process(&data));
    result(r, "set-processing-inactive", processor->setProcessing(0));
    result(r, "set-inactive-inactive", component->setActive(0));
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    result(r, "setup", processor->setupProcessing(&setup));
    result(r, "activate", component->setActive(1));
    result(r, "activate-again", component->setActive(1));
    // With the component now set up and active, the sample width is the one field changed since
    // the first process call; 7 is neither of the two widths.
    data.symbolicSampleSize = 7;
    result(r, "process-width-7", processor->process(&data));
    result(r, "deactivate", component->setActive(0));
    r.check(controller->createView("editor") == nullptr, "no editor of its own");
}

void Vst3Face::reportFactory(Report& r)
{
    PFactoryInfo info{};
    result(r, "factory-info", factory->getFactoryInfo(&info));
    field(r, "factory-vendor", info.vendor, sizeof info.vendor);
    field(r, "factory-url", info.url, sizeof info.url);
    field(r, "factory-email", info.email, sizeof info.email);
    r.key("factory-flags");
    r.dec(info.flags);
    r.end();

    void* obj = nullptr;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    result(r, "factory-as-funknown", factory->queryInterface(kFUnknownIid.bytes, &obj));
    r.check(obj == factory, "the factory's FUnknown is the factory");
    // The query added a reference to the same object the check just compared, so releasing through
    // `factory` gives it back.
    if (obj != nullptr) {
        factory->release();
    }
    result(r, "factory-as-2", factory->queryInterface(kIPluginFactory2Iid.bytes, &obj));
    // The cast relies on a refused query setting `obj` to null; otherwise the pointer from the
    // query before would be taken for this interface. The null tests further down rest on that
    // too.
    factory2 = static_cast<IPluginFactory2*>(obj);
    result(r, "factory-as-3", factory->queryInterface(kIPluginFactory3Iid.bytes, &obj));
    factory3 = static_cast<IPluginFactory3*>(obj);
    // `obj` still holds the previous query's answer, so when that was a real pointer, finding null
    // afterwards proves the factory cleared it.
    result(r, "factory-as-component", factory->queryInterface(kIComponentIid.bytes, &obj));
    r.check(obj == nullptr, "an interface the factory lacks gives null");

    const int32 count = factory->countClasses();
    r.key("class-count");
    r.dec(count);
    r.end();
    // Runs one index past the end on purpose: with a count of 2 it asks for 0, 1 and 2, and the
    // last shows how the factory answers a bad index. The structs are zeroed anew on every pass,
    // so a refused call prints zeros and empty texts, not the class before.
    for (int32 i = 0; i <= count; ++i) {
        PClassInfo c{};
        r.key("class");
        r.dec(i);
        r.end();
        result(r, "class-info", factory->getClassInfo(i, &c));
        r.key("class-cid");
        uidText(r, c.cid);
        r.end();
        r.key("class-cardinality");
        r.dec(c.cardinality);
        r.end();
        field(r, "class-category", c.category, sizeof c.category);
        field(r, "class-name", c.name, sizeof c.name);
        PClassInfo2 c2{};
        if (factory2 != nullptr) {
            result(r, "class-info-2", factory2->getClassInfo2(i, &c2));
            r.key("class-flags");
            r.dec(c2.classFlags);
            r.end();
            field(r, "class-sub-categories", c2.subCategories, sizeof c2.subCategories);
            field(r, "class-vendor", c2.vendor, sizeof c2.vendor);
            field(r, "class-version", c2.version, sizeof c2.version);
            field(r, "class-sdk-version", c2.sdkVersion, sizeof c2.sdkVersion);
        }
        PClassInfoW cw{};
        if (factory3 != nullptr) {
            result(r, "class-info-unicode", factory3->getClassInfoUnicode(i, &cw));
            // The limit is 64 units; sizeof would give the size in bytes and let the scan run past
            // the field.
            wideField(r, "class-name-unicode", cw.name, 64);
            wideField(r, "class-vendor-unicode", cw.vendor, 64);
        }
    }
    // The id every Linux project stores for the processor: the same text here.
    char text[33];
    // Sixteen id bytes make 32 hex digits, and the 33rd char holds the terminator strcmp needs.
    uidHex(processorCid, text);
    r.check(std::strcmp(text, "8A6B61C5794D9C7AAE63402018A2860B") == 0,
            "the processor's id reads 8A6B61C5794D9C7AAE63402018A2860B, as Linux projects store it");
    TUID unknown = {1, 2, 3};
    // Starts as a non-null address, so the check below passes only if createInstance itself writes
    // null.
    obj = &unknown;
    result(r, "create-unknown-class", factory->createInstance(unknown, kIComponentIid.bytes, &obj));
    r.check(obj == nullptr, "an unknown class creates nothing");
    if (factory2 != nullptr) {
        factory2->release();
    }
    if (factory3 != nullptr) {
        factory3->release();
    }
}

void Vst3Face::reportBuses(Report& r)
{
    for (MediaType type : {kAudio, kEvent}) {
        for (BusDirection dir : {kInput, kOutput}) {
            const int32 count = component->getBusCount(type, dir);
            r.key("bus-count");
            r.dec(type);
            r.ch(' ');
            r.dec(dir);
            r.ch(' ');
            r.dec(count);
            r.end();
            // One index past the last bus, as with the classes; a direction with no buses still
            // gets one request, for index 0.
            for (int32 i = 0; i <= count; ++i) {
                BusInfo bus{};
                result(r, "bus-info", component->getBusInfo(type, dir, i, &bus));
                r.key("bus");
                for (int32 v : {bus.mediaType, bus.direction, bus.channelCount, bus.busType}) {
                    r.dec(v);
                    r.ch(' ');
                }
                r.dec(bus.flags);
                r.end();
                wideField(r, "bus-name", bus.name, kString128Length);
            }
        }
    }
    SpeakerArrangement mono = kMono, stereo = kStereo, pair[2] = {kStereo, kStereo};
    result(r, "arrange-mono-stereo", processor->setBusArrangements(&mono, 1, &stereo, 1));
    result(r, "arrange-two-in", processor->setBusArrangements(pair, 2, &stereo, 1));
    result(r, "arrange-none", processor->setBusArrangements(nullptr, 0, nullptr, 0));
    SpeakerArrangement kept = 0;
    // Reads back which input arrangement stands after the three unusual requests, before plain
    // stereo is asked for. `kept` starts at 0, so a call that writes nothing prints sixteen zeros.
    result(r, "arrangement-in", processor->getBusArrangement(kInput, 0, &kept));
    r.key("arrangement");
    r.hex(kept, 16);
    r.end();
    result(r, "arrange-stereo", processor->setBusArrangements(&stereo, 1, &stereo, 1));
    for (int32 size : {kSample32, kSample64, 2, -1}) {
        r.key("sample-size");
        r.dec(size);
        r.end();
        result(r, "can-process", processor->canProcessSampleSize(size));
    }
    r.key("latency-tail");
    r.dec(processor->getLatencySamples());
    r.ch(' ');
    r.dec(processor->getTailSamples());
    r.end();
    void* obj = nullptr;
    result(r, "as-context-requirements", component->queryInterface(kIProcessContextRequirementsIid.bytes, &obj));
    if (obj != nullptr) {
        auto* requirements = static_cast<IProcessContextRequirements*>(obj);
        r.key("context-requirements");
        r.dec(requirements->getProcessContextRequirements());
        r.end();
        requirements->release();
    }
    RoutingInfo in{}, out{};
    // Just the answer is reported; whatever the call writes into `out` does not show.
    result(r, "routing-info", component->getRoutingInfo(&in, &out));
}

void Vst3Face::reportParams(Report& r)
{
    const int32 count = controller->getParameterCount();
    r.key("param-count");
    r.dec(count);
    r.end();
    for (int32 i = 0; i <= count; ++i) {
        ParameterInfo info;
        std::memset(&info, 0, sizeof info);
        result(r, "param-info", controller->getParameterInfo(i, &info));
        r.key("param");
        r.dec(info.id);
        r.ch(' ');
        r.dec(info.stepCount);
        r.ch(' ');
        r.f64(info.defaultNormalizedValue);
        r.ch(' ');
        r.dec(info.unitId);
        r.ch(' ');
        r.dec(info.flags);
        r.end();
        wideField(r, "param-title", info.title, kString128Length);
        wideField(r, "param-short-title", info.shortTitle, kString128Length);
        wideField(r, "param-units", info.units, kString128Length);
        // The values are asked by index, not by info.id, so the rows match their parameter only
        // while ids run 0, 1, 2 in index order. The last pass asks about an id equal to the count.
        const ParamID id = static_cast<ParamID>(i);
        r.key("param-values");
        for (double v : {controller->getParamNormalized(id), controller->normalizedParamToPlain(id, 0.0),
                         controller->normalizedParamToPlain(id, 0.5), controller->normalizedParamToPlain(id, 1.0),
                         controller->plainParamToNormalized(id, 0.25)}) {
            r.f64(v);
            r.ch(' ');
        }
        r.end();
    }
}

// The display texts of the cases both drivers ask (identity_cases.h), and
// their parses; they must be the CLAP face's texts.
void Vst3Face::reportTexts(Report& r)
{
    reportTextCases(
        r, static_cast<uint32_t>(controller->getParameterCount()),
        [&](ParamID id, double v, const auto& open) {
            String128 text;
            // The report takes 32 bytes, 16 units, whatever the text's length. The fill makes
            // bytes the controller never wrote print as 5a instead of stack leftovers: a
            // three-letter text uses 8 bytes with its terminator, and the other 24 show whether
            // anything was written behind it.
            std::memset(text, 0x5a, sizeof text);
            const tresult answer = controller->getParamStringByValue(id, v, text);
            open();
            r.text(resultName(answer));
            r.ch(' ');
            r.bytes(text, 32);
            r.end();
        },
        [&](ParamID id, const char* typed, const auto& open) {
            String128 text;
            toWide(typed, text);
            double value = -1.0;
            const tresult answer = controller->getParamValueByString(id, text, &value);
            open();
            r.text(resultName(answer));
            r.ch(' ');
            // A refused parse prints 0.0, so whatever it left in `value` stays out of the report.
            // A parse that claims success without writing shows as the -1.0 set above.
            r.f64(answer == kResultOk ? value : 0.0);
            r.end();
        });
}

// The state cases both drivers load (identity_cases.h), through streams
// that move whole states or one byte a call; the controller follows each
// load.
void Vst3Face::reportStates(Report& r)
{
    reportState(r);
    // All cases load into the same instance, one after another, so the state reported after a
    // refused load depends on the cases before it. Reordering the table can change the report.
    for (const StateCase& c : kStateCases) {
        unsigned char bytes[16];
        c.bytes(bytes);
        Stream s;
        s.bytes.assign(bytes, bytes + c.size);
        s.step = static_cast<int32>(c.step);
        const tresult loaded = component->setState(&s);
        r.key("load-state");
        r.text(c.name);
        r.ch(' ');
        r.text(resultName(loaded));
        r.end();
        // Rewinds the stream the component has just read, so the controller starts at the first
        // byte. It is handed the state even when the component refused it.
        s.at = 0;
        result(r, "controller-state", controller->setComponentState(&s));
        r.key("controller-values");
        for (ParamID id = 0; id < 3; ++id) {
            r.f64(controller->getParamNormalized(id));
            r.ch(' ');
        }
        r.end();
        reportState(r);
    }
    Stream tight;
    tight.step = 1;
    // The size is looked at after getState has run, since && evaluates left to right. A save that
    // ignored how much each write took would end with fewer than 12 bytes.
    r.check(component->getState(&tight) == kResultOk && tight.bytes.size() == 12,
            "a save one byte a call writes all 12");
}

}  // namespace wintest::vst3driver
