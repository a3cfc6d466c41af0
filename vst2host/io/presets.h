// FXP (one program) and FXB (a bank of programs) preset files, the way VST 2
// hosts exchange them. Both come in two forms: the plug-in's opaque state
// chunk ('FPCh' / 'FBCh') for plug-ins with effFlagsProgramChunks, and plain
// normalized parameter values ('FxCk' / 'FxBk') for the rest. All fields are
// big-endian. Files are checked before anything reaches the plug-in: a
// damaged or foreign preset is refused with a reason, never half-applied.
#pragma once

#include <string>

namespace vst2host {

class Plugin;

// "fxp" or "fxb" from the file name; anything else is a UsageError naming
// `option`.
bool presetNameIsBank(const std::string& path, const std::string& option);

// Reads FILE (program or bank, by its contents) into the plug-in. The plug-in
// must be suspended. Throws HostError.
void loadPreset(Plugin& plugin, const std::string& path);

// The preset file's bytes for the plug-in as it is now: a bank (every
// program) or the current program, in chunk form when the plug-in keeps
// state chunks.
std::string makePreset(Plugin& plugin, bool bank);

} // namespace vst2host
