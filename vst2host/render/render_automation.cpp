/*
 * Turns --automate arguments into lanes of timed values and reads a value off a lane at a given
 * moment. parseAutomation builds the lanes and refuses malformed text, which gives valueAt the
 * non-empty, time-ordered points it relies on. Each lane's index stays -1 until resolveAutomation
 * looks its name up in a loaded plug-in.
 */
#include "render/render_automation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/parameters.h"

namespace vst2host {
namespace {

bool parseNumber(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the terminator, so "0.5x" fails. strtod sets ERANGE but doesn't
    // clear errno, hence the reset above.
    return end != text.c_str() && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

} // namespace

double AutomationLane::valueAt(double seconds) const
{
    // Needs at least one point, since front() on an empty vector is undefined.
    if (seconds < points.front().first) return points.front().second;
    // The last point at or before `seconds`; ties resolve to the later point.
    std::size_t i = 0;
    while (i + 1 < points.size() && points[i + 1].first <= seconds)
        ++i;
    if (i + 1 == points.size()) return points.back().second;
    const auto& [t0, v0] = points[i];
    const auto& [t1, v1] = points[i + 1];
    // The loop leaves t0 <= seconds < t1, so the divisor is never zero. Points 1:0.2 and 3:0.8 at
    // 2 seconds give 0.2 + 0.6 * 0.5 = 0.5.
    return v0 + (v1 - v0) * ((seconds - t0) / (t1 - t0));
}

std::vector<AutomationLane> parseAutomation(const std::vector<std::string>& arguments)
{
    std::vector<AutomationLane> lanes;
    for (const std::string& text : arguments) {
        // Splitting at the last '=' lets a name contain one: "A=B=0:1" names "A=B".
        const auto eq = text.find_last_of('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
            throw UsageError("--automate '" + text + "' is not NAME=SECONDS:VALUE[,SECONDS:VALUE...]");
        AutomationLane lane;
        lane.name = text.substr(0, eq);
        const std::string list = text.substr(eq + 1);
        std::size_t start = 0;
        // A trailing comma yields one more, empty point, which the colon check refuses.
        for (;;) {
            const auto comma = list.find(',', start);
            const std::string point =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto colon = point.find(':');
            double t = 0.0, v = 0.0;
            if (colon == std::string::npos || !parseNumber(point.substr(0, colon), t) ||
                !parseNumber(point.substr(colon + 1), v))
                throw UsageError("--automate " + lane.name + ": '" + point + "' is not SECONDS:VALUE");
            if (t < 0.0)
                throw UsageError("--automate " + lane.name + ": time " + point.substr(0, colon) + " is negative");
            if (v < 0.0 || v > 1.0)
                throw UsageError("--automate " + lane.name + ": " + point.substr(colon + 1) +
                                 " is outside the normalized range 0..1");
            // Equal times pass, as valueAt needs them for jumps.
            if (!lane.points.empty() && t < lane.points.back().first)
                throw UsageError("--automate " + lane.name + ": the times must not go backwards ('" + point + "')");
            lane.points.emplace_back(t, v);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

void resolveAutomation(std::vector<AutomationLane>& lanes, Plugin& plugin)
{
    for (auto& lane : lanes) {
        try {
            lane.index = findParameterIndex(plugin, lane.name);
        } catch (const UsageError&) {
            // Keeps its own message, without the prefix added below.
            throw;
        } catch (const HostError& e) {
            // A name the plug-in does not know is a mistake on the command line.
            throw UsageError(std::string("--automate: ") + e.what());
        }
    }
}

} // namespace vst2host
