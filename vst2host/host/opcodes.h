// Every dispatcher opcode of the VST 2.4 interface, by number, name and what
// it asks: the one table the tool names opcodes from. A crash report names the
// call from it (opcodeName in plugin_host.cpp), and `validate`'s hostile check
// sweeps it in order. The names are those of vst2/aeffect.h; the one entry
// past the last opcode there stands for any request a plug-in does not know.
#pragma once

#include <cstddef>
#include <iterator>

#include "vst2/aeffect.h"

namespace vst2host {

// One past effGetNumMidiOutputChannels: what a host of a later interface
// might send. A plug-in must answer 0 and change nothing.
inline constexpr vst2::VstInt32 kUnknownOpcode = vst2::effGetNumMidiOutputChannels + 1;

// One row of the table below. Rows are filled by position, so the order of the fields is part of
// the contract: `name` and `what` have the same type, and swapping them would still compile. All
// fields are plain constants, which lets the table be constexpr and be checked while compiling.
// The strings are literals, so a pointer taken from a row stays valid for the whole run.
struct Opcode {
    // Equal to the row's position, yet stored, because it ties the row to the constant in
    // vst2/aeffect.h and gives opcodesInOrder something to compare. effSetProgram is 2 and sits in
    // the third row, kOpcodes[2]; the closing row, kUnknownOpcode, is 80.
    vst2::VstInt32 number;
    // Spelled like the constant beside it, but nothing checks the spelling, so a renamed constant
    // needs its string changed by hand. The closing row is the exception: "unknown opcode" is a
    // description, not an identifier.
    const char* name;
    // Whether the plug-in may read or write through `ptr`. Only opcodes that
    // do not get the sweep's second pass with a null pointer.
    bool usesPointer;
    // Text for people, not a key: effSetSpeakerArrangement and effGetSpeakerArrangement carry the
    // same phrase, so tell rows apart by number or name. Some phrases also say which argument
    // carries the value, such as "in opt" or "in value". "(obsolete)" is only part of the text; no
    // field holds it, so code that wanted to skip those opcodes would need a flag of its own.
    const char* what;
};

// In opcode order, without gaps: kOpcodes[n].number == n.
inline constexpr Opcode kOpcodes[] = {
    {vst2::effOpen, "effOpen", false, "opens the instance"},
    {vst2::effClose, "effClose", false, "closes and frees the instance"},
    {vst2::effSetProgram, "effSetProgram", false, "selects a program"},
    {vst2::effGetProgram, "effGetProgram", false, "the current program"},
    {vst2::effSetProgramName, "effSetProgramName", true, "renames the current program"},
    {vst2::effGetProgramName, "effGetProgramName", true, "the current program's name"},
    {vst2::effGetParamLabel, "effGetParamLabel", true, "a parameter's unit"},
    {vst2::effGetParamDisplay, "effGetParamDisplay", true, "a parameter's value as text"},
    {vst2::effGetParamName, "effGetParamName", true, "a parameter's name"},
    {vst2::effGetVu, "effGetVu", false, "a level meter (obsolete)"},
    {vst2::effSetSampleRate, "effSetSampleRate", false, "the sample rate, in opt"},
    {vst2::effSetBlockSize, "effSetBlockSize", false, "the largest block, in value"},
    {vst2::effMainsChanged, "effMainsChanged", false, "suspend (0) or resume (1)"},
    {vst2::effEditGetRect, "effEditGetRect", true, "the editor's size"},
    {vst2::effEditOpen, "effEditOpen", true, "opens the editor in a window"},
    {vst2::effEditClose, "effEditClose", true, "closes the editor"},
    {vst2::effEditDraw, "effEditDraw", true, "redraws the editor (obsolete)"},
    {vst2::effEditMouse, "effEditMouse", false, "a mouse event (obsolete)"},
    {vst2::effEditKey, "effEditKey", false, "a key event (obsolete)"},
    {vst2::effEditIdle, "effEditIdle", false, "idle time for the editor"},
    {vst2::effEditTop, "effEditTop", false, "the editor came to the front (obsolete)"},
    {vst2::effEditSleep, "effEditSleep", false, "the editor went to the back (obsolete)"},
    {vst2::effIdentify, "effIdentify", false, "asks for an id (obsolete)"},
    {vst2::effGetChunk, "effGetChunk", true, "saves the state chunk"},
    {vst2::effSetChunk, "effSetChunk", true, "restores a state chunk"},
    {vst2::effProcessEvents, "effProcessEvents", true, "MIDI and other events"},
    {vst2::effCanBeAutomated, "effCanBeAutomated", false, "whether a parameter can be automated"},
    {vst2::effString2Parameter, "effString2Parameter", true, "sets a parameter from text"},
    {vst2::effGetNumProgramCategories, "effGetNumProgramCategories", false, "program categories (obsolete)"},
    {vst2::effGetProgramNameIndexed, "effGetProgramNameIndexed", true, "the name of any program"},
    {vst2::effCopyProgram, "effCopyProgram", false, "copies a program (obsolete)"},
    {vst2::effConnectInput, "effConnectInput", false, "an input was connected (obsolete)"},
    {vst2::effConnectOutput, "effConnectOutput", false, "an output was connected (obsolete)"},
    {vst2::effGetInputProperties, "effGetInputProperties", true, "an input's name and arrangement"},
    {vst2::effGetOutputProperties, "effGetOutputProperties", true, "an output's name and arrangement"},
    {vst2::effGetPlugCategory, "effGetPlugCategory", false, "effect, synth, analysis, ..."},
    {vst2::effGetCurrentPosition, "effGetCurrentPosition", false, "the offline position (obsolete)"},
    {vst2::effGetDestinationBuffer, "effGetDestinationBuffer", false, "the offline buffer (obsolete)"},
    {vst2::effOfflineNotify, "effOfflineNotify", true, "offline processing: new audio files"},
    {vst2::effOfflinePrepare, "effOfflinePrepare", true, "offline processing: prepare"},
    {vst2::effOfflineRun, "effOfflineRun", true, "offline processing: run"},
    {vst2::effProcessVarIo, "effProcessVarIo", true, "processing with a varying block ratio"},
    {vst2::effSetSpeakerArrangement, "effSetSpeakerArrangement", true, "the input and output arrangements"},
    {vst2::effSetBlockSizeAndSampleRate, "effSetBlockSizeAndSampleRate", false, "both at once (obsolete)"},
    {vst2::effSetBypass, "effSetBypass", false, "bypass on or off"},
    {vst2::effGetEffectName, "effGetEffectName", true, "the effect's name"},
    {vst2::effGetErrorText, "effGetErrorText", true, "the last error (obsolete)"},
    {vst2::effGetVendorString, "effGetVendorString", true, "the vendor's name"},
    {vst2::effGetProductString, "effGetProductString", true, "the product's name"},
    {vst2::effGetVendorVersion, "effGetVendorVersion", false, "the vendor's version number"},
    {vst2::effVendorSpecific, "effVendorSpecific", true, "anything a vendor defines"},
    {vst2::effCanDo, "effCanDo", true, "a capability question, as text"},
    {vst2::effGetTailSize, "effGetTailSize", false, "frames of output after the input stops"},
    {vst2::effIdle, "effIdle", false, "idle time (obsolete)"},
    {vst2::effGetIcon, "effGetIcon", true, "an icon (obsolete)"},
    {vst2::effSetViewPosition, "effSetViewPosition", false, "the editor's position (obsolete)"},
    {vst2::effGetParameterProperties, "effGetParameterProperties", true, "a parameter's range and steps"},
    {vst2::effKeysRequired, "effKeysRequired", false, "whether the editor wants keys (obsolete)"},
    {vst2::effGetVstVersion, "effGetVstVersion", false, "the interface version it was built for"},
    {vst2::effEditKeyDown, "effEditKeyDown", false, "a key pressed in the editor"},
    {vst2::effEditKeyUp, "effEditKeyUp", false, "a key released in the editor"},
    {vst2::effSetEditKnob, "effSetEditKnob", false, "the editor's knob mode"},
    {vst2::effGetMidiProgramName, "effGetMidiProgramName", true, "a MIDI program's name"},
    {vst2::effGetCurrentMidiProgram, "effGetCurrentMidiProgram", false, "the current MIDI program"},
    {vst2::effGetMidiProgramCategory, "effGetMidiProgramCategory", true, "a MIDI program category"},
    {vst2::effHasMidiProgramsChanged, "effHasMidiProgramsChanged", false, "whether the MIDI programs changed"},
    {vst2::effGetMidiKeyName, "effGetMidiKeyName", true, "a MIDI key's name"},
    {vst2::effBeginSetProgram, "effBeginSetProgram", false, "a program change begins"},
    {vst2::effEndSetProgram, "effEndSetProgram", false, "a program change ends"},
    {vst2::effGetSpeakerArrangement, "effGetSpeakerArrangement", true, "the input and output arrangements"},
    {vst2::effShellGetNextPlugin, "effShellGetNextPlugin", true, "the next plug-in of a shell"},
    {vst2::effStartProcess, "effStartProcess", false, "process calls are about to start"},
    {vst2::effStopProcess, "effStopProcess", false, "process calls have stopped"},
    {vst2::effSetTotalSampleToProcess, "effSetTotalSampleToProcess", false, "frames an offline pass will take"},
    {vst2::effSetPanLaw, "effSetPanLaw", false, "the host's pan law, in opt"},
    {vst2::effBeginLoadBank, "effBeginLoadBank", true, "a bank file is about to load"},
    {vst2::effBeginLoadProgram, "effBeginLoadProgram", true, "a program file is about to load"},
    {vst2::effSetProcessPrecision, "effSetProcessPrecision", false, "32- or 64-bit process calls"},
    {vst2::effGetNumMidiInputChannels, "effGetNumMidiInputChannels", false, "MIDI input channels used"},
    {vst2::effGetNumMidiOutputChannels, "effGetNumMidiOutputChannels", false, "MIDI output channels used"},
    {kUnknownOpcode, "unknown opcode", false, "a request the plug-in cannot know"},
};

// Compares each row's number with its position and gives up at the first mismatch. If the effGetVu
// row at 9 were removed, effSetSampleRate, number 10, would move to position 9 and the result
// would be false; a repeated or swapped row fails the same way. The length is not checked: without
// its closing row the table would still pass, so that row has to be kept by hand.
constexpr bool opcodesInOrder() noexcept
{
    // The bound comes from the array itself, so a new row is covered without changing a count. The
    // index is unsigned and the opcode type signed, hence the cast in the comparison, which keeps
    // both sides the same type.
    for (std::size_t i = 0; i < std::size(kOpcodes); ++i)
        if (kOpcodes[i].number != static_cast<vst2::VstInt32>(i)) return false;
    // Reached only when all rows matched, which is what allows kOpcodes[n] in place of a search.
    // It says nothing about an n outside the table: a negative number, or one of 81 and up, must
    // be turned away before indexing.
    return true;
}
// Evaluated wherever the header is included, so a misplaced row stops the build instead of naming
// the wrong call at run time. An opcode added after effGetNumMidiOutputChannels needs its row
// before the closing one, and kUnknownOpcode must then be defined from the new last opcode, or two
// rows would claim number 80.
static_assert(opcodesInOrder(), "kOpcodes is indexed by opcode number");

} // namespace vst2host
