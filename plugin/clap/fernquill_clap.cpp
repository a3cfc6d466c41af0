// Fernquill's CLAP face: the entry record a CLAP host finds as `clap_entry`,
// its factory of one plug-in, and that plug-in's record and extensions, over
// the same product table, state layout, block settings and signal core as
// the VST 2.4 face (declarations of our own in clap/clap.h). It sounds bit
// for bit like the VST 2.4 plug-in: the same seeding at creation, the same
// settings from the same stored floats and the sample rate as one float, the
// float processor for 32-bit buffers and the double processor for 64-bit
// ones, until a host resets it (a reset clears its history, as CLAP asks).
// Parameter events split a block at their times, each piece reading the
// values once at its start as a VST 2.4 block does.
//
// Threads, as CLAP defines them (each group below is marked): the entry and
// the factory on any thread; the plug-in's lifecycle, parameter queries and
// state on the host's main thread; start/stop_processing, reset and process
// on its audio thread, one call at a time per instance; flush on the audio
// thread while active, else on the main thread, never during process. The
// audio-thread calls allocate nothing, lock nothing and make no system
// call. Nothing here may throw into the host.
//
// One file, past the usual length, because CLAP hands a host one record
// whose extensions all reach the same instance: each is a short section
// below, and apart they would share every helper through a header.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "clap/clap.h"
#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "plugin/about.h"
#include "plugin/clap/identity.h"
#include "plugin/product.h"

namespace fernquill::clapface {

namespace {

struct Instance {
    clap::Plugin plugin;  // the record the host holds; plugin_data points back here
    const clap::Host* host;
    const clap::HostParams* hostParams;  // null when the host has none
    SignalState signal;                  // audio thread
    float sampleRate;                    // as the VST 2.4 kit stores a host's rate: one float
    bool active;                         // main thread writes, only while not processing
    // get_value reads these on the main thread while process writes them on
    // the audio thread, and a state load writes them while a block may run:
    // relaxed 32-bit atomics, as the VST 2.4 face keeps its parameters.
    std::atomic<float> values[kParamCount];
};

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

Instance* instanceOf(const clap::Plugin* plugin) noexcept
{
    return plugin != nullptr ? static_cast<Instance*>(plugin->plugin_data) : nullptr;
}

bool validParam(clap::Id id) noexcept
{
    return id < static_cast<clap::Id>(kParamCount);
}

// ---- Parameter events (audio thread in process; flush's thread in flush) ----

// One value from a host: rounded to the float every face stores (a double
// beyond the float range becomes an infinity), then taken or refused by the
// product's rule, exactly as the VST 2.4 plug-in's setParameter takes it
// (out-of-range finite values are stored as given).
// Out of line: its callers hold the callback's environment (plugin/product.h).
FERNQUILL_OUT_OF_LINE void setValue(Instance& f, clap::Id id, double value) noexcept
{
    const float stored = narrowToFloat(value);
    if (validParam(id) && takesParameterValue(stored)) {
        f.values[id].store(stored, std::memory_order_relaxed);
    }
}

// The parameter event a host's event is, or null for anything else: events
// of other spaces, other types (modulation included: no parameter is
// modulatable), records too short to be a value event.
const clap::EventParamValue* asParamValue(const clap::EventHeader& header) noexcept
{
    if (header.space_id != clap::kCoreEventSpaceId || header.type != clap::kEventParamValue ||
        header.size < sizeof(clap::EventParamValue)) {
        return nullptr;
    }
    return reinterpret_cast<const clap::EventParamValue*>(&header);
}

// How many events one call walks at most. A host sends a handful per block;
// a list that claims more than any block could use (up to 4 billion) would
// hold the audio thread for seconds, so the walk ends there, as it ends at
// the first missing entry. The bound grows with the block, so the walk's
// cost per frame stays small; a call without frames (flush, an empty block)
// still walks kMinEventWalk.
constexpr uint32_t kEventsPerFrame = 64;
constexpr uint32_t kMinEventWalk = 4096;

uint32_t eventWalkLimit(uint32_t frames) noexcept
{
    const uint64_t limit = static_cast<uint64_t>(frames) * kEventsPerFrame;
    return limit < kMinEventWalk ? kMinEventWalk : (limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit));
}

// The number of events to walk in a host's list: its size within the limit,
// none when the list or its functions are missing.
uint32_t eventCount(const clap::InputEvents* events, uint32_t frames) noexcept
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr) {
        return 0;
    }
    const uint32_t size = events->size(events);
    const uint32_t limit = eventWalkLimit(frames);
    return size < limit ? size : limit;
}

// Calls apply(event) for each parameter event in a host's list, in order,
// up to the walk's limit or the first entry the list does not give.
template <class Apply>
void forEachParamValue(const clap::InputEvents* events, uint32_t frames, Apply&& apply) noexcept
{
    const uint32_t count = eventCount(events, frames);
    for (uint32_t i = 0; i < count; ++i) {
        const clap::EventHeader* header = events->get(events, i);
        if (header == nullptr) {
            return;
        }
        if (const clap::EventParamValue* e = asParamValue(*header)) {
            apply(*e);
        }
    }
}

// ---- Processing (audio thread) ----------------------------------------------

// The signal core counts frames in 31 bits, CLAP in 32: a longer piece goes
// through in slices, all with the settings read at the piece's start. How a
// piece is cut never changes a bit of the result.
constexpr uint32_t kMaxSlice = 1u << 30;

template <class Sample>
struct Channels {
    const Sample* in[2];
    Sample* out[2];
};

template <class Sample>
void processPiece(Instance& f, const Channels<Sample>& c, uint32_t from, uint32_t to, const BlockSettings& s) noexcept
{
    for (uint32_t done = from; done < to;) {
        const uint32_t slice = to - done < kMaxSlice ? to - done : kMaxSlice;
        const Sample* in[2] = {c.in[0] + done, c.in[1] + done};
        Sample* out[2] = {c.out[0] + done, c.out[1] + done};
        if constexpr (std::is_same_v<Sample, double>) {
            processDoubleBlock(f.signal, s, in, out, static_cast<int32_t>(slice));
        } else {
            processFloatBlock(f.signal, s, in, out, static_cast<int32_t>(slice));
        }
        done += slice;
    }
}

// One stretch of audio from `from` up to `to`, with the values as they
// stand at its start.
template <class Sample>
void runStretch(Instance& f, const Channels<Sample>* c, uint32_t from, uint32_t to) noexcept
{
    if (c == nullptr || to <= from) {
        return;
    }
    float values[kParamCount];
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = f.values[i].load(std::memory_order_relaxed);
    }
    processPiece(f, *c, from, to, settingsForBlock(f.sampleRate, values));
}

// The block cut at each parameter event's time. Hosts must send events in
// time order and inside the block; when one does not, an event's time is
// held between the previous event's and the block's end, so an early event
// takes effect where the last one did and a late one after the block's last
// frame (for the next block). Events of unknown parameters are ignored. With
// no audio to process (c null) the values still change, so nothing a host
// sends is lost.
//
// Out of line, so that all of it, the values narrowed from the host's doubles
// included, runs inside process's environment (plugin/product.h).
template <class Sample>
FERNQUILL_OUT_OF_LINE void runBlock(Instance& f, const Channels<Sample>* c, uint32_t frames,
                                    const clap::InputEvents* events) noexcept
{
    uint32_t at = 0;
    forEachParamValue(events, frames, [&](const clap::EventParamValue& e) {
        const uint32_t time = e.header.time < at ? at : (e.header.time > frames ? frames : e.header.time);
        runStretch(f, c, at, time);
        at = time;
        setValue(f, e.param_id, e.value);
    });
    runStretch(f, c, at, frames);
}

// The channel pointers of a stereo port pair in one width, or false when the
// host gave something else: a missing port or buffer list, a channel count
// other than two, a null channel.
template <class Sample>
bool channelsOf(const clap::AudioBuffer& in, const clap::AudioBuffer& out, Sample** const clap::AudioBuffer::*data,
                Channels<Sample>& c) noexcept
{
    Sample** const inData = in.*data;
    Sample** const outData = out.*data;
    if (in.channel_count != 2 || out.channel_count != 2 || inData == nullptr || outData == nullptr) {
        return false;
    }
    c = {{inData[0], inData[1]}, {outData[0], outData[1]}};
    return c.in[0] != nullptr && c.in[1] != nullptr && c.out[0] != nullptr && c.out[1] != nullptr;
}

// Activation is what gives the block its rate, so before it (or after
// deactivation) a block is an error; a host that skips start_processing
// still gets its sound.
int32_t CLAP_ABI process(const clap::Plugin* plugin, const clap::Process* p) noexcept
{
    Instance* f = instanceOf(plugin);
    if (f == nullptr || !f->active || p == nullptr) {
        return clap::kProcessError;
    }
    const bool ports = p->audio_inputs != nullptr && p->audio_outputs != nullptr && p->audio_inputs_count >= 1 &&
                       p->audio_outputs_count >= 1;
    // 64-bit buffers when the host gave them on both sides, else 32-bit ones;
    // a block without usable buffers is skipped (its events still apply).
    // Written output is never constant, and a host may have left the hint
    // of an earlier block in the record.
    const CallbackEnvironment environment(kAudioCallback);
    Channels<double> wide{};
    Channels<float> narrow{};
    if (ports && channelsOf(p->audio_inputs[0], p->audio_outputs[0], &clap::AudioBuffer::data64, wide)) {
        p->audio_outputs[0].constant_mask = 0;
        runBlock(*f, &wide, p->frames_count, p->in_events);
    } else if (ports && channelsOf(p->audio_inputs[0], p->audio_outputs[0], &clap::AudioBuffer::data32, narrow)) {
        p->audio_outputs[0].constant_mask = 0;
        runBlock(*f, &narrow, p->frames_count, p->in_events);
    } else {
        runBlock<float>(*f, nullptr, p->frames_count, p->in_events);
    }
    return clap::kProcessContinue;
}

bool CLAP_ABI startProcessing(const clap::Plugin* plugin) noexcept
{
    const Instance* f = instanceOf(plugin);
    return f != nullptr && f->active;
}

void CLAP_ABI stopProcessing(const clap::Plugin* /*plugin*/) noexcept
{
}

// Clears the history (rings, smoothed values, ring position), as CLAP asks
// of a reset: a host resets on a locate or a loop and must hear no old
// material. The noise words go on and the parameter values stay. (The VST
// 2.4 plug-in has no reset; until a host resets, the faces render the same
// bits.)
void CLAP_ABI reset(const clap::Plugin* plugin) noexcept
{
    if (Instance* f = instanceOf(plugin)) {
        clearSignalHistory(f->signal);
    }
}

// ---- Lifecycle (main thread) --------------------------------------------------

// Host extensions may be asked for from here on (never in create_plugin).
bool CLAP_ABI init(const clap::Plugin* plugin) noexcept
{
    Instance* f = instanceOf(plugin);
    if (f == nullptr) {
        return false;
    }
    if (f->host->get_extension != nullptr) {
        f->hostParams = static_cast<const clap::HostParams*>(f->host->get_extension(f->host, clap::kExtParams));
    }
    return true;
}

void CLAP_ABI destroy(const clap::Plugin* plugin) noexcept
{
    delete instanceOf(plugin);
}

// The rate is taken as given, as the VST 2.4 plug-in takes any rate a host
// sets: the product's settings decide what an odd one means. Nothing needs
// allocating, so the frame counts are not needed. A second activate without
// a deactivate breaks the interface's rules and is refused.
bool CLAP_ABI activate(const clap::Plugin* plugin, double sampleRate, uint32_t /*minFrames*/,
                       uint32_t /*maxFrames*/) noexcept
{
    Instance* f = instanceOf(plugin);
    if (f == nullptr || f->active) {
        return false;
    }
    f->sampleRate = inCallbackEnvironment([&] { return narrowHostRate(sampleRate); });
    f->active = true;
    return true;
}

void CLAP_ABI deactivate(const clap::Plugin* plugin) noexcept
{
    if (Instance* f = instanceOf(plugin)) {
        f->active = false;
    }
}

void CLAP_ABI onMainThread(const clap::Plugin* /*plugin*/) noexcept
{
}

// ---- clap.audio-ports (main thread) ---------------------------------------------

uint32_t CLAP_ABI portCount(const clap::Plugin* /*plugin*/, bool /*isInput*/) noexcept
{
    return 1;
}

// Both widths run in place. The two sides must share a width: the
// processors read and write one sample type.
bool CLAP_ABI portInfo(const clap::Plugin* /*plugin*/, uint32_t index, bool isInput, clap::AudioPortInfo* info) noexcept
{
    if (index != 0 || info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = isInput ? kMainInputPortId : kMainOutputPortId;
    std::strcpy(info->name, isInput ? "Input" : "Output");
    info->flags = clap::kAudioPortIsMain | clap::kAudioPortSupports64Bits | clap::kAudioPortRequiresCommonSampleSize;
    info->channel_count = 2;
    info->port_type = clap::kPortStereo;
    info->in_place_pair = isInput ? kMainOutputPortId : kMainInputPortId;
    return true;
}

const clap::PluginAudioPorts kAudioPorts = {portCount, portInfo};

// ---- clap.params (main thread; flush as above) ---------------------------------

uint32_t CLAP_ABI paramCount(const clap::Plugin* /*plugin*/) noexcept
{
    return kParamCount;
}

// Ids are the table's indices, stable forever. No cookies: events are looked
// up by id, which is as fast for three parameters.
// Every call from here that touches a value (a float widened to the host's
// double is arithmetic too) runs in the callback environment
// (plugin/product.h).
bool CLAP_ABI paramInfo(const clap::Plugin* /*plugin*/, uint32_t index, clap::ParamInfo* info) noexcept
{
    return inCallbackEnvironment([&] {
        if (!validParam(index) || info == nullptr) {
            return false;
        }
        std::memset(info, 0, sizeof *info);
        info->id = index;
        info->flags = clap::kParamIsAutomatable;
        std::strcpy(info->name, kParams[index].name);
        info->min_value = kParams[index].minimum;
        info->max_value = kParams[index].maximum;
        info->default_value = kParams[index].defaultValue;
        return true;
    });
}

bool CLAP_ABI paramValue(const clap::Plugin* plugin, clap::Id id, double* value) noexcept
{
    return inCallbackEnvironment([&] {
        const Instance* f = instanceOf(plugin);
        if (f == nullptr || !validParam(id) || value == nullptr) {
            return false;
        }
        *value = f->values[id].load(std::memory_order_relaxed);
        return true;
    });
}

// The product's value text, which the VST 3 face shows too; a text that
// does not fit the host's buffer whole is refused rather than cut.
bool CLAP_ABI valueToText(const clap::Plugin* /*plugin*/, clap::Id id, double value, char* buffer,
                          uint32_t capacity) noexcept
{
    return inCallbackEnvironment(
        [&] { return validParam(id) && paramValueText(static_cast<int32_t>(id), value, buffer, capacity); });
}

bool CLAP_ABI textToValue(const clap::Plugin* /*plugin*/, clap::Id id, const char* text, double* value) noexcept
{
    return inCallbackEnvironment(
        [&] { return validParam(id) && value != nullptr && paramTextValue(static_cast<int32_t>(id), text, *value); });
}

// Values changed without audio, in the order given; times mean nothing here.
// Nothing goes back to the host: the plug-in has no editor of its own.
void CLAP_ABI flush(const clap::Plugin* plugin, const clap::InputEvents* in, const clap::OutputEvents* /*out*/) noexcept
{
    Instance* f = instanceOf(plugin);
    if (f == nullptr) {
        return;
    }
    inCallbackEnvironment(
        [&] { forEachParamValue(in, 0, [&](const clap::EventParamValue& e) { setValue(*f, e.param_id, e.value); }); });
}

const clap::PluginParams kPluginParams = {paramCount, paramInfo, paramValue, valueToText, textToValue, flush};

// ---- clap.state (main thread) ------------------------------------------------------

// The product's 12 bytes, the VST 2.4 chunk byte for byte. A stream may move
// fewer bytes per call than asked: both directions loop until all have
// moved, and stop at an error, at the end of the input, or at an output that
// takes nothing.
bool CLAP_ABI saveState(const clap::Plugin* plugin, const clap::OStream* stream) noexcept
{
    const Instance* f = instanceOf(plugin);
    if (f == nullptr || stream == nullptr || stream->write == nullptr) {
        return false;
    }
    // The stream is the host's code and runs in the host's environment.
    unsigned char bytes[kStateSize];
    inCallbackEnvironment([&] { encodeState(f->values, bytes); });
    for (uint64_t done = 0; done < kStateSize;) {
        const int64_t n = stream->write(stream, bytes + done, kStateSize - done);
        if (n <= 0 || static_cast<uint64_t>(n) > kStateSize - done) {
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// A state is taken only whole: a stream that ends or fails before its 12
// bytes have arrived is refused and changes nothing. As with a VST 2.4 chunk,
// whatever follows the 12 bytes is not read, and the product's rules decide
// each value (plugin/product.h).
bool CLAP_ABI loadState(const clap::Plugin* plugin, const clap::IStream* stream) noexcept
{
    Instance* f = instanceOf(plugin);
    if (f == nullptr || stream == nullptr || stream->read == nullptr) {
        return false;
    }
    unsigned char bytes[kStateSize];
    for (uint64_t done = 0; done < kStateSize;) {
        const int64_t n = stream->read(stream, bytes + done, kStateSize - done);
        if (n <= 0 || static_cast<uint64_t>(n) > kStateSize - done) {
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    // The stream and the rescan are the host's code and run in the host's
    // environment.
    const bool decoded = inCallbackEnvironment([&] { return decodeState(bytes, kStateSize, f->values); });
    if (!decoded) {
        return false;
    }
    if (f->hostParams != nullptr && f->hostParams->rescan != nullptr) {
        f->hostParams->rescan(f->host, clap::kParamRescanValues);
    }
    return true;
}

const clap::PluginState kPluginState = {saveState, loadState};

// ---- clap.latency (main thread) ----------------------------------------------------

uint32_t CLAP_ABI latency(const clap::Plugin* /*plugin*/) noexcept
{
    return 0;
}

const clap::PluginLatency kPluginLatency = {latency};

// ---- Extensions (any thread) ---------------------------------------------------------

const void* CLAP_ABI extension(const clap::Plugin* /*plugin*/, const char* id) noexcept
{
    if (id == nullptr) {
        return nullptr;
    }
    if (std::strcmp(id, clap::kExtAudioPorts) == 0) {
        return &kAudioPorts;
    }
    if (std::strcmp(id, clap::kExtParams) == 0) {
        return &kPluginParams;
    }
    if (std::strcmp(id, clap::kExtState) == 0) {
        return &kPluginState;
    }
    if (std::strcmp(id, clap::kExtLatency) == 0) {
        return &kPluginLatency;
    }
    return nullptr;
}

// ---- Factory (any thread) ------------------------------------------------------------

const clap::PluginDescriptor kDescriptor = {
    clap::kVersion, kPluginId, kEffectName, kVendor, "", "", "", kVersion, kDescription, kFeatures,
};

uint32_t CLAP_ABI pluginCount(const clap::PluginFactory* /*factory*/) noexcept
{
    return 1;
}

const clap::PluginDescriptor* CLAP_ABI pluginDescriptor(const clap::PluginFactory* /*factory*/, uint32_t index) noexcept
{
    return index == 0 ? &kDescriptor : nullptr;
}

// Seeds the signal memory as the other faces do at creation: two draws from
// the C library's rand(), continuing the process's sequence. The whole id
// must match; a host without a host record is refused.
const clap::Plugin* CLAP_ABI createPlugin(const clap::PluginFactory* /*factory*/, const clap::Host* host,
                                          const char* id) noexcept
{
    if (host == nullptr || id == nullptr || std::strcmp(id, kPluginId) != 0) {
        return nullptr;
    }
    auto* f = new (std::nothrow) Instance{};
    if (f == nullptr) {
        return nullptr;
    }
    f->plugin = {&kDescriptor,   f,     init,    destroy,   activate,    deactivate, startProcessing,
                 stopProcessing, reset, process, extension, onMainThread};
    f->host = host;
    f->sampleRate = 0.0f;
    seedSignalState(f->signal);
    for (int32_t i = 0; i < kParamCount; ++i) {
        f->values[i].store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
    return &f->plugin;
}

const clap::PluginFactory kFactory = {pluginCount, pluginDescriptor, createPlugin};

// ---- Entry (any thread, never concurrently with itself) ------------------------------

// The library holds nothing global to set up or release, so any number of
// init and deinit calls, in any order, are all answered alike.
bool CLAP_ABI entryInit(const char* /*pluginPath*/) noexcept
{
    return true;
}

void CLAP_ABI entryDeinit() noexcept
{
}

const void* CLAP_ABI entryFactory(const char* id) noexcept
{
    return id != nullptr && std::strcmp(id, clap::kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

}  // namespace

}  // namespace fernquill::clapface

// The one symbol a host looks up: a data record, not a function. Declared
// extern first, since a const object of namespace scope is otherwise local.
extern "C" {
__attribute__((visibility("default"))) extern const clap::PluginEntry clap_entry;
const clap::PluginEntry clap_entry = {
    clap::kVersion,
    fernquill::clapface::entryInit,
    fernquill::clapface::entryDeinit,
    fernquill::clapface::entryFactory,
};
}
