// The VST 3 driver's host objects and its face (face_vst3.cpp; its identity
// section in vst3_identity.cpp).
#pragma once

#include <utility>
#include <vector>

#include "tests/vst3/host_objects.h"
#include "vst3/vst3.h"
#include "wintest/face.h"

namespace wintest::vst3driver {

using namespace vst3;

// Host objects count their references (tests/vst3/host_objects.h).
using vst3hosts::ComponentHandler;
using vst3hosts::HostObject;

struct HostApplication : HostObject<IHostApplication> {
    HostApplication() : HostObject(kIHostApplicationIid) {}
    tresult PLUGIN_API getName(String128 name) override;
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override;
};

// A memory stream moving at most `step` bytes a call.
struct Stream : HostObject<IBStream> {
    // Starts empty, at position 0 and with no practical limit per call; users fill `bytes` or set
    // `step` directly.
    Stream() : HostObject(kIBStreamIid) {}
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell(int64* pos) override;

    std::vector<unsigned char> bytes;
    // Position of the next read, kept between 0 and the size by seek; code that hands a used
    // stream on sets it back to 0.
    int32 at = 0;
    int32 step = 1 << 30;
};

// The changes of one parameter within a block, as pairs of sample offset and normalized value.
struct ValueQueue : HostObject<IParamValueQueue> {
    ValueQueue() : HostObject(kIParamValueQueueIid) {}
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) override;
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32* index) override;

    ParamID id = 0;
    std::vector<std::pair<int32, ParamValue>> points;
};

// The changes handed over with a block, one queue per parameter id. Queues are held by value, so
// pointers given out refer to the vector's own storage.
struct ParameterChanges : HostObject<IParameterChanges> {
    // Room for eight queues keeps those pointers valid while up to eight ids are pending; a ninth
    // moves the storage.
    ParameterChanges() : HostObject(kIParameterChangesIid) { queues.reserve(8); }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID* id, int32* index) override;
    ValueQueue& queueFor(ParamID id, int32* index);

    std::vector<ValueQueue> queues;
};

// A result code's name: the numbers differ between Windows and Linux.
const char* resultName(tresult result);
// An id in its text form, the same on every system.
void uidHex(const char* bytes, char (&text)[33]);
void uidText(Report& r, const char* bytes);

// Plays the host for one plug-in instance at a time. The calls nest: open, create, start, any
// blocks, stop, destroy, close. Parameters and states need a created instance, as `controller` and
// `component` are used without a null test.
class Vst3Face final : public Face {
public:
    explicit Vst3Face(const HostHooks& hooks) : hooks(hooks) {}

    bool open(Report& r) override;
    bool close(Report& r) override;
    bool create(Report& r) override;
    void destroy() override;
    void identity(Report& r) override;
    void setParameter(int32_t index, float value) override;
    void start(float rate) override;
    bool restartClearsMemory() const override { return true; }
    void stop() override;
    void process(float* const* in, float* const* out, int32_t frames) override;
    void process(double* const* in, double* const* out, int32_t frames) override;
    void reportState(Report& r) override;
    void loadState(const unsigned char* bytes, int32_t size) override;

private:
    template <class Sample>
    void run(Sample* const* in, Sample* const* out, int32_t frames);
    void fail(const char* what);
    void reportFactory(Report& r);
    void reportBuses(Report& r);
    void reportParams(Report& r);
    void reportTexts(Report& r);
    void reportStates(Report& r);

    HostHooks hooks;
    // Borrowed from open and kept for fail, so that report must outlive the calls that follow.
    Report* report = nullptr;
    // One reference, held from open to close.
    IPluginFactory* factory = nullptr;
    TUID processorCid{};
    // This and `processor` are two interfaces of one object, each with its own reference; both are
    // null outside create and destroy.
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    // Passed to the plug-in by address, so these objects must not move or die while an instance
    // exists.
    HostApplication application;
    ComponentHandler handler;
    // Filled by setParameter, handed over and emptied by run.
    ParameterChanges pending;
};

}  // namespace wintest::vst3driver
