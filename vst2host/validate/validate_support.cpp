// The building blocks the checks of `vst2host validate` share (see
// validate_support.h), and the battery's table of checks in running order.
#include "validate/validate_support.h"

#include <cstdarg>
#include <cstdio>

#include "host/opcodes.h"

namespace vst2host::validate {

std::string format(const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string runList(const std::vector<int>& runs)
{
    std::string text;
    for (std::size_t i = 0; i < runs.size();) {
        std::size_t j = i;
        while (j + 1 < runs.size() && runs[j + 1] == runs[j] + 1)
            ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(runs[i]);
        if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(runs[j]);
        i = j + 1;
    }
    return text;
}

std::string opcodeLabel(vst2::VstInt32 number)
{
    const bool known = number >= 0 && static_cast<std::size_t>(number) < std::size(kOpcodes);
    return known ? format("opcode %d (%s)", number, kOpcodes[number].name) : format("opcode %d", number);
}

std::string Scan::describe() const
{
    return format("%lld NaN, %lld infinite, %lld subnormal of %lld samples, peak %.3g", nans, infs, subnormals, samples,
                  peak);
}

std::string Scan::faults() const
{
    std::string text;
    auto add = [&](bool present, const char* what) {
        if (!present) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(nans > 0, "NaN");
    add(infs > 0, "infinity");
    add(subnormals > 0, "subnormal");
    add(peak > kPeakLimit, format("|x| > %g", kPeakLimit).c_str());
    return text;
}

template <typename T>
Buffers<T>::Buffers(int inputs, int outputs, int n) : frames(n)
{
    const int size = std::max(n, 1);
    in.assign(static_cast<std::size_t>(std::max(inputs, 2)), std::vector<T>(static_cast<std::size_t>(size), T(0)));
    out.assign(static_cast<std::size_t>(std::max(outputs, 2)), std::vector<T>(static_cast<std::size_t>(size), T(0)));
    for (auto& c : in)
        inPtr.push_back(c.data());
    for (auto& c : out)
        outPtr.push_back(c.data());
}
template struct Buffers<float>;
template struct Buffers<double>;

std::unique_ptr<Plugin> openRunning(const std::string& path, double rate, int block, bool doublePrecision)
{
    auto plugin = Plugin::load(path);
    plugin->configure(rate, block);
    plugin->setPrecision(doublePrecision);
    plugin->resume();
    return plugin;
}

void reconfigure(Plugin& plugin, double rate, int block, bool doublePrecision)
{
    plugin.suspend();
    plugin.configure(rate, block);
    plugin.setPrecision(doublePrecision);
    plugin.resume();
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(a[i] - b[i]);
        if (!(d <= worst)) worst = d; // NaN counts as the worst
    }
    return worst;
}

std::vector<float> parameters(Plugin& p)
{
    std::vector<float> v;
    for (int i = 0; i < p.numParams(); ++i)
        v.push_back(p.getParameter(i));
    return v;
}

int insaneParameters(Plugin& p)
{
    int bad = 0;
    for (float v : parameters(p))
        if (!(v >= 0.0f && v <= 1.0f)) ++bad;
    return bad;
}

std::vector<bool> precisions(Plugin& p)
{
    std::vector<bool> v{false};
    if (p.canDoublePrecision()) v.push_back(true);
    return v;
}

const std::vector<Check>& allChecks()
{
    // Time limits are generous: a slow third-party plug-in on a busy machine
    // must not read as a hang.
    static const std::vector<Check> checks = {
        {"load", "loads, opens and describes itself (name, vendor, channels, parameters, flags)", checkLoad, 60},
        {"lifecycle", "1000 open/close cycles in one loaded library, heap returned", checkLifecycle, 240},
        {"instances", "two instances keep separate state, and one survives the other's closing", checkInstances, 60},
        {"audio", "every sample rate and block size, both precisions: no NaN, infinity, subnormal or huge output",
         checkAudio, 240},
        {"cpu", "CPU per frame for silence, tiny, subnormal and noise input (denormal stalls)", checkCpu, 240},
        {"state", "state chunks and parameters save and restore; damaged chunks are survived", checkState, 120},
        {"automation", "parameters written from another thread while audio runs", checkAutomation, 120},
        {"realtime", "no allocation, lock or system call inside a process call", checkRealtime, 120},
        {"hostile", "out-of-range indices, long texts, odd canDo questions, every opcode with odd arguments",
         checkHostile, 120},
    };
    return checks;
}

} // namespace vst2host::validate
