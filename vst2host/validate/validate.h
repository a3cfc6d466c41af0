// `validate`: the checks a host needs a plug-in to pass, each run in a child
// of its own (validate.cpp).
#pragma once

#include <string>
#include <vector>

namespace vst2host {

struct ValidateOptions {
    std::string plugin;
    bool strict = false;
    bool list = false;             // print the checks instead of running them
    bool quiet = false;            // send what the plug-in prints to /dev/null
    std::vector<std::string> only; // check names; empty runs them all
    double cpuLimit = 1.5;         // CPU ratio between test signals that passes
    double cpuFailLimit = 2.0;     // ... and beyond which a denormal stall fails
    int timeoutSeconds = 0;        // a check's time limit; 0 keeps each check's own
};

// Runs the checks asked for and prints one line each; returns the exit status.
int runValidate(const ValidateOptions& options);

} // namespace vst2host
