// The 2.x extensions: identity strings, category, capabilities and the other
// queries a 2.4 host makes, each with its default answer.
#pragma once

#include "vst2/audioeffect.h"

namespace vst2 {

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) noexcept override;

    // Switching on asks whether the plug-in wants MIDI; only then, or for a
    // synth, does it ask the host for events.
    void resume() noexcept override;

    virtual bool getEffectName(char* /*name*/) noexcept { return false; }
    virtual bool getVendorString(char* /*text*/) noexcept { return false; }
    virtual bool getProductString(char* /*text*/) noexcept { return false; }
    virtual VstInt32 getVendorVersion() noexcept { return 0; }
    virtual VstInt32 canDo(char* /*text*/) noexcept { return 0; }
    virtual VstInt32 getPlugCategory() noexcept { return kPlugCategUnknown; }
    virtual VstInt32 getVstVersion() noexcept { return kVstVersion; }
    virtual bool canParameterBeAutomated(VstInt32 /*index*/) noexcept { return true; }
    virtual bool string2parameter(VstInt32 /*index*/, char* /*text*/) noexcept { return false; }
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) noexcept
    {
        return false;
    }
    virtual VstInt32 getGetTailSize() noexcept { return 0; }
    virtual bool setBypass(bool /*onOff*/) noexcept { return false; }
    virtual bool setProcessPrecision(VstInt32 /*precision*/) noexcept { return false; }
    virtual VstInt32 startProcess() noexcept { return 0; }
    virtual VstInt32 stopProcess() noexcept { return 0; }

    bool isSynth() const { return (cEffect.flags & effFlagsIsSynth) != 0; }

protected:
    // Tells the host that events are wanted (the 2.4 interface keeps it for
    // old hosts); called only from resume.
    void wantEvents(VstInt32 filter = 1) noexcept;
};

}  // namespace vst2

// Supplied by the plug-in: the one effect a VSTPluginMain call creates, or
// null. It must not throw.
vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept;
