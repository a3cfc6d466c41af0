// The host-facing operations of Fernquill. None of them touch the signal
// memory; only the block processors do.
#include "plugin/fernquill.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/block_processors.h"

namespace fernquill {

namespace {

constexpr const char* kCapabilities[] = {"plugAsChannelInsert", "plugAsSend", "x2in2out"};

// Chunk floats are little-endian on every platform.
void storeLittleEndian(float value, unsigned char* out)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

float loadLittleEndian(const unsigned char* in)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

Fernquill::Fernquill(vst2::audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kParamCount)
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        param(i).store(kParams[i].defaultValue, std::memory_order_relaxed);
    }
    seedSignalState(signal);
    for (const char* capability : kCapabilities) {
        canDoSet.insert(capability);
    }
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(kUniqueID);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    vst2::vst_strncpy(programName, kDefaultProgramName, vst2::kVstMaxProgNameLen);
}

// The stored member of each parameter, by host index.
std::atomic<float>& Fernquill::param(vst2::VstInt32 index)
{
    static constexpr std::atomic<float> Fernquill::*kMembers[kParamCount] = {
        &Fernquill::inputParam, &Fernquill::outputParam, &Fernquill::dryWetParam};
    return this->*kMembers[index];
}

Fernquill::~Fernquill()
{
    std::free(chunkBlock);
}

// The sample rate and each parameter are read once, at the start of a block:
// a value the host writes during the block takes effect with the next one.
BlockSettings Fernquill::blockSettings()
{
    return deriveBlockSettings(getSampleRate(), inputParam.load(std::memory_order_relaxed),
                               outputParam.load(std::memory_order_relaxed),
                               dryWetParam.load(std::memory_order_relaxed));
}

void Fernquill::processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames)
{
    processFloatBlock(signal, blockSettings(), inputs, outputs, sampleFrames);
}

void Fernquill::processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 sampleFrames)
{
    processDoubleBlock(signal, blockSettings(), inputs, outputs, sampleFrames);
}

// Stored as given, without limiting: a host may automate past the range.
void Fernquill::setParameter(vst2::VstInt32 index, float value)
{
    if (validIndex(index)) {
        param(index).store(value, std::memory_order_relaxed);
    }
}

float Fernquill::getParameter(vst2::VstInt32 index)
{
    return validIndex(index) ? param(index).load(std::memory_order_relaxed) : 0.0f;
}

void Fernquill::setProgramName(char* name)
{
    if (name != nullptr) {
        vst2::vst_strncpy(programName, name, vst2::kVstMaxProgNameLen);
    }
}

void Fernquill::getProgramName(char* name)
{
    vst2::vst_strncpy(name, programName, vst2::kVstMaxProgNameLen);
}

void Fernquill::getParameterLabel(vst2::VstInt32 index, char* label)
{
    if (validIndex(index)) {
        vst2::vst_strncpy(label, "", vst2::kVstMaxParamStrLen);
    }
}

void Fernquill::getParameterDisplay(vst2::VstInt32 index, char* text)
{
    if (validIndex(index)) {
        float2string(param(index).load(std::memory_order_relaxed), text, vst2::kVstMaxParamStrLen);
    }
}

void Fernquill::getParameterName(vst2::VstInt32 index, char* text)
{
    if (validIndex(index)) {
        vst2::vst_strncpy(text, kParams[index].name, vst2::kVstMaxParamStrLen);
    }
}

// The same 12 bytes serve bank and program saves. The block stays valid until
// the next call or the instance's end; the host never frees it.
vst2::VstInt32 Fernquill::getChunk(void** data, bool /*isPreset*/)
{
    if (data == nullptr) {
        return 0;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kChunkSize));
    if (block == nullptr) {
        return 0;  // the previous block, if any, stays valid
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        storeLittleEndian(param(i).load(std::memory_order_relaxed), block + 4 * i);
    }
    std::free(chunkBlock);
    chunkBlock = block;
    *data = block;
    return kChunkSize;
}

// Each value is limited to 0..1. A chunk too short to hold all three values,
// or none at all, is ignored rather than read past its end; a NaN keeps the
// value it would replace, since a stored NaN would silence the host's mix.
vst2::VstInt32 Fernquill::setChunk(void* data, vst2::VstInt32 byteSize, bool /*isPreset*/)
{
    if (data == nullptr || byteSize < kChunkSize) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int32_t i = 0; i < kParamCount; ++i) {
        float value = loadLittleEndian(bytes + 4 * i);
        if (std::isnan(value)) {
            continue;
        }
        if (value < 0.0f) {
            value = 0.0f;
        } else if (value > 1.0f) {
            value = 1.0f;
        }
        param(i).store(value, std::memory_order_relaxed);
    }
    return 0;
}

bool Fernquill::getEffectName(char* name)
{
    vst2::vst_strncpy(name, kEffectName, vst2::kVstMaxEffectNameLen);
    return true;
}

bool Fernquill::getVendorString(char* text)
{
    vst2::vst_strncpy(text, kVendor, vst2::kVstMaxVendorStrLen);
    return true;
}

bool Fernquill::getProductString(char* text)
{
    vst2::vst_strncpy(text, kProduct, vst2::kVstMaxProductStrLen);
    return true;
}

vst2::VstInt32 Fernquill::getVendorVersion()
{
    return kVendorVersion;
}

vst2::VstInt32 Fernquill::canDo(char* text)
{
    if (text == nullptr) {
        return -1;
    }
    return canDoSet.count(text) != 0 ? 1 : -1;
}

vst2::VstInt32 Fernquill::getPlugCategory()
{
    return vst2::kPlugCategEffect;
}

}  // namespace fernquill
