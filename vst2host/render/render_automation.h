// Parameter automation for render: NAME=T:V[,T:V...] moves one parameter
// along straight lines between (seconds, normalized value) points, holding
// the first value before the first point and the last after the last. The
// host writes the value at the start of every block, as a DAW writing
// automation at its buffer boundaries does, so --block is the time step.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vst2host {

class Plugin;

struct AutomationLane {
    std::string name;                              // as written on the command line
    int index = -1;                                // resolved against a plug-in
    std::vector<std::pair<double, double>> points; // (seconds, value), times non-decreasing

    // The value at `seconds`. Where two points share a time the later one
    // holds from that time on, which writes a jump.
    double valueAt(double seconds) const;
};

// Parses the --automate arguments; malformed ones are a UsageError.
std::vector<AutomationLane> parseAutomation(const std::vector<std::string>& arguments);

// Resolves every lane's name to the plug-in's parameter index (the same
// names --param accepts). Throws HostError for an unknown one.
void resolveAutomation(std::vector<AutomationLane>& lanes, Plugin& plugin);

} // namespace vst2host
