// The 2.x dispatcher: the queries a 2.4 host makes beyond the base set.
#include "vst2/audioeffectx.h"

namespace vst2 {

AudioEffectX::AudioEffectX(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : AudioEffect(master, programs, params)
{
}

// Opcodes without a case go to the base dispatcher with all their arguments unchanged. A query
// that needs a text buffer answers 0 when ptr is null, before its virtual is called, so overrides
// may write to the buffer unchecked.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) noexcept
{
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    // Answered here without reading ptr or calling a virtual, so a plug-in that takes events has
    // to override dispatcher itself.
    case effProcessEvents:
        return 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return text != nullptr && string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The two numbers arrive crosswise: the category in value, the program in index.
        return text != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return text != nullptr ? canDo(text) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties:
        return 0;
    case effGetVstVersion:
        return getVstVersion();
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

void AudioEffectX::resume() noexcept
{
    // canDo takes a non-const char*, so the query is a writable local array and not a string
    // literal.
    char query[] = "receiveVstMidiEvent";
    // Only exactly 1 counts as yes; the default canDo answers 0 and leaves the decision to the
    // synth flag.
    if (canDo(query) == 1 || isSynth()) {
        wantEvents();
    }
}

void AudioEffectX::wantEvents(VstInt32 filter) noexcept
{
    if (audioMaster != nullptr) {
        audioMaster(&cEffect, audioMasterWantMidi, 0, filter, nullptr, 0.0f);
    }
}

}  // namespace vst2
