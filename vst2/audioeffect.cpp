// The record's entries and the base dispatcher. The host calls the entries
// as plain C functions with the record; each finds its instance through
// AEffect::object.
#include "vst2/audioeffect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vst2 {

namespace {

AudioEffect* instanceOf(AEffect* e) noexcept
{
    return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

extern "C" {

VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) noexcept
{
    AudioEffect* effect = instanceOf(e);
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
    cEffect.object = this;
    cEffect.uniqueID = kDefaultUniqueID;
    cEffect.version = 1;
    cEffect.processReplacing = processClassReplacing;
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
        close();
        delete this;
        return 1;
    case effSetProgram:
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
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) noexcept
{
    if (text == nullptr || maxLen < 0) {
        return;
    }
    constexpr int32_t kWidth = 8;  // characters in every display text
    constexpr double kTen = 10.0;
    const std::size_t limit = static_cast<std::size_t>(maxLen);

    double v = static_cast<double>(value);
    // A host may store a NaN; it has no digits to show, and turning it into
    // digits would be undefined.
    if (std::isnan(v)) {
        vst_strncpy(text, "NaN", limit);
        return;
    }
    // An integer part that does not fit the 8 characters with its point (and
    // sign) reads as the overflow text rather than losing its leading digits.
    int32_t count = 0;
    bool negative = false;
    if (v < 0.0) {
        negative = true;
        v = -v;
        ++count;
        if (v >= 1000000.0) {
            vst_strncpy(text, "Huge!", limit);
            return;
        }
    } else if (v >= 10000000.0) {
        vst_strncpy(text, "Huge!", limit);
        return;
    }

    // Integer part, built backwards from the end of a scratch buffer.
    char scratch[32];
    char* s = scratch + sizeof scratch - 1;
    *s-- = 0;
    *s-- = '.';
    ++count;
    double integer = std::floor(v);
    *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(integer, kTen)));
    integer /= kTen;
    ++count;
    while (integer >= 1.0 && count < kWidth) {
        *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(integer, kTen)));
        integer /= kTen;
        ++count;
    }
    if (negative) {
        *s-- = '-';
    }
    vst_strncpy(text, s + 1, limit);
    if (count >= kWidth) {
        return;
    }

    // Fraction digits fill the rest of the width, cut rather than rounded.
    s = scratch + sizeof scratch - 1;
    *s-- = 0;
    double fraction = std::fmod(v, 1.0) * std::pow(kTen, static_cast<double>(kWidth - count));
    while (count < kWidth) {
        if (fraction <= 0.0) {
            *s-- = '0';
        } else {
            *s-- = static_cast<char>('0' + static_cast<int>(std::fmod(fraction, kTen)));
            fraction /= kTen;
        }
        ++count;
    }
    vst_strncat(text, s + 1, limit);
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
    for (; i <= maxLen; ++i) {
        dst[i] = 0;
    }
}

void vst_strncat(char* dst, const char* src, std::size_t maxLen) noexcept
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    std::size_t end = 0;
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
