// Fernquill's VST 3 face: the module's factory of two classes, an audio
// processor (IComponent, IAudioProcessor, IProcessContextRequirements) and
// an edit controller (IEditController), over the same product table, state
// layout, block settings and signal core as the other faces (declarations
// of our own in vst3/vst3.h). It sounds bit for bit like the VST 2.4
// plug-in: the same seeding at creation, the same settings from the same
// stored floats and the sample rate as one float, the float processor for
// 32-bit buffers and the double processor for 64-bit ones. Parameter
// changes split a block at their sample offsets, each piece reading the
// values once at its start as a VST 2.4 block does.
//
// The processor is the authority on the values: its state is what a host
// saves, the product's 12 bytes, and the controller mirrors it through
// setComponentState. A value set on the controller only reaches the sound
// through the host's next process call, as the VST 3 ABI defines.
//
// Threads, as hosts use them: the factory on any thread; the lifecycle,
// bus and setup calls and both objects' state on the host's main thread;
// process on its audio thread, one call at a time per instance, while the
// main thread may load a state; setActive and setProcessing on either.
// process allocates nothing, locks nothing and makes no system call.
// Nothing here may throw into the host.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "plugin/product.h"
#include "plugin/vst3/identity.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

namespace {

using namespace vst3;

bool validParam(ParamID id) noexcept
{
    return id < static_cast<ParamID>(kParamCount);
}

// One value from a host: rounded to the float every face stores (a double
// beyond the float range becomes an infinity), then taken or refused by the
// product's rule, exactly as the VST 2.4 plug-in's setParameter takes it
// (out-of-range finite values are stored as given). Answers whether it was
// taken. Out of line: its callers hold the callback's environment
// (plugin/product.h).
__attribute__((noinline)) bool storeValue(std::atomic<float>& slot, double value) noexcept
{
    const float stored = narrowToFloat(value);
    if (!takesParameterValue(stored)) {
        return false;
    }
    slot.store(stored, std::memory_order_relaxed);
    return true;
}

// A stored value as the host reads it. Out of line for the same reason:
// a host's denormals-are-zero would read a tiny float as zero.
__attribute__((noinline)) ParamValue loadValue(const std::atomic<float>& slot) noexcept
{
    return static_cast<ParamValue>(slot.load(std::memory_order_relaxed));
}

// ---- State (main thread) -------------------------------------------------------------

// The product's 12 bytes, the VST 2.4 chunk and the CLAP state byte for
// byte. A stream may move fewer bytes per call than asked: both directions
// loop until all have moved, and stop at an error, at the end of the input
// or at an output that takes nothing. Only our own bytes are read, from
// where the host positioned the stream: it may hold more than our state.
bool writeState(IBStream* stream, const std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    float values[kParamCount];
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = slots[i].load(std::memory_order_relaxed);
    }
    unsigned char bytes[kStateSize];
    encodeState(values, bytes);
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        if (stream->write(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    return true;
}

// A state is taken only whole: a stream that ends or fails before its 12
// bytes have arrived is refused and changes nothing. As with a VST 2.4
// chunk, whatever follows is not read, and the product's rules decide each
// value (plugin/product.h). Out of line: the decoding limits floats, which
// its callers do inside the callback's environment.
__attribute__((noinline)) bool readState(IBStream* stream, std::atomic<float> (&slots)[kParamCount]) noexcept
{
    if (stream == nullptr) {
        return false;
    }
    unsigned char bytes[kStateSize];
    for (int32 done = 0; done < kStateSize;) {
        int32 moved = 0;
        if (stream->read(bytes + done, kStateSize - done, &moved) != kResultOk || moved <= 0 ||
            moved > kStateSize - done) {
            return false;
        }
        done += moved;
    }
    // Decoding never yields a NaN, so a NaN left here marks a value the state
    // does not replace (a NaN in it): that parameter is not written at all,
    // as the VST 2.4 face's setChunk leaves it.
    float values[kParamCount];
    for (float& v : values) {
        v = std::numeric_limits<float>::quiet_NaN();
    }
    if (!decodeState(bytes, kStateSize, values)) {
        return false;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (!std::isnan(values[i])) {
            slots[i].store(values[i], std::memory_order_relaxed);
        }
    }
    return true;
}

void setDefaults(std::atomic<float> (&slots)[kParamCount]) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        slots[i].store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
}

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

// ---- Texts -------------------------------------------------------------------------------

// UTF-8 into a host's String128, terminated. The product's texts are
// short; one that does not fit whole, or is not UTF-8, is refused.
bool toString128(const char* text, String128 out) noexcept
{
    int32 n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        uint32_t c = *s++;
        int more = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            return false;
        }
        for (; more > 0; --more) {
            if ((*s & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        const int32 units = c >= 0x10000 ? 2 : 1;
        if (n + units >= kString128Length) {
            return false;
        }
        if (units == 2) {
            c -= 0x10000;
            out[n++] = static_cast<char16>(0xD800 + (c >> 10));
            out[n++] = static_cast<char16>(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = static_cast<char16>(c);
        }
    }
    out[n] = 0;
    return true;
}

// A host's UTF-16 text (at most a String128's length, terminated) as UTF-8.
constexpr std::size_t kUtf8Capacity = kString128Length * 3 + 1;

bool fromUtf16(const TChar* text, char (&out)[kUtf8Capacity]) noexcept
{
    std::size_t n = 0;
    for (int32 i = 0; i < kString128Length; ++i) {
        uint32_t c = text[i];
        if (c == 0) {
            out[n] = 0;
            return true;
        }
        if (c >= 0xD800 && c < 0xDC00) {
            const uint32_t low = i + 1 < kString128Length ? text[i + 1] : 0;
            if (low < 0xDC00 || low >= 0xE000) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return false;  // no terminator where a host's text must end
}

// The product's value text, which the CLAP face shows too. Out of line: the
// text rule rounds the host's double, inside the callback's environment.
__attribute__((noinline)) bool valueText(ParamID id, ParamValue value, String128 out) noexcept
{
    char text[kString128Length];
    return paramValueText(static_cast<int32_t>(id), value, text, sizeof text) && toString128(text, out);
}

__attribute__((noinline)) bool textValue(ParamID id, const TChar* string, ParamValue& value) noexcept
{
    char text[kUtf8Capacity];
    return fromUtf16(string, text) && paramTextValue(static_cast<int32_t>(id), text, value);
}

void copyText(char* out, std::size_t capacity, const char* text) noexcept
{
    std::memset(out, 0, capacity);
    std::strncpy(out, text, capacity - 1);
}

void copyText16(char16* out, std::size_t units, const char* text) noexcept
{
    std::memset(out, 0, units * sizeof(char16));
    for (std::size_t i = 0; i + 1 < units && text[i] != 0; ++i) {
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    }
}

// ---- Reference counting -------------------------------------------------------------------

// The count of one object, as hosts and the face share it; the object goes
// at zero.
class RefCount {
public:
    uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32> count_{1};
};

template <class Interface>
tresult hand(Interface* self, void** obj, RefCount& refs) noexcept
{
    *obj = self;
    refs.add();
    return kResultOk;
}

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
    // Leaves the signal memory as it is, as switching the VST 2.4 plug-in
    // off and on (suspend, resume) does: the product never resets it. A
    // second activation without a deactivation breaks the interface's
    // rules and is refused; a deactivation of an inactive processor (as
    // scanners send) is harmless and answered alike.
    tresult PLUGIN_API setActive(TBool state) noexcept override
    {
        if (state != 0 && active_.load(std::memory_order_relaxed)) {
            return kResultFalse;
        }
        active_.store(state != 0, std::memory_order_release);
        return kResultOk;
    }
    // Main thread, possibly while process runs on the audio thread: the
    // values are handed over as single atomic floats, as the other faces'.
    tresult PLUGIN_API setState(IBStream* state) noexcept override
    {
        const CallbackEnvironment environment;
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
    // means. Nothing needs allocating, so the block size is not needed. A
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
        const CallbackEnvironment environment;
        takeRate(setup->sampleRate);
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

    __attribute__((noinline)) void takeRate(double rate) noexcept { sampleRate_ = narrowToFloat(rate); }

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
__attribute__((noinline)) void Processor::runBlock(const Channels<Sample>* c, int32 frames,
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
    const CallbackEnvironment environment;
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

// ---- The edit controller (main thread) -------------------------------------------------

class Controller final : public IEditController {
public:
    Controller() noexcept { setDefaults(values_); }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginBaseIid) || sameUid(iid, kIEditControllerIid)) {
            return hand(static_cast<IEditController*>(this), obj, refs_);
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() noexcept override { return refs_.add(); }
    uint32 PLUGIN_API release() noexcept override
    {
        const uint32 left = refs_.drop();
        if (left == 0) {
            dropHandler();
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API initialize(FUnknown* /*context*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API terminate() noexcept override
    {
        dropHandler();
        return kResultOk;
    }

    // The processor's state, mirrored: what getParamNormalized answers from
    // now on. A state the processor would refuse changes nothing here either.
    tresult PLUGIN_API setComponentState(IBStream* state) noexcept override
    {
        const CallbackEnvironment environment;
        return readState(state, values_) ? kResultOk : kResultFalse;
    }
    // The controller keeps nothing of its own: its state is empty.
    tresult PLUGIN_API setState(IBStream* /*state*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream* /*state*/) noexcept override { return kResultOk; }

    int32 PLUGIN_API getParameterCount() noexcept override { return kParamCount; }
    // Ids are the table's indices, stable forever; the range is the
    // normalized one, which is also the plain one.
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo* info) noexcept override
    {
        if (paramIndex < 0 || paramIndex >= kParamCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        info->id = static_cast<ParamID>(paramIndex);
        copyText16(info->title, kString128Length, kParams[paramIndex].name);
        copyText16(info->shortTitle, kString128Length, kParams[paramIndex].name);
        info->stepCount = 0;
        info->defaultNormalizedValue = kParams[paramIndex].defaultValue;
        info->unitId = kRootUnitId;
        info->flags = kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept override
    {
        if (!validParam(id) || string == nullptr) {
            return kInvalidArgument;
        }
        const CallbackEnvironment environment;
        return valueText(id, valueNormalized, string) ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) noexcept override
    {
        if (!validParam(id) || string == nullptr || valueNormalized == nullptr) {
            return kInvalidArgument;
        }
        const CallbackEnvironment environment;
        return textValue(id, string, *valueNormalized) ? kResultOk : kResultFalse;
    }
    // Plain is normalized: the product's values are 0..1 already, and a
    // host's generic controls then show the range the other faces show.
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID /*id*/, ParamValue valueNormalized) noexcept override
    {
        return valueNormalized;
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID /*id*/, ParamValue plainValue) noexcept override
    {
        return plainValue;
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) noexcept override
    {
        if (!validParam(id)) {
            return 0.0;
        }
        const CallbackEnvironment environment;
        return loadValue(values_[id]);
    }
    // Held as the processor would store it; a value the product refuses
    // (not finite) is refused here too.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) noexcept override
    {
        if (!validParam(id)) {
            return kInvalidArgument;
        }
        const CallbackEnvironment environment;
        return storeValue(values_[id], value) ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) noexcept override
    {
        if (handler != nullptr) {
            handler->addRef();
        }
        dropHandler();
        handler_ = handler;
        return kResultOk;
    }
    // No editor of its own: hosts show their generic controls.
    IPlugView* PLUGIN_API createView(FIDString /*name*/) noexcept override { return nullptr; }

private:
    void dropHandler() noexcept
    {
        if (handler_ != nullptr) {
            IComponentHandler* h = handler_;
            handler_ = nullptr;
            h->release();
        }
    }

    RefCount refs_;
    IComponentHandler* handler_ = nullptr;  // the host's, with our reference
    // Atomics only to share the state reader with the processor.
    std::atomic<float> values_[kParamCount];
};

// ---- The factory (any thread) ---------------------------------------------------------------

struct ClassEntry {
    const Uid* cid;
    const char* category;
    const char* subCategories;
};

constexpr ClassEntry kClasses[] = {
    {&kProcessorCid, kVstAudioEffectClass, kSubCategories},
    {&kControllerCid, kVstComponentControllerClass, ""},
};
constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

void fillClass(int32 index, char* cid, int32& cardinality, char* category) noexcept
{
    std::memcpy(cid, kClasses[index].cid->bytes, sizeof(TUID));
    cardinality = kManyInstances;
    copyText(category, 32, kClasses[index].category);
}

// One object for the module's whole life: its count is kept for hosts that
// check it, and it is never deleted.
class Factory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginFactoryIid) || sameUid(iid, kIPluginFactory2Iid) ||
            sameUid(iid, kIPluginFactory3Iid)) {
            return hand(static_cast<IPluginFactory3*>(this), obj, refs_);
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() noexcept override { return refs_.add(); }
    uint32 PLUGIN_API release() noexcept override { return refs_.drop(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) noexcept override
    {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->email, sizeof info->email, kContact);
        info->flags = kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() noexcept override { return kClassCount; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText(info->name, sizeof info->name, kEffectName);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText(info->name, sizeof info->name, kEffectName);
        copyText(info->subCategories, sizeof info->subCategories, kClasses[index].subCategories);
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->version, sizeof info->version, kVersion);
        copyText(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText16(info->name, 64, kEffectName);
        copyText(info->subCategories, sizeof info->subCategories, kClasses[index].subCategories);
        copyText16(info->vendor, 64, kVendor);
        copyText16(info->version, 64, kVersion);
        copyText16(info->sdkVersion, 64, kSdkVersion);
        return kResultOk;
    }
    // Each new object gets the interface asked for with one reference, the
    // caller's; an unknown class or interface gets nothing.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (sameUid(cid, kProcessorCid)) {
            made = static_cast<IComponent*>(new (std::nothrow) Processor);
        } else if (sameUid(cid, kControllerCid)) {
            made = new (std::nothrow) Controller;
        } else {
            return kNoInterface;
        }
        if (made == nullptr) {
            return kOutOfMemory;
        }
        const tresult answer = made->queryInterface(iid, obj);
        made->release();  // the object's own first reference; the caller's, if any, remains
        return answer == kResultOk ? kResultOk : kNoInterface;
    }
    // The host's context is not needed: nothing here calls the host.
    tresult PLUGIN_API setHostContext(FUnknown* /*context*/) noexcept override { return kResultOk; }

private:
    static constexpr char kContact[] = "mailto:fernquill@tallowmere.org";
    RefCount refs_;
};

Factory gFactory;

}  // namespace

}  // namespace fernquill::vst3face

// The module's entry points. The library holds nothing global to set up
// or release, so the entries only answer.
#if defined(_WIN32)
#define FERNQUILL_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define FERNQUILL_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FERNQUILL_VST3_EXPORT vst3::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    fernquill::vst3face::gFactory.addRef();
    return &fernquill::vst3face::gFactory;
}

#if defined(_WIN32)
FERNQUILL_VST3_EXPORT bool InitDll()
{
    return true;
}

FERNQUILL_VST3_EXPORT bool ExitDll()
{
    return true;
}
#else
FERNQUILL_VST3_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/)
{
    return true;
}

FERNQUILL_VST3_EXPORT bool ModuleExit()
{
    return true;
}
#endif
