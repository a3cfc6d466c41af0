// The plug-in side of the VST 2.4 interface: AudioEffect owns the AEffect
// record a host holds, forwards the record's entries and dispatcher opcodes
// to virtual operations, and keeps the host callback, sample rate and block
// size. A plug-in derives from AudioEffectX (audioeffectx.h) and overrides
// what it needs; every other request gets the default answer here.
//
// Nothing in this layer allocates or locks on the audio path; the process
// entries go straight to the virtual processors.
#pragma once

#include <cstddef>
#include <new>

#include "vst2/aeffect.h"

namespace vst2 {

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    // Instances live in zero-filled storage and are released by the close
    // request (`delete this`), so allocation goes through these two only.
    // Construct with `new (std::nothrow) Derived(...)`: a failed allocation
    // gives null instead of throwing into the host.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Everything a host reaches is noexcept: an exception must never unwind
    // into a host's C frames, so a throw anywhere below ends in terminate
    // here rather than in undefined behaviour there.

    // Requests the host makes through the record's dispatcher.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) noexcept;

    // Lifecycle.
    virtual void open() noexcept {}
    virtual void close() noexcept {}
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}

    // Audio. The record's obsolete accumulating `process` entry never reaches
    // the plug-in.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept = 0;
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, VstInt32 /*sampleFrames*/) noexcept
    {
    }

    // Parameters and programs.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) noexcept {}
    virtual float getParameter(VstInt32 /*index*/) noexcept { return 0.0f; }
    virtual void setProgram(VstInt32 program) noexcept { curProgram = program; }
    virtual VstInt32 getProgram() noexcept { return curProgram; }
    virtual void setProgramName(char* /*name*/) noexcept {}
    virtual void getProgramName(char* name) noexcept
    {
        if (name != nullptr) {
            *name = 0;
        }
    }
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) noexcept
    {
        if (label != nullptr) {
            *label = 0;
        }
    }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) noexcept
    {
        if (text != nullptr) {
            *text = 0;
        }
    }
    virtual void getParameterName(VstInt32 /*index*/, char* text) noexcept
    {
        if (text != nullptr) {
            *text = 0;
        }
    }
    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/ = false) noexcept { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/ = false) noexcept { return 0; }

    // Stream settings the host sends; getSampleRate is 44100 until it does.
    virtual void setSampleRate(float rate) noexcept { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) noexcept { blockSize = size; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }

    // Record setup, for the plug-in's constructor.
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    AEffect* getAeffect() { return &cEffect; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

protected:
    void setFlag(VstInt32 flag, bool state)
    {
        cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
    }

    float sampleRate;
    VstInt32 blockSize;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram;
    audioMasterCallback audioMaster;
    AEffect cEffect;
};

// Bounded copy for texts handed to a host: at most maxLen characters, zero
// bytes up to position maxLen and a zero byte there, maxLen + 1 in all. A null
// destination or source changes nothing.
void vst_strncpy(char* dst, const char* src, std::size_t maxLen) noexcept;
// Appends at most maxLen characters of src and terminates at position maxLen.
void vst_strncat(char* dst, const char* src, std::size_t maxLen) noexcept;

}  // namespace vst2
