// The 2.x extensions: identity strings, category, capabilities and the other
// queries a 2.4 host makes, each with its default answer.
#pragma once

#include "vst2/audioeffect.h"

namespace vst2 {

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Switching on asks whether the plug-in wants MIDI; only then, or for a
    // synth, does it ask the host for events.
    void resume() override;

    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    virtual VstInt32 getPlugCategory() { return kPlugCategUnknown; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return true; }
    virtual bool string2parameter(VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool setProcessPrecision(VstInt32 /*precision*/) { return false; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }

    bool isSynth() const { return (cEffect.flags & effFlagsIsSynth) != 0; }

protected:
    // Tells the host that events are wanted (the 2.4 interface keeps it for
    // old hosts); called only from resume.
    void wantEvents(VstInt32 filter = 1);
};

}  // namespace vst2

// Supplied by the plug-in: the one effect a VSTPluginMain call creates, or
// null. It must not throw.
vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster);
