// The cross-platform scenario: one fixed sequence of host requests and audio
// blocks, driven through one face (face.h), with every answer and every
// output sample written as text. The Windows host (LoadLibrary) and the Linux
// host (dlopen) both run it for each face; the two reports of one face must
// be identical byte for byte, and the reports of all faces identical outside
// their identity sections, which is what "sounds the same on every system
// and in every format" means for Fernquill.
#pragma once

#include <cstdio>

#include "wintest/face.h"

namespace wintest {

// Writes the report to `out` and returns the number of failed checks. Checks
// are the expected values that hold on every platform; differences between
// platforms are found by comparing the reports.
int runScenario(Face& face, const HostHooks& hooks, std::FILE* out);

}  // namespace wintest
