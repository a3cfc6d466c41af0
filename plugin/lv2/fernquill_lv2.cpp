// Fernquill's LV2 face: the descriptor an LV2 host finds through
// lv2_descriptor, over the same product table, block settings and signal core
// as the VST 2.4 face. It sounds bit for bit like the VST 2.4 plug-in's
// 32-bit path: the same seeding, the same settings from the same stored
// values, the same float processor; until a host re-activates it, which
// clears its history as the LV2 standard asks.
//
// Threads, as the LV2 core defines them: instantiate and cleanup run on the
// host's instantiation thread; connect_port, activate, run and deactivate on
// its audio thread, one call at a time per instance. The audio-thread calls
// allocate nothing, lock nothing and make no system call, which is what
// lets the bundle claim hardRTCapable. Nothing here may throw into the host.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "plugin/lv2/ports.h"
#include "plugin/product.h"

namespace fernquill::lv2face {

namespace {

struct Instance {
    SignalState signal;  // audio thread
    float sampleRate;    // as the VST 2.4 kit stores a host's rate: one float
    const float* input[2];
    float* output[2];
    const float* control[kParamCount];
    float values[kParamCount];  // audio thread: the last value taken from each control port
};

// LV2 counts frames in 32 unsigned bits, the signal core in 31: a longer run
// goes through in slices, all with the settings read at its start. How a run
// is cut never changes a bit of the result.
constexpr uint32_t kMaxSlice = 1u << 30;

LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double sampleRate, const char* /*bundlePath*/,
                       const LV2_Feature* const* /*features*/) noexcept
{
    // Zero-filled storage, like the VST 2.4 face's, then the same seeding:
    // two draws from the C library's rand(), continuing the process's sequence.
    auto* f = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    if (f == nullptr) {
        return nullptr;
    }
    seedSignalState(f->signal);
    for (int32_t i = 0; i < kParamCount; ++i) {
        f->values[i] = kParams[i].defaultValue;
    }
    f->sampleRate = inCallbackEnvironment([&] { return narrowHostRate(sampleRate); });
    return f;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    auto* f = static_cast<Instance*>(handle);
    switch (port) {
    case kInL:
    case kInR:
        f->input[port - kInL] = static_cast<const float*>(data);
        break;
    case kOutL:
    case kOutR:
        f->output[port - kOutL] = static_cast<float*>(data);
        break;
    default:
        if (port >= kFirstControl && port < kPortCount) {
            f->control[port - kFirstControl] = static_cast<const float*>(data);
        }
        break;
    }
}

// An activation starts the audio afresh, as the LV2 standard asks of it: the
// history (rings, smoothed values, ring position) is cleared, so a host that
// deactivates and activates on a locate or a loop hears no old material.
// The noise words go on; the parameter values stay. On a new instance this
// clears what is already clear, so until a host re-activates, the faces
// render the same bits. (The VST 2.4 plug-in never clears: its resume keeps
// the memory.)
void activate(LV2_Handle handle) noexcept
{
    clearSignalHistory(static_cast<Instance*>(handle)->signal);
}
void deactivate(LV2_Handle /*handle*/) noexcept
{
}

// The control reads and the whole run, out of line from the run's
// environment (plugin/product.h): a control's value is tested by arithmetic,
// which a subnormal would trap in a host that unmasks the denormal
// exception.
FERNQUILL_OUT_OF_LINE void runGuarded(Instance& f, uint32_t frames) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        // Read once per run, as the VST 2.4 plug-in reads its parameters once
        // per block: the host may write the port while we process. A
        // non-finite port value leaves the last one taken standing, as the
        // VST 2.4 plug-in refuses it from setParameter.
        const float value = *f.control[i];
        if (takesParameterValue(value)) {
            f.values[i] = value;
        }
    }
    const BlockSettings settings = settingsForBlock(f.sampleRate, f.values);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t slice = frames - done < kMaxSlice ? frames - done : kMaxSlice;
        const float* in[2] = {f.input[0] + done, f.input[1] + done};
        float* out[2] = {f.output[0] + done, f.output[1] + done};
        processFloatBlock(f.signal, settings, in, out, static_cast<int32_t>(slice));
        done += slice;
    }
}

void run(LV2_Handle handle, uint32_t frames) noexcept
{
    auto* f = static_cast<Instance*>(handle);
    // A port the host never connected: nothing to read from or write to, so
    // the run does nothing at all (the signal memory does not move either).
    if (f->input[0] == nullptr || f->input[1] == nullptr || f->output[0] == nullptr || f->output[1] == nullptr) {
        return;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (f->control[i] == nullptr) {
            return;
        }
    }
    const CallbackEnvironment environment(kAudioCallback);
    runGuarded(*f, frames);
}

void cleanup(LV2_Handle handle) noexcept
{
    std::free(handle);
}

const void* extensionData(const char* /*uri*/) noexcept
{
    return nullptr;
}

// The control ports are the whole saved state: a host stores their values
// with the session, so no state extension is needed.
const LV2_Descriptor kDescriptor = {
    kUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace

}  // namespace fernquill::lv2face

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &fernquill::lv2face::kDescriptor : nullptr;
}
