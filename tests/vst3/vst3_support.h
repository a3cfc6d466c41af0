// A small VST 3 host of our own for the in-process tests of the VST 3 face:
// it loads the built bundle's library with dlopen and its module entry, as
// a host does, walks the factory, creates and wires the processor and the
// controller, and provides the host objects a plug-in is handed (the host
// application, byte streams, parameter change lists, a component handler),
// each counting its references so a test can see the plug-in let go.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/product.h"
#include "plugin/vst3/identity.h"
#include "tests/face_support.h"
#include "tests/vst3/host_objects.h"
#include "vst3/vst3.h"

namespace vst3test {

using namespace vst3;
using facetest::Library;

// Host objects count their references (tests/vst3/host_objects.h).
using vst3hosts::ComponentHandler;
using vst3hosts::HostObject;

struct HostApplication : HostObject<IHostApplication> {
    HostApplication() : HostObject(kIHostApplicationIid) {}
    tresult PLUGIN_API getName(String128 name) override
    {
        const char text[] = "Fernquill tests";
        for (std::size_t i = 0; i < sizeof text; ++i)
            name[i] = static_cast<char16>(text[i]);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
};

// A memory stream moving at most `step` bytes per call; from byte `failAt`
// on, every call answers `failure` (moving nothing). A stream positioned
// after `prefix` bytes of someone else's data, as a host's file may be.
struct Stream : HostObject<IBStream> {
    std::vector<unsigned char> bytes;
    int64 at = 0;
    int32 step;
    std::size_t failAt;
    tresult failure;
    int32 overclaim = 0;  // a broken stream claims this many bytes more than it moved

    explicit Stream(std::vector<unsigned char> data = {}, int32 maxStep = 1 << 20, std::size_t errorAt = SIZE_MAX,
                    tresult answer = kInternalError)
        : HostObject(kIBStreamIid),
          bytes(std::move(data)),
          step(maxStep),
          failAt(errorAt),
          failure(answer)
    {
    }
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr) *numBytesRead = 0;
        if (static_cast<std::size_t>(at) >= failAt) return failure;
        const auto left = static_cast<int64>(bytes.size()) - at;
        const int32 n = static_cast<int32>(std::min<int64>({numBytes, step, left < 0 ? 0 : left}));
        if (n > 0) std::memcpy(buffer, bytes.data() + at, static_cast<std::size_t>(n));
        at += n;
        if (numBytesRead != nullptr) *numBytesRead = n + (n > 0 ? overclaim : 0);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr) *numBytesWritten = 0;
        if (static_cast<std::size_t>(at) >= failAt) return failure;
        const int32 n = std::min(numBytes, step);
        const auto* b = static_cast<const unsigned char*>(buffer);
        if (bytes.size() < static_cast<std::size_t>(at + n)) bytes.resize(static_cast<std::size_t>(at + n));
        std::memcpy(bytes.data() + at, b, static_cast<std::size_t>(n));
        at += n;
        if (numBytesWritten != nullptr) *numBytesWritten = n;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : static_cast<int64>(bytes.size());
        at = base + pos;
        if (result != nullptr) *result = at;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr) *pos = at;
        return kResultOk;
    }
};

// One parameter's points in one block, in the order added.
struct ValueQueue final : HostObject<IParamValueQueue> {
    ParamID id;
    std::vector<std::pair<int32, ParamValue>> points;
    explicit ValueQueue(ParamID paramId) : HostObject(kIParamValueQueueIid), id(paramId) {}
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) override
    {
        if (index < 0 || index >= getPointCount()) return kInvalidArgument;
        *sampleOffset = points[static_cast<std::size_t>(index)].first;
        *value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32* index) override
    {
        points.emplace_back(sampleOffset, value);
        if (index != nullptr) *index = getPointCount() - 1;
        return kResultOk;
    }
};

// A block's changes: one queue per parameter, as hosts give them (or, for
// hostile cases, several queues of one id).
struct Changes final : HostObject<IParameterChanges> {
    std::vector<ValueQueue*> queues;  // owned
    Changes() : HostObject(kIParameterChangesIid) {}
    ~Changes()
    {
        for (ValueQueue* q : queues)
            delete q;
    }
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID* id, int32* index) override
    {
        for (std::size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == *id) {
                if (index != nullptr) *index = static_cast<int32>(i);
                return queues[i];
            }
        return newQueue(*id, index);
    }
    ValueQueue* newQueue(ParamID id, int32* index = nullptr)
    {
        queues.push_back(new ValueQueue(id));
        if (index != nullptr) *index = getParameterCount() - 1;
        return queues.back();
    }
    // Adds a point to the parameter's queue.
    void add(ParamID id, int32 offset, ParamValue value)
    {
        IParamValueQueue* q = addParameterData(&id, nullptr);
        q->addPoint(offset, value, nullptr);
    }
    void clear()
    {
        for (ValueQueue* q : queues)
            delete q;
        queues.clear();
    }
    bool unreferenced() const
    {
        if (refs != 1) return false;
        for (const ValueQueue* q : queues)
            if (q->refs != 1) return false;
        return true;
    }
};

// The bundle's library, opened and entered as a Linux host does, with its
// factory (one reference, released at the end, before ModuleExit).
struct Module {
    Library lib;
    IPluginFactory* factory = nullptr;

    explicit Module(const char* path) : lib(path)
    {
        auto entry = reinterpret_cast<ModuleEntryProc>(lib.symbol("ModuleEntry"));
        auto get = reinterpret_cast<GetFactoryProc>(lib.symbol("GetPluginFactory"));
        if (entry != nullptr && get != nullptr && entry(lib.handle())) factory = get();
    }
    ~Module()
    {
        if (factory != nullptr) {
            factory->release();
            auto exit = reinterpret_cast<ModuleExitProc>(lib.symbol("ModuleExit"));
            if (exit != nullptr) exit();
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
};

template <class Interface>
Interface* query(FUnknown* object, const Uid& iid)
{
    void* obj = nullptr;
    return object != nullptr && object->queryInterface(iid.bytes, &obj) == kResultOk ? static_cast<Interface*>(obj)
                                                                                     : nullptr;
}

// One processor and its controller, wired the way hosts wire the two
// classes: the processor created and initialized, its controller's class
// asked for, created and initialized, the handler set, the processor's
// state handed to the controller. Torn down in the hosts' order; each
// object's last release must answer 0.
struct Plugin {
    HostApplication& hostApp;
    ComponentHandler handler;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    uint32 lastComponentCount = 99, lastControllerCount = 99;

    Plugin(Module& m, HostApplication& app, bool wire = true) : hostApp(app)
    {
        if (m.factory == nullptr) return;
        void* obj = nullptr;
        if (m.factory->createInstance(fernquill::vst3face::kProcessorCid.bytes, kIComponentIid.bytes, &obj) !=
            kResultOk)
            return;
        component = static_cast<IComponent*>(obj);
        component->initialize(&hostApp);
        processor = query<IAudioProcessor>(component, kIAudioProcessorIid);
        if (!wire) return;
        TUID cid;
        if (component->getControllerClassId(cid) != kResultOk) return;
        obj = nullptr;
        if (m.factory->createInstance(cid, kIEditControllerIid.bytes, &obj) != kResultOk) return;
        controller = static_cast<IEditController*>(obj);
        controller->initialize(&hostApp);
        controller->setComponentHandler(&handler);
        syncController();
    }
    ~Plugin() { teardown(); }
    void teardown()
    {
        if (controller != nullptr) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            lastControllerCount = controller->release();
            controller = nullptr;
        }
        if (processor != nullptr) {
            processor->setProcessing(0);
            processor->release();
        }
        processor = nullptr;
        if (component != nullptr) {
            component->setActive(0);
            component->terminate();
            lastComponentCount = component->release();
            component = nullptr;
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The processor's state through the controller, as hosts do after a load.
    void syncController()
    {
        Stream s;
        if (component->getState(&s) != kResultOk) return;
        s.at = 0;
        controller->setComponentState(&s);
    }

    tresult setup(int32 sampleSize, double rate, int32 maxBlock = 8192)
    {
        ProcessSetup setup{kRealtime, sampleSize, maxBlock, rate};
        return processor->setupProcessing(&setup);
    }

    // Set up, activated, processing.
    bool start(int32 sampleSize, double rate)
    {
        SpeakerArrangement in = kStereo, out = kStereo;
        return processor->setBusArrangements(&in, 1, &out, 1) == kResultTrue && setup(sampleSize, rate) == kResultOk &&
               component->activateBus(kAudio, kInput, 0, 1) == kResultOk &&
               component->activateBus(kAudio, kOutput, 0, 1) == kResultOk && component->setActive(1) == kResultOk &&
               processor->setProcessing(1) == kResultOk;
    }

    std::vector<unsigned char> state()
    {
        Stream s;
        component->getState(&s);
        return s.bytes;
    }
    tresult load(std::vector<unsigned char> bytes, int32 step = 1 << 20)
    {
        Stream s(std::move(bytes), step);
        return component->setState(&s);
    }
};

// A stereo block in one width, with the process record pointing at it.
template <class Sample>
struct Block {
    Sample* in[2];
    Sample* out[2];
    AudioBusBuffers input{};
    AudioBusBuffers output{};
    ProcessData data{};

    Block(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int32 frames, IParameterChanges* changes)
        : in{const_cast<Sample*>(inL), const_cast<Sample*>(inR)},
          out{outL, outR}
    {
        input.numChannels = output.numChannels = 2;
        output.silenceFlags = 3;  // stale flags a host left: the plug-in must clear them
        if constexpr (sizeof(Sample) == sizeof(double)) {
            input.channelBuffers64 = in;
            output.channelBuffers64 = out;
            data.symbolicSampleSize = kSample64;
        } else {
            input.channelBuffers32 = in;
            output.channelBuffers32 = out;
            data.symbolicSampleSize = kSample32;
        }
        data.processMode = kRealtime;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = changes;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

inline std::string narrowText(const char16* s)
{
    std::string out;
    for (int i = 0; i < kString128Length && s[i] != 0; ++i)
        out += static_cast<char>(s[i]);
    return out;
}

inline void wideText(const char* s, String128 out)
{
    int i = 0;
    for (; s[i] != 0 && i < kString128Length - 1; ++i)
        out[i] = static_cast<char16>(static_cast<unsigned char>(s[i]));
    out[i] = 0;
}

}  // namespace vst3test
