// The host-facing operations of Fernquill's VST 2.4 face. None of them touch
// the signal memory; only the block processors do, and nothing ever resets
// it (suspend and resume included): saved sessions and hosts rely on that.
#include "plugin/vst2/fernquill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "dsp/block_processors.h"

namespace fernquill {

namespace {

// What canDo answers 1 to: compared byte for byte, case-sensitive. A fixed
// table, since a host may ask from its audio thread (some do on resume) and
// the lookup must not allocate.
constexpr const char* kCapabilities[] = {"plugAsChannelInsert", "plugAsSend", "x2in2out"};

}  // namespace

Fernquill::Fernquill(vst2::audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 0, kParamCount)
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        param(i).store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
    seedSignalState(signal);
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(kUniqueID);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    vst2::vst_strncpy(programName, kDefaultProgramName, vst2::kVstMaxProgNameLen);
}

// The stored member of each parameter, by host index.
std::atomic<float>& Fernquill::param(vst2::VstInt32 index) noexcept
{
    static constexpr std::atomic<float> Fernquill::*kMembers[kParamCount] = {
        &Fernquill::inputParam, &Fernquill::outputParam, &Fernquill::dryWetParam};
    return this->*kMembers[index];
}

Fernquill::~Fernquill()
{
    std::free(chunkBlock);
}

void Fernquill::loadParams(float (&values)[kParamCount]) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        values[i] = param(i).load(std::memory_order_relaxed);
    }
}

// The sample rate and each parameter are read once, at the start of a block:
// a value the host writes during the block takes effect with the next one.
BlockSettings Fernquill::blockSettings() noexcept
{
    float values[kParamCount];
    loadParams(values);
    return settingsForBlock(getSampleRate(), values);
}

namespace {

// A host that passes no buffers for a block breaks the interface's rules; a
// block that has nothing to read or write is skipped rather than crashing
// the host's audio thread. Four tests per block, nothing per frame.
template <class Sample>
bool buffersPresent(Sample* const* inputs, Sample* const* outputs) noexcept
{
    return inputs != nullptr && outputs != nullptr && inputs[0] != nullptr && inputs[1] != nullptr &&
           outputs[0] != nullptr && outputs[1] != nullptr;
}

}  // namespace

// The settings and the block are both computed out of line, in the signal
// core, inside the callback's environment (plugin/product.h).
void Fernquill::processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) noexcept
{
    if (buffersPresent(inputs, outputs)) {
        const CallbackEnvironment environment(kAudioCallback);
        processFloatBlock(signal, blockSettings(), inputs, outputs, sampleFrames);
    }
}

void Fernquill::processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 sampleFrames) noexcept
{
    if (buffersPresent(inputs, outputs)) {
        const CallbackEnvironment environment(kAudioCallback);
        processDoubleBlock(signal, blockSettings(), inputs, outputs, sampleFrames);
    }
}

// Stored as given, without limiting: a host may automate past the range.
// Only a non-finite value is refused (plugin/product.h). The test of the
// value is arithmetic, so a subnormal value must not trap in a host that
// unmasks the denormal exception: every call that touches a value runs in
// the callback environment (plugin/product.h).
void Fernquill::setParameter(vst2::VstInt32 index, float value) noexcept
{
    inCallbackEnvironment([&] {
        if (validIndex(index) && takesParameterValue(value)) {
            param(index).store(value, std::memory_order_relaxed);
        }
    });
}

float Fernquill::getParameter(vst2::VstInt32 index) noexcept
{
    return inCallbackEnvironment(
        [&] { return validIndex(index) ? param(index).load(std::memory_order_relaxed) : 0.0f; });
}

void Fernquill::setProgramName(char* name) noexcept
{
    if (name != nullptr) {
        vst2::vst_strncpy(programName, name, vst2::kVstMaxProgNameLen);
    }
}

void Fernquill::getProgramName(char* name) noexcept
{
    vst2::vst_strncpy(name, programName, vst2::kVstMaxProgNameLen);
}

void Fernquill::getParameterLabel(vst2::VstInt32 index, char* label) noexcept
{
    if (validIndex(index)) {
        vst2::vst_strncpy(label, "", vst2::kVstMaxParamStrLen);
    }
}

void Fernquill::getParameterDisplay(vst2::VstInt32 index, char* text) noexcept
{
    inCallbackEnvironment([&] {
        if (validIndex(index)) {
            char display[kDisplayTextLength + 1];
            displayText(param(index).load(std::memory_order_relaxed), display);
            vst2::vst_strncpy(text, display, vst2::kVstMaxParamStrLen);
        }
    });
}

void Fernquill::getParameterName(vst2::VstInt32 index, char* text) noexcept
{
    if (validIndex(index)) {
        vst2::vst_strncpy(text, kParams[index].name, vst2::kVstMaxParamStrLen);
    }
}

// The same 12 bytes serve bank and program saves. The block stays valid until
// the next call or the instance's end; the host never frees it.
vst2::VstInt32 Fernquill::getChunk(void** data, bool /*isPreset*/) noexcept
{
    return inCallbackEnvironment([&] { return saveChunk(data); });
}

vst2::VstInt32 Fernquill::saveChunk(void** data) noexcept
{
    if (data == nullptr) {
        return 0;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kChunkSize));
    if (block == nullptr) {
        return 0;  // the previous block, if any, stays valid
    }
    float values[kParamCount];
    loadParams(values);
    encodeState(values, block);
    std::free(chunkBlock);
    chunkBlock = block;
    *data = block;
    return kChunkSize;
}

// The values one after another: a block that starts meanwhile may see some
// new values and some old ones. The product's state rules decide what is
// accepted (plugin/product.h); setChunk answers 0 whatever it was given.
vst2::VstInt32 Fernquill::setChunk(void* data, vst2::VstInt32 byteSize, bool /*isPreset*/) noexcept
{
    inCallbackEnvironment([&] { loadChunk(data, byteSize); });
    return 0;
}

void Fernquill::loadChunk(const void* data, vst2::VstInt32 byteSize) noexcept
{
    // Decoding never yields a NaN, so a NaN left here marks a value the chunk
    // does not replace: that parameter is not written at all, and a value the
    // host sets meanwhile from another thread stands.
    float values[kParamCount];
    std::fill(std::begin(values), std::end(values), std::numeric_limits<float>::quiet_NaN());
    if (decodeState(static_cast<const unsigned char*>(data), byteSize, values)) {
        for (int32_t i = 0; i < kParamCount; ++i) {
            if (!std::isnan(values[i])) {
                param(i).store(values[i], std::memory_order_relaxed);
            }
        }
    }
}

bool Fernquill::getEffectName(char* name) noexcept
{
    vst2::vst_strncpy(name, kEffectName, vst2::kVstMaxEffectNameLen);
    return true;
}

bool Fernquill::getVendorString(char* text) noexcept
{
    vst2::vst_strncpy(text, kVendor, vst2::kVstMaxVendorStrLen);
    return true;
}

bool Fernquill::getProductString(char* text) noexcept
{
    vst2::vst_strncpy(text, kProduct, vst2::kVstMaxProductStrLen);
    return true;
}

vst2::VstInt32 Fernquill::getVendorVersion() noexcept
{
    return kVendorVersion;
}

vst2::VstInt32 Fernquill::canDo(char* text) noexcept
{
    if (text == nullptr) {
        return -1;
    }
    for (const char* capability : kCapabilities) {
        if (std::strcmp(text, capability) == 0) {
            return 1;
        }
    }
    return -1;
}

vst2::VstInt32 Fernquill::getPlugCategory() noexcept
{
    return vst2::kPlugCategEffect;
}

}  // namespace fernquill
