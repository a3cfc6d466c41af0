// The standard streams as the tool uses them: where reports go, and telling
// a sound file from a plug-in library given in its place. Knows no
// subcommand and no plug-in.
#pragma once

#include <cstdio>
#include <string>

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

// True if `path` is a readable sound file rather than a shared object: what
// a user typed when IN and PLUGIN changed places.
bool looksLikeSoundFile(const std::string& path);

} // namespace vst2host
