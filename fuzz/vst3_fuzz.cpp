// libFuzzer target: the VST 3 face driven as careless and hostile hosts
// drive it. Up to four processor and controller pairs live at once, set up
// at any rate (zero, NaN, infinite, negative) and sample size, activated
// twice or never, processed before activation, in either width, in place or
// not, with buffers missing, channel counts wrong or a width unknown (then
// with any frame count, as no buffer is read), with parameter queues of any
// id holding points at any offset, in any order, with values anywhere;
// offered any bus arrangement; loaded from the fuzzer's bytes in any steps,
// saved into streams that take any number of bytes or fail; asked for texts
// of any value and for values of any text; released and created again.
// Anything that crashes, reads out of bounds or hits undefined behaviour is
// a finding, as is a reference count that does not come back to zero.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "plugin/product.h"
#include "plugin/vst3/identity.h"
#include "vst3/vst3.h"

extern "C" vst3::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry(void* sharedLibraryHandle);
extern "C" bool ModuleExit();

namespace {

using namespace vst3;

constexpr int32 kBufferFrames = 2048;  // every audio buffer holds this many frames
constexpr int kMaxInstances = 4;
constexpr int kMaxQueues = 5;
constexpr int kMaxPoints = 8;

// Host objects live on the stack for one call: their counts must end where
// they started.
template <class Interface>
struct HostObject : Interface {
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    uint32 refs = 1;
    void check() const
    {
        if (refs != 1) {
            __builtin_trap();  // the plug-in kept or dropped a reference it does not own
        }
    }
};

struct Queue final : HostObject<IParamValueQueue> {
    ParamID id = 0;
    int32 count = 0;
    int32 offsets[kMaxPoints] = {};
    double values[kMaxPoints] = {};
    bool failing = false;  // every point read fails
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint(int32 index, int32* offset, ParamValue* value) override
    {
        if (failing || index < 0 || index >= count || index >= kMaxPoints) {
            return kInvalidArgument;
        }
        *offset = offsets[index];
        *value = values[index];
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32*) override { return kResultFalse; }
};

struct Changes final : HostObject<IParameterChanges> {
    Queue queues[kMaxQueues];
    int32 count = 0;
    bool holes = false;  // every other queue is missing
    int32 PLUGIN_API getParameterCount() override { return count; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        if (index < 0 || index >= kMaxQueues || (holes && index % 2 == 1)) {
            return nullptr;
        }
        return &queues[index];
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID*, int32*) override { return nullptr; }
};

void readChanges(fuzz::Reader& in, Changes& c)
{
    const uint8_t shape = in.byte();
    c.count = shape % (kMaxQueues + 1);
    c.holes = (shape & 0x80) != 0;
    for (int32 i = 0; i < c.count; ++i) {
        Queue& q = c.queues[i];
        const uint8_t kind = in.byte();
        q.id = kind & 1 ? in.word() : in.byte() % 4u;
        q.count = kind & 2 ? static_cast<int32>(in.word()) : in.byte() % (kMaxPoints + 1);
        q.count = std::min(q.count, kMaxPoints);
        q.failing = (kind & 0x1C) == 0x1C;
        for (int32 p = 0; p < kMaxPoints; ++p) {
            q.offsets[p] = kind & 4 ? static_cast<int32>(in.word()) : in.byte() * 9;
            q.values[p] = in.sample();
        }
    }
}

// A stream over the fuzzer's bytes: each call may move fewer bytes than
// asked, nothing, or fail.
struct Stream final : HostObject<IBStream> {
    fuzz::Reader* in = nullptr;
    int32 step = 1;
    int32 left = 0;  // bytes a write takes before it fails
    tresult failure = kResultFalse;
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const uint8_t what = in->byte();
        if (what < 8) {
            if (numBytesRead != nullptr) *numBytesRead = 0;
            return what < 4 ? kResultOk : kInternalError;
        }
        const int32 n = std::min(numBytes, step);
        auto* b = static_cast<unsigned char*>(buffer);
        for (int32 i = 0; i < n; ++i) {
            b[i] = in->byte();
        }
        if (numBytesRead != nullptr) *numBytesRead = what < 16 ? n + what : n;  // a few claim more than they moved
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32 numBytes, int32* numBytesWritten) override
    {
        if (left == 0) {
            if (numBytesWritten != nullptr) *numBytesWritten = 0;
            return failure;
        }
        const int32 n = std::min({numBytes, step, left});
        left -= n;
        if (numBytesWritten != nullptr) *numBytesWritten = n;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultOk; }
    tresult PLUGIN_API tell(int64* pos) override { return *pos = 0, kResultOk; }
};

struct Slot {
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    std::vector<float> narrow[4];  // in L, in R, out L, out R
    std::vector<double> wide[4];
};

template <class Sample>
void process(fuzz::Reader& in, IAudioProcessor* p, std::vector<Sample> (&buffers)[4], Sample** AudioBusBuffers::*member,
             int32 sampleSize)
{
    const uint8_t shape = in.byte();
    fuzz::StereoChannels<Sample> channels(buffers, kBufferFrames, (shape & 1) != 0);
    Sample** inCh = channels.in;
    Sample** outCh = channels.out;
    AudioBusBuffers input{}, output{};
    input.numChannels = output.numChannels = 2;
    input.*member = inCh;
    output.*member = outCh;
    ProcessData data{};
    data.symbolicSampleSize = sampleSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    bool broken = true;
    switch ((shape >> 1) % 10) {
    case 0:
        data.inputs = nullptr;
        break;
    case 1:
        data.numOutputs = 0;
        break;
    case 2:
        input.numChannels = in.byte();
        broken = input.numChannels != 2;
        break;
    case 3:
        outCh[in.byte() % 2] = nullptr;
        break;
    case 4:
        output.*member = nullptr;
        break;
    case 5:
        // A width the processors do not have. (One they have but the
        // buffers are not is a lie about the buffers' memory, which no
        // plug-in can detect: the ABI shares one pointer for both.)
        data.symbolicSampleSize = kSample64 + 1 + in.byte();
        break;
    default:
        broken = false;
        break;
    }
    const uint32 frames = in.word();
    data.numSamples = broken ? static_cast<int32>(frames) : static_cast<int32>(frames % (kBufferFrames + 1));
    if (!broken) {
        in.readFrames(inCh[0], inCh[1], static_cast<size_t>(data.numSamples));
    }
    Changes changes;
    if (shape & 0x80) {
        readChanges(in, changes);
        data.inputParameterChanges = &changes;
    }
    p->process(&data);
    changes.check();
    for (const Queue& q : changes.queues) {
        q.check();
    }
}

void release(Slot& s)
{
    if (s.controller != nullptr) {
        s.controller->setComponentHandler(nullptr);
        s.controller->terminate();
        if (s.controller->release() != 0) {
            __builtin_trap();
        }
    }
    s.processor->release();
    s.component->setActive(0);
    s.component->terminate();
    if (s.component->release() != 0) {
        __builtin_trap();
    }
    s = Slot{};
}

void step(fuzz::Reader& in, Slot& s)
{
    IComponent* c = s.component;
    IAudioProcessor* p = s.processor;
    IEditController* e = s.controller;
    switch (in.byte() % 13) {
    case 0: {
        ProcessSetup setup{in.byte() % 4, in.byte() % 4, static_cast<int32>(in.word()), in.sample()};
        p->setupProcessing(&setup);
        break;
    }
    case 1:
        c->setActive(in.byte() & 1);
        p->setProcessing(in.byte() & 1);
        break;
    case 2:
        process(in, p, s.narrow, &AudioBusBuffers::channelBuffers32, kSample32);
        break;
    case 3:
        process(in, p, s.wide, &AudioBusBuffers::channelBuffers64, kSample64);
        break;
    case 4: {
        SpeakerArrangement a[2] = {in.word(), in.word()}, b[2] = {in.word(), in.word()};
        p->setBusArrangements(a, in.byte() % 3, b, in.byte() % 3);
        SpeakerArrangement now = 0;
        p->getBusArrangement(in.byte() % 3, in.byte() % 2, &now);
        break;
    }
    case 5:
    case 6: {
        Stream st;
        st.in = &in;
        st.step = in.byte() % 16 + 1;
        const tresult r = in.byte() & 1 ? c->setState(&st) : e->setComponentState(&st);
        (void)r;
        st.check();
        break;
    }
    case 7: {
        Stream st;
        st.in = &in;
        st.step = in.byte() % 16;
        st.left = in.byte() % 16;
        st.failure = in.byte() & 1 ? kResultFalse : kInternalError;
        c->getState(&st);
        st.check();
        break;
    }
    case 8: {
        String128 text;
        std::memset(text, 0xAB, sizeof text);
        if (e->getParamStringByValue(in.word() % 5u, in.sample(), text) == kResultOk &&
            std::find(text, text + kString128Length, 0) == text + kString128Length) {
            __builtin_trap();  // a text must end within the host's buffer
        }
        break;
    }
    case 9: {
        String128 text;
        for (char16& u : text) {
            const uint8_t b = in.byte();
            u = b < 0xF0 ? static_cast<char16>(b) : static_cast<char16>(0xD7F0 + (b - 0xF0) * 0x100 + in.byte());
        }
        if (in.byte() & 1) {
            text[in.byte() % kString128Length] = 0;
        }
        double value = 0.0;
        e->getParamValueByString(in.word() % 5u, text, &value);
        break;
    }
    case 10: {
        const ParamID id = in.byte() & 1 ? in.word() : in.byte() % 4u;
        e->setParamNormalized(id, in.sample());
        e->getParamNormalized(id);
        e->normalizedParamToPlain(id, in.sample());
        ParameterInfo info;
        e->getParameterInfo(static_cast<int32>(in.word()) % 5, &info);
        BusInfo bus;
        c->getBusInfo(in.byte() % 3, in.byte() % 3, in.byte() % 3, &bus);
        c->activateBus(in.byte() % 3, in.byte() % 3, in.byte() % 3, in.byte() & 1);
        p->canProcessSampleSize(in.byte() % 4);
        break;
    }
    case 11: {
        void* obj = nullptr;
        TUID iid;
        for (char& b : iid) {
            b = static_cast<char>(in.byte());
        }
        const Uid& known = in.byte() & 1 ? kIAudioProcessorIid : kIProcessContextRequirementsIid;
        if (in.byte() & 1) {
            std::memcpy(iid, known.bytes, sizeof iid);
        }
        if (c->queryInterface(iid, &obj) == kResultOk) {
            static_cast<FUnknown*>(obj)->release();
        } else if (obj != nullptr) {
            __builtin_trap();  // a refusal must hand out nothing
        }
        break;
    }
    default:
        release(s);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ModuleEntry(nullptr)) {
        __builtin_trap();
    }
    IPluginFactory* factory = GetPluginFactory();
    if (factory == nullptr || factory->countClasses() != 2) {
        __builtin_trap();
    }
    fuzz::Reader in{data, size};
    Slot slots[kMaxInstances];

    for (int steps = 0; in.more() && steps < 96; ++steps) {
        Slot& s = slots[in.byte() % kMaxInstances];
        if (s.component == nullptr) {
            void* obj = nullptr;
            if (factory->createInstance(fernquill::vst3face::kProcessorCid.bytes, kIComponentIid.bytes, &obj) !=
                kResultOk) {
                __builtin_trap();
            }
            s.component = static_cast<IComponent*>(obj);
            s.component->initialize(nullptr);
            obj = nullptr;
            if (s.component->queryInterface(kIAudioProcessorIid.bytes, &obj) != kResultOk) {
                __builtin_trap();
            }
            s.processor = static_cast<IAudioProcessor*>(obj);
            obj = nullptr;
            if (factory->createInstance(fernquill::vst3face::kControllerCid.bytes, kIEditControllerIid.bytes, &obj) !=
                kResultOk) {
                __builtin_trap();
            }
            s.controller = static_cast<IEditController*>(obj);
            s.controller->initialize(nullptr);
            continue;
        }
        step(in, s);
    }
    for (Slot& s : slots) {
        if (s.component != nullptr) {
            release(s);
        }
    }
    factory->release();
    ModuleExit();
    return 0;
}
