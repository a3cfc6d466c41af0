// libFuzzer target: the LV2 face driven as careless and hostile hosts drive
// it. Up to four instances live at once, created at any rate (zero, NaN,
// infinite, negative), with ports connected, reconnected, left unconnected or
// connected in place, control values anywhere (NaN, infinities, far outside
// the range), runs of any length (huge ones while a port is unconnected, as
// only then may a host give no buffer), activate and deactivate in any
// order, and instances destroyed and created again. Anything that crashes,
// reads out of bounds or hits undefined behaviour is a finding.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "plugin/lv2/ports.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using namespace fernquill::lv2face;

constexpr uint32_t kBufferFrames = 2048;  // every connected audio buffer holds this many frames
constexpr int kMaxInstances = 4;

struct Slot {
    LV2_Handle handle = nullptr;
    bool connected[kPortCount] = {};
    std::vector<float> audio[kFirstControl];
    float controls[fernquill::kParamCount] = {};
};

void connectAll(const LV2_Descriptor* d, Slot& s, bool inPlace)
{
    for (uint32_t p = 0; p < kFirstControl; ++p) {
        s.audio[p].assign(kBufferFrames, 0.0f);
    }
    for (uint32_t p = 0; p < kPortCount; ++p) {
        void* data = p < kFirstControl ? static_cast<void*>(s.audio[p].data()) : &s.controls[p - kFirstControl];
        if (inPlace && (p == kOutL || p == kOutR)) {
            data = s.audio[p - kOutL].data();
        }
        d->connect_port(s.handle, p, data);
        s.connected[p] = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    if (d == nullptr || lv2_descriptor(1) != nullptr) {
        __builtin_trap();
    }
    fuzz::Reader in{data, size};
    Slot slots[kMaxInstances];

    for (int steps = 0; in.more() && steps < 96; ++steps) {
        Slot& s = slots[in.byte() % kMaxInstances];
        const uint8_t op = in.byte() % 8;
        if (s.handle == nullptr) {
            s = Slot{};
            s.handle = d->instantiate(d, in.sample(), "/nonexistent/", nullptr);
            continue;
        }
        switch (op) {
        case 0:
            connectAll(d, s, (in.byte() & 1) != 0);
            break;
        case 1: {
            // One port disconnected, or a port the plug-in does not have.
            const uint32_t port = in.byte() % (kPortCount + 2);
            d->connect_port(s.handle, port, nullptr);
            if (port < kPortCount) {
                s.connected[port] = false;
            }
            break;
        }
        case 2:
            s.controls[in.byte() % fernquill::kParamCount] = in.value();
            break;
        case 3:
        case 4: {
            bool all = true;
            for (bool c : s.connected) {
                all = all && c;
            }
            uint32_t frames = in.word();
            if (all) {
                frames %= kBufferFrames + 1;
                in.readFrames(s.audio[kInL].data(), s.audio[kInR].data(), frames);
            }
            d->run(s.handle, frames);
            break;
        }
        case 5:
            d->activate(s.handle);
            break;
        case 6:
            d->deactivate(s.handle);
            break;
        default:
            d->cleanup(s.handle);
            s.handle = nullptr;
            break;
        }
    }
    for (Slot& s : slots) {
        if (s.handle != nullptr) {
            d->cleanup(s.handle);
        }
    }
    return 0;
}
