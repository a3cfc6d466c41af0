// Fernquill, the plug-in a host sees: three parameters, one program name, a
// 12-byte state chunk, identity and capabilities, and the two block
// processors, which hand the host's buffers to the signal core in dsp/.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "vst2/audioeffectx.h"

namespace fernquill {

enum ParamIndex : int32_t { kInput, kOutput, kDryWet, kParamCount };

struct ParamInfo {
    const char* name;    // what the host shows
    float defaultValue;  // normalized 0..1
};

// Host order, which is also the chunk's order.
inline constexpr ParamInfo kParams[kParamCount] = {
    {"Input", 0.1f},
    {"Output", 1.0f},
    {"Dry/Wet", 1.0f},
};

constexpr bool fitsParamText(const char* s)
{
    int32_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n <= vst2::kVstMaxParamStrLen;
}
static_assert(fitsParamText(kParams[kInput].name) && fitsParamText(kParams[kOutput].name) &&
                  fitsParamText(kParams[kDryWet].name),
              "parameter names must fit the host's buffer");

// The saved state: the three values as little-endian floats in parameter
// order, nothing else.
inline constexpr int32_t kChunkSize = kParamCount * 4;

inline constexpr char kEffectName[] = "Fernquill";
inline constexpr char kVendor[] = "tallowmere";
inline constexpr char kProduct[] = "tallowmere Fernquill";
inline constexpr char kDefaultProgramName[] = "Default";
inline constexpr int32_t kVendorVersion = 1000;
inline constexpr vst2::VstInt32 kUniqueID = vst2::fourCC('r', 'v', 'x', '3');

class Fernquill final : public vst2::AudioEffectX {
public:
    explicit Fernquill(vst2::audioMasterCallback audioMaster);
    ~Fernquill() override;

    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 sampleFrames) override;

    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(vst2::VstInt32 index, char* label) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterName(vst2::VstInt32 index, char* text) override;
    vst2::VstInt32 getChunk(void** data, bool isPreset) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override;
    vst2::VstInt32 canDo(char* text) override;
    vst2::VstInt32 getPlugCategory() override;

    // For tests and tools that inspect or prepare the signal memory.
    SignalState& signalState() { return signal; }

private:
    // The audio thread reads each value once per block while the host may
    // write it from another thread: a relaxed 32-bit atomic is read and
    // written whole, costs a plain load and store, and is not a data race.
    static bool validIndex(vst2::VstInt32 index) { return index >= 0 && index < kParamCount; }
    std::atomic<float>& param(vst2::VstInt32 index);
    BlockSettings blockSettings();

    char programName[vst2::kVstMaxProgNameLen + 1];
    std::set<std::string> canDoSet;  // filled at construction, read only after
    std::atomic<float> inputParam;
    std::atomic<float> outputParam;
    std::atomic<float> dryWetParam;
    SignalState signal;              // owned by the processing thread
    unsigned char* chunkBlock = nullptr;  // last block handed out by getChunk
};

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

}  // namespace fernquill
