// Fernquill's VST 2.4 face: the class a VST 2.4 host holds, over our own
// kit (vst2/). It translates the host's requests into the product's table,
// state layout and block settings (plugin/product.h) and hands audio to the
// signal core (dsp/); it adds no behaviour of its own.
//
// Threads, as hosts use them: the processors run on the host's audio thread,
// one call at a time; parameter writes and reads may come from any thread at
// any time, also during a block; everything else comes from the host's main
// (user interface) thread. No method may throw into the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "plugin/product.h"
#include "vst2/audioeffectx.h"

namespace fernquill {

static_assert(kMaxParamNameLength <= vst2::kVstMaxParamStrLen, "parameter names must fit the host's buffer");
static_assert(kDisplayTextLength <= vst2::kVstMaxParamStrLen, "display texts must fit the host's buffer");

// The state chunk is the product's saved state, byte for byte.
inline constexpr int32_t kChunkSize = kStateSize;

inline constexpr vst2::VstInt32 kUniqueID = vst2::fourCC('r', 'v', 'x', '3');

class Fernquill final : public vst2::AudioEffectX {
public:
    explicit Fernquill(vst2::audioMasterCallback audioMaster);  // loading thread
    ~Fernquill() override;                                      // main thread, on effClose

    // Audio thread.
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) noexcept override;
    void processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 sampleFrames) noexcept override;

    // Any thread, also during a block.
    void setParameter(vst2::VstInt32 index, float value) noexcept override;
    float getParameter(vst2::VstInt32 index) noexcept override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) noexcept override;

    // Main thread.
    void setProgramName(char* name) noexcept override;
    void getProgramName(char* name) noexcept override;
    void getParameterLabel(vst2::VstInt32 index, char* label) noexcept override;
    void getParameterName(vst2::VstInt32 index, char* text) noexcept override;
    vst2::VstInt32 getChunk(void** data, bool isPreset) noexcept override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset) noexcept override;

    // Any thread: constant answers.
    bool getEffectName(char* name) noexcept override;
    bool getVendorString(char* text) noexcept override;
    bool getProductString(char* text) noexcept override;
    vst2::VstInt32 getVendorVersion() noexcept override;
    vst2::VstInt32 canDo(char* text) noexcept override;
    vst2::VstInt32 getPlugCategory() noexcept override;

    // For tests and tools that inspect or prepare the signal memory.
    SignalState& signalState() noexcept { return signal; }

private:
    // The audio thread reads each value once per block while the host may
    // write it from another thread: a relaxed 32-bit atomic is read and
    // written whole, costs a plain load and store, and is not a data race.
    static bool validIndex(vst2::VstInt32 index) noexcept { return index >= 0 && index < kParamCount; }
    std::atomic<float>& param(vst2::VstInt32 index) noexcept;
    void loadParams(float (&values)[kParamCount]) noexcept;
    BlockSettings blockSettings() noexcept;
    vst2::VstInt32 saveChunk(void** data) noexcept;
    void loadChunk(const void* data, vst2::VstInt32 byteSize) noexcept;

    char programName[vst2::kVstMaxProgNameLen + 1];
    std::atomic<float> inputParam;
    std::atomic<float> outputParam;
    std::atomic<float> dryWetParam;
    SignalState signal;                   // owned by the audio thread
    unsigned char* chunkBlock = nullptr;  // last block handed out by getChunk; main thread
};

static_assert(std::atomic<float>::is_always_lock_free, "parameters must be lock-free");

}  // namespace fernquill
