// The VST 3 face's audio processor (IComponent, IAudioProcessor,
// IProcessContextRequirements) and the cursor it reads a host's parameter
// queues with. It holds the values a host saves and the signal memory, and
// renders bit for bit what the VST 2.4 plug-in renders. process runs on the
// host's audio thread: it must never allocate, lock, make a system call or
// throw into the host.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "plugin/product.h"
#include "plugin/vst3/classes.h"
#include "plugin/vst3/common.h"
#include "plugin/vst3/identity.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

namespace {

using namespace vst3;

// ---- The audio processor -------------------------------------------------------------------

class Processor final : public IComponent, public IAudioProcessor, public IProcessContextRequirements {
public:
    // Seeds the signal memory as the other faces do at creation: two draws
    // from the C library's rand(), continuing the process's sequence.
    Processor() noexcept
    {
        seedSignalState(signal_);
        setDefaults(values_);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginBaseIid) || sameUid(iid, kIComponentIid)) {
            return hand(static_cast<IComponent*>(this), obj, refs_);
        }
        if (sameUid(iid, kIAudioProcessorIid)) {
            return hand(static_cast<IAudioProcessor*>(this), obj, refs_);
        }
        if (sameUid(iid, kIProcessContextRequirementsIid)) {
            return hand(static_cast<IProcessContextRequirements*>(this), obj, refs_);
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() noexcept override { return refs_.add(); }
    uint32 PLUGIN_API release() noexcept override
    {
        const uint32 left = refs_.drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // ---- IPluginBase (main thread) ----
    // Nothing of the host's is kept: the processor needs no host service.
    tresult PLUGIN_API initialize(FUnknown* /*context*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API terminate() noexcept override { return kResultOk; }

    // ---- IComponent (main thread) ----
    tresult PLUGIN_API getControllerClassId(TUID classId) noexcept override
    {
        if (classId == nullptr) {
            return kInvalidArgument;
        }
        std::memcpy(classId, kControllerCid.bytes, sizeof kControllerCid.bytes);
        return kResultOk;
    }
    tresult PLUGIN_API setIoMode(IoMode /*mode*/) noexcept override { return kResultOk; }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) noexcept override
    {
        return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) noexcept override
    {
        if (!mainAudioBus(type, dir, index) || bus == nullptr) {
            return kInvalidArgument;
        }
        std::memset(bus, 0, sizeof *bus);
        bus->mediaType = kAudio;
        bus->direction = dir;
        bus->channelCount = 2;
        copyText16(bus->name, kString128Length, dir == kInput ? "Input" : "Output");
        bus->busType = kMain;
        bus->flags = kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo* /*inInfo*/, RoutingInfo* /*outInfo*/) noexcept override
    {
        return kNotImplemented;
    }
    // The main buses are always there; switching one off changes nothing,
    // since process reads only the buffers a host hands over.
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool /*state*/) noexcept override
    {
        return mainAudioBus(type, dir, index) ? kResultOk : kInvalidArgument;
    }
    // An activation starts the audio afresh, as the VST 3 ABI has it reset
    // for the current setup: the history (rings, smoothed values, ring
    // position) is cleared, so a host that switches the processor off and
    // on, for a new setup or before an export (Ardour does), hears no old
    // material. The noise words go on; the parameter values stay. On a new
    // processor this clears what is already clear, so until a host
    // re-activates, the faces render the same bits. (The VST 2.4 plug-in
    // never clears: its resume keeps the memory.) The history is cleared
    // before the activation is published, so the audio thread's first
    // block sees it cleared. A second activation without a deactivation
    // breaks the interface's rules and is refused, and clears nothing; a
    // deactivation of an inactive processor (as scanners send) is harmless
    // and answered alike.
    tresult PLUGIN_API setActive(TBool state) noexcept override
    {
        if (state != 0 && active_.load(std::memory_order_relaxed)) {
            return kResultFalse;
        }
        if (state != 0) {
            clearSignalHistory(signal_);
        }
        active_.store(state != 0, std::memory_order_release);
        return kResultOk;
    }
    // Main thread, possibly while process runs on the audio thread: the
    // values are handed over as single atomic floats, as the other faces'.
    tresult PLUGIN_API setState(IBStream* state) noexcept override
    {
        return readState(state, values_) ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API getState(IBStream* state) noexcept override
    {
        return writeState(state, values_) ? kResultOk : kResultFalse;
    }

    // ---- IAudioProcessor ----
    // One stereo main bus each way, and nothing else; any other proposal is
    // refused and the stereo pair stays.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) noexcept override
    {
        const bool stereo = numIns == 1 && numOuts == 1 && inputs != nullptr && outputs != nullptr &&
                            inputs[0] == kStereo && outputs[0] == kStereo;
        return stereo ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) noexcept override
    {
        if (!mainAudioBus(kAudio, dir, index) || arr == nullptr) {
            return kInvalidArgument;
        }
        *arr = kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) noexcept override
    {
        return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
    }
    uint32 PLUGIN_API getLatencySamples() noexcept override { return 0; }
    // The rate is taken as the VST 2.4 kit takes a host's: narrowed to one
    // float, whatever it is; the product's settings decide what an odd one
    // means (narrowed by the product's one rule, within the callback's
    // environment). Nothing needs allocating, so the block size is not needed. A
    // setup while active would change the rate under the audio thread and
    // is refused, as is a sample size the processors do not have.
    tresult PLUGIN_API setupProcessing(ProcessSetup* setup) noexcept override
    {
        if (setup == nullptr) {
            return kInvalidArgument;
        }
        if (active_.load(std::memory_order_relaxed) || canProcessSampleSize(setup->symbolicSampleSize) != kResultTrue) {
            return kResultFalse;
        }
        sampleRate_ = inCallbackEnvironment([&] { return narrowHostRate(setup->sampleRate); });
        return kResultOk;
    }
    tresult PLUGIN_API setProcessing(TBool /*state*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API process(ProcessData* data) noexcept override;
    uint32 PLUGIN_API getTailSamples() noexcept override { return kNoTail; }

    // ---- IProcessContextRequirements ----
    // A saturator needs nothing of the host's transport.
    uint32 PLUGIN_API getProcessContextRequirements() noexcept override { return 0; }

private:
    template <class Sample>
    struct Channels {
        const Sample* in[2];
        Sample* out[2];
    };

    static bool mainAudioBus(MediaType type, BusDirection dir, int32 index) noexcept
    {
        return type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
    }

    template <class Sample>
    void runStretch(const Channels<Sample>* c, int32 from, int32 to) noexcept;
    template <class Sample>
    void runBlock(const Channels<Sample>* c, int32 frames, IParameterChanges* changes) noexcept;
    template <class Sample>
    static bool channelsOf(const ProcessData& data, Sample** AudioBusBuffers::*buffers, Channels<Sample>& c) noexcept;

    RefCount refs_;
    SignalState signal_;           // audio thread
    float sampleRate_ = 44100.0f;  // the VST 2.4 kit's rate until a host sets one; written only while inactive
    std::atomic<bool> active_{false};
    // Read by process on the audio thread, written there by parameter
    // changes and on the main thread by a state load: relaxed 32-bit
    // atomics, as the VST 2.4 face keeps its parameters.
    std::atomic<float> values_[kParamCount];
};

// One stretch of audio from `from` up to `to`, with the values as they
// stand at its start.
template <class Sample>
void Processor::runStretch(const Channels<Sample>* c, int32 from, int32 to) noexcept
{
    if (c == nullptr || to <= from) {
        return;
    }
    float values[kParamCount];
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = values_[i].load(std::memory_order_relaxed);
    }
    const BlockSettings s = settingsForBlock(sampleRate_, values);
    const Sample* in[2] = {c->in[0] + from, c->in[1] + from};
    Sample* out[2] = {c->out[0] + from, c->out[1] + from};
    if constexpr (std::is_same_v<Sample, double>) {
        processDoubleBlock(signal_, s, in, out, to - from);
    } else {
        processFloatBlock(signal_, s, in, out, to - from);
    }
}

// Where the queue of one of our parameters stands: its next point, with the
// offset it takes effect at.
struct QueueCursor {
    IParamValueQueue* queue = nullptr;
    int32 count = 0;
    int32 next = 0;
    int32 at = 0;  // offset of the next point, held as described in runBlock
    ParamValue value = 0.0;
};

// Moves a cursor to its next readable point, or past its end. An offset is
// held between the previous point's and the block's end.
void advance(QueueCursor& q, int32 frames) noexcept
{
    while (q.next < q.count) {
        int32 offset = 0;
        ParamValue value = 0.0;
        const int32 index = q.next++;
        if (q.queue->getPoint(index, &offset, &value) == kResultOk) {
            q.at = offset < q.at ? q.at : (offset > frames ? frames : offset);
            q.value = value;
            return;
        }
    }
    q.queue = nullptr;
}

// The block cut at each point's sample offset, the pieces in between run
// with the values as they stand. Hosts must give each changed parameter one
// queue with its points in ascending offsets inside the block; when one
// does not, a point's offset is held between the previous point's and the
// block's end (an early point takes effect where the last one did, a late
// one after the block's last frame, for the next block), only the first
// queue of a parameter is read, and queues of unknown parameters are
// ignored. With no audio to process (c null) the values still change, so
// nothing a host sends is lost.
//
// Out of line, so that all of it, the values narrowed from the host's doubles
// included, runs inside process's environment (plugin/product.h).
template <class Sample>
FERNQUILL_OUT_OF_LINE void Processor::runBlock(const Channels<Sample>* c, int32 frames,
                                               IParameterChanges* changes) noexcept
{
    QueueCursor cursors[kParamCount];
    const int32 queues = changes != nullptr ? changes->getParameterCount() : 0;
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* q = changes->getParameterData(i);
        if (q == nullptr) {
            continue;
        }
        const ParamID id = q->getParameterId();
        if (validParam(id) && cursors[id].queue == nullptr && cursors[id].count == 0) {
            cursors[id].queue = q;
            cursors[id].count = q->getPointCount();
            advance(cursors[id], frames);
            if (cursors[id].count == 0) {
                cursors[id].count = -1;  // read, and empty: a later queue of this id stays unread
            }
        }
    }
    int32 at = 0;
    for (;;) {
        QueueCursor* first = nullptr;
        for (QueueCursor& q : cursors) {
            if (q.queue != nullptr && (first == nullptr || q.at < first->at)) {
                first = &q;
            }
        }
        if (first == nullptr) {
            break;
        }
        runStretch(c, at, first->at);
        at = first->at;
        storeValue(values_[first - cursors], first->value);
        advance(*first, frames);
    }
    runStretch(c, at, frames);
}

// The channel pointers of the stereo main buses in one width, or false when
// the host gave none that can be used: no bus, a channel count other than
// two, a missing buffer list or channel.
template <class Sample>
bool Processor::channelsOf(const ProcessData& data, Sample** AudioBusBuffers::*buffers, Channels<Sample>& c) noexcept
{
    if (data.numInputs < 1 || data.numOutputs < 1 || data.inputs == nullptr || data.outputs == nullptr) {
        return false;
    }
    const AudioBusBuffers& in = data.inputs[0];
    const AudioBusBuffers& out = data.outputs[0];
    if (in.numChannels != 2 || out.numChannels != 2 || in.*buffers == nullptr || out.*buffers == nullptr) {
        return false;
    }
    c = {{(in.*buffers)[0], (in.*buffers)[1]}, {(out.*buffers)[0], (out.*buffers)[1]}};
    return c.in[0] != nullptr && c.in[1] != nullptr && c.out[0] != nullptr && c.out[1] != nullptr;
}

// Activation is what the interface allows processing after, so before it a
// block is refused and moves nothing; so is a block of a width the
// processors do not have or of a negative length. A block without audio
// (no samples, no buses, or none that can be used) applies its parameter
// changes and touches no buffer. The outputs are never silent by the
// plug-in's own knowledge, so their silence flags are cleared.
tresult PLUGIN_API Processor::process(ProcessData* data) noexcept
{
    if (data == nullptr) {
        return kInvalidArgument;
    }
    if (!active_.load(std::memory_order_acquire)) {
        return kNotInitialized;
    }
    if ((data->symbolicSampleSize != kSample32 && data->symbolicSampleSize != kSample64) || data->numSamples < 0) {
        return kInvalidArgument;
    }
    const CallbackEnvironment environment(kAudioCallback);
    Channels<double> wide{};
    Channels<float> narrow{};
    if (data->numSamples == 0) {
        runBlock<float>(nullptr, 0, data->inputParameterChanges);
    } else if (data->symbolicSampleSize == kSample64 && channelsOf(*data, &AudioBusBuffers::channelBuffers64, wide)) {
        runBlock(&wide, data->numSamples, data->inputParameterChanges);
        data->outputs[0].silenceFlags = 0;
    } else if (data->symbolicSampleSize == kSample32 && channelsOf(*data, &AudioBusBuffers::channelBuffers32, narrow)) {
        runBlock(&narrow, data->numSamples, data->inputParameterChanges);
        data->outputs[0].silenceFlags = 0;
    } else {
        runBlock<float>(nullptr, data->numSamples, data->inputParameterChanges);
    }
    return kResultOk;
}

}  // namespace

vst3::FUnknown* createProcessor() noexcept
{
    return static_cast<IComponent*>(new (std::nothrow) Processor);
}

}  // namespace fernquill::vst3face
