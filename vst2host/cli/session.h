// What every subcommand shares, below all of them: where reports go, setting
// parameters from the command line, and telling a plug-in library from a
// file given in its place. Nothing here knows about any one subcommand, and
// nothing here calls one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace vst2host {

// Where reports go: the real standard output. While the tool runs, file
// descriptor 1 points at standard error, so a plug-in that prints chatter
// cannot mix it into a report (or into JSON a script is parsing).
std::FILE* reportStream();
// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed. Called
// first thing: otherwise the first file opened (an output being written)
// would become "standard output", and whatever a plug-in prints would land
// inside it.
void keepStandardStreamsOpen();
void divertPluginStdout();

// Applies NAME=VALUE assignments: NAME is a parameter name (any case) or an
// index, VALUE a normalized number in 0..1. A malformed or unknown
// assignment is a UsageError.
void applyParameters(Plugin& plugin, const std::vector<std::string>& assignments);
// The index NAME (as --param takes it) stands for; a UsageError if none.
int findParameterIndex(Plugin& plugin, const std::string& name);

// True if `path` is a readable sound file rather than a shared object: what
// a user typed when IN and PLUGIN changed places.
bool looksLikeSoundFile(const std::string& path);

} // namespace vst2host
