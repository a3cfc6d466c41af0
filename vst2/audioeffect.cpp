// The record's entries and the base dispatcher. The host calls the entries
// as plain C functions with the record; each finds its instance through
// AEffect::object.
#include "vst2/audioeffect.h"

#include <cstdlib>
#include <cstring>

namespace vst2 {

namespace {

// A null record and a record with a null object both give null, and each entry then does nothing
// or answers zero. The cast back from void* is valid because the constructor stores its own
// AudioEffect pointer in the field, whatever class derives from it.
AudioEffect* instanceOf(AEffect* e) noexcept
{
    return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

extern "C" {

VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) noexcept
{
    AudioEffect* effect = instanceOf(e);
    // effClose deletes the instance, and the record is a member of it, so neither e nor effect may
    // be read once this call returns.
    return effect != nullptr ? effect->dispatcher(opcode, index, value, ptr, opt) : 0;
}

void VSTCALLBACK setParameterClass(AEffect* e, VstInt32 index, float value) noexcept
{
    if (AudioEffect* effect = instanceOf(e)) {
        effect->setParameter(index, value);
    }
}

float VSTCALLBACK getParameterClass(AEffect* e, VstInt32 index) noexcept
{
    AudioEffect* effect = instanceOf(e);
    return effect != nullptr ? effect->getParameter(index) : 0.0f;
}

// The obsolete accumulating entry: present because old hosts expect a
// non-null pointer, and deliberately silent.
void VSTCALLBACK processClass(AEffect* /*e*/, float** /*inputs*/, float** /*outputs*/, VstInt32 /*frames*/) noexcept
{
}

void VSTCALLBACK processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) noexcept
{
    if (AudioEffect* effect = instanceOf(e)) {
        effect->processReplacing(inputs, outputs, frames);
    }
}

void VSTCALLBACK processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 frames) noexcept
{
    if (AudioEffect* effect = instanceOf(e)) {
        effect->processDoubleReplacing(inputs, outputs, frames);
    }
}

}  // extern "C"

constexpr float kDefaultSampleRate = 44100.0f;
constexpr VstInt32 kDefaultBlockSize = 1024;
constexpr VstInt32 kDefaultUniqueID = fourCC('N', 'o', 'E', 'f');

}  // namespace

void* AudioEffect::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::calloc(1, size);
}

void AudioEffect::operator delete(void* p) noexcept
{
    std::free(p);
}

// Runs only when a constructor throws after the nothrow new; an ordinary delete takes the form
// above.
void AudioEffect::operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : sampleRate(kDefaultSampleRate),
      blockSize(kDefaultBlockSize),
      numPrograms(programs),
      numParams(params),
      curProgram(0),
      audioMaster(master)
{
    // Fields not set below, such as initialDelay and the reserved ones, stay zero.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    // From here on instanceOf can find this object through the record.
    cEffect.object = this;
    cEffect.uniqueID = kDefaultUniqueID;
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
    // The entry is filled in, but effFlagsCanDoubleReplacing stays clear until the plug-in calls
    // canDoubleReplacing().
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect() = default;

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) noexcept
{
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        // close() runs while the derived object is still whole. After the delete no member may be
        // touched, so the answer is a constant.
        close();
        delete this;
        return 1;
    case effSetProgram:
        // The test uses the full pointer-sized value before narrowing: on a 64-bit system
        // 4294967296 would otherwise become program 0.
        if (value >= 0 && value < numPrograms) {
            setProgram(static_cast<VstInt32>(value));
        }
        return 0;
    case effGetProgram:
        return getProgram();
    // Text requests with no buffer are answered without touching anything.
    case effSetProgramName:
        if (text != nullptr) {
            setProgramName(text);
        }
        return 0;
    case effGetProgramName:
        if (text != nullptr) {
            getProgramName(text);
        }
        return 0;
    case effGetParamLabel:
        if (text != nullptr) {
            // The index is passed on without a range check and the buffer's size is not passed at
            // all, so an override has to limit both itself.
            getParameterLabel(index, text);
        }
        return 0;
    case effGetParamDisplay:
        if (text != nullptr) {
            getParameterDisplay(index, text);
        }
        return 0;
    case effGetParamName:
        if (text != nullptr) {
            getParameterName(index, text);
        }
        return 0;
    case effSetSampleRate:
        // The rate arrives in opt, the block size below in value.
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effGetChunk:
        // ptr is the address where getChunk puts its data pointer; a nonzero index means isPreset.
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

void vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    std::size_t i = 0;
    for (; i < maxLen && src[i] != 0; ++i) {
        dst[i] = src[i];
    }
    // Continues from where the copy stopped. With maxLen 8, "Gain" fills 0 to 3 and zeros go to 4
    // to 8; a ten-character source fills 0 to 7 and only position 8 is zeroed.
    for (; i <= maxLen; ++i) {
        dst[i] = 0;
    }
}

// maxLen limits the whole text, not the part added: "Gain" plus " Level" with maxLen 8 gives "Gain
// Lev". dst needs maxLen + 1 bytes.
void vst_strncat(char* dst, const char* src, std::size_t maxLen) noexcept
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    std::size_t end = 0;
    // The bound stops the scan in a dst with no zero byte; end is then maxLen and nothing is
    // appended.
    while (end < maxLen && dst[end] != 0) {
        ++end;
    }
    for (std::size_t i = 0; end < maxLen && src[i] != 0; ++i) {
        dst[end++] = src[i];
    }
    dst[end] = 0;
    dst[maxLen] = 0;
}

}  // namespace vst2
