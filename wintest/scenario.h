// The cross-platform scenario: one fixed sequence of host requests and audio
// blocks, driven through the AEffect record alone, with every answer and every
// output sample written as text. The Windows host (LoadLibrary) and the Linux
// host (dlopen) both run it; their reports must be identical byte for byte,
// which is what "sounds the same on every system" means for Fernquill.
#pragma once

#include <cstdio>

#include "vst2/aeffect.h"

namespace wintest {

// What the platform host hands to the scenario: the resolved entry point and
// the C runtime's srand, which restarts the sequence the plug-in's seeding
// draws from (the hosts make both platforms draw the same sequence).
struct HostHooks {
    vst2::VSTPluginMainProc entry;
    void (*reseed)(unsigned seed);
};

// Writes the report to `out` and returns the number of failed checks. Checks
// are the expected values that hold on every platform; differences between
// platforms are found by comparing the reports.
int runScenario(const HostHooks& hooks, std::FILE* out);

}  // namespace wintest
