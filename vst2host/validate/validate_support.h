// Building blocks of `vst2host validate`: opening instances the way a host
// does, test signals, scanning output for values a mixer cannot take, and
// the report each check hands back. The checks themselves are grouped by
// what they examine: validate_queries.cpp (loading, describing, opening and
// closing), validate_state.cpp (state and instances), validate_audio.cpp
// (audio, CPU, real-time safety) and validate_hostile.cpp (a host that
// misbehaves). cmd_validate.cpp runs each one in a child process.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_host.h"

namespace vst2host::validate {

// "opcode 52 (effGetTailSize)", for reports.
std::string opcodeLabel(vst2::VstInt32 number);

enum class Level { Pass, Warn, Fail, Skip };

struct Outcome {
    Outcome() = default;
    Outcome(Level l, std::string m) : level(l), message(std::move(m)) {}

    Level level = Level::Pass;
    std::string message; // the verdict line: figures, then the first failure
    // Every failing run of the check, one line each after the verdict line,
    // runs that fail alike grouped into one ("rounds 1-20", "at 176400,
    // 192000 Hz"); findings the verdict line has no room for go here too.
    std::vector<std::string> more;
};

// Tells the parent what the child is doing, so a crash can be placed.
void stage(const std::string& what);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Run numbers (1-based) as "1-20" or "1, 3, 5-7".
std::string runList(const std::vector<int>& runs);

using Clock = std::chrono::steady_clock;
inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A deterministic noise source (xorshift), so every run feeds the same audio.
class Noise {
public:
    explicit Noise(uint64_t seed = 0x9e3779b97f4a7c15ull) : state_(seed | 1) {}
    uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; } // [-1, 1)
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }                  // [0, 1)

private:
    uint64_t state_;
};

// Channel buffers for one precision, with pointer arrays for the process call.
// Never fewer than two channels, so a plug-in that reads one channel more
// than it declares still reads our memory.
template <typename T>
struct Buffers {
    Buffers(int inputs, int outputs, int frames);
    std::vector<std::vector<T>> in, out;
    std::vector<T*> inPtr, outPtr;
    int frames;
};

// Largest |x| a check accepts from a plug-in fed full-scale input.
inline constexpr double kPeakLimit = 16.0;

// What the output of a run contained.
struct Scan {
    long long samples = 0, nans = 0, infs = 0, subnormals = 0;
    double peak = 0.0;
    template <typename T>
    void add(const T* data, int n)
    {
        for (int i = 0; i < n; ++i) {
            const T x = data[i];
            ++samples;
            switch (std::fpclassify(x)) {
            case FP_NAN: ++nans; break;
            case FP_INFINITE: ++infs; break;
            case FP_SUBNORMAL: ++subnormals; break;
            default: break;
            }
            const double a = std::fabs(static_cast<double>(x));
            if (a > peak && std::isfinite(a)) peak = a;
        }
    }
    bool finite() const { return nans == 0 && infs == 0; }
    // Output a mixer can take: finite, no subnormals, within kPeakLimit.
    bool clean() const { return finite() && subnormals == 0 && peak <= kPeakLimit; }
    std::string describe() const;
    // What made it unclean: "NaN, subnormal", ...
    std::string faults() const;
};

// Loads an instance and brings it to the running state.
std::unique_ptr<Plugin> openRunning(const std::string& path, double rate, int block, bool doublePrecision);
// Suspend, configure, resume.
void reconfigure(Plugin& plugin, double rate, int block, bool doublePrecision);

// Processes one block in the given precision (input already in `b.in`).
template <typename T>
void processBlock(Plugin& plugin, Buffers<T>& b, int frames)
{
    plugin.process(b.inPtr.data(), b.outPtr.data(), frames);
}

template <typename T>
void fillNoise(Buffers<T>& b, Noise& noise, int frames, double scale)
{
    for (auto& c : b.in)
        for (int i = 0; i < frames; ++i)
            c[static_cast<std::size_t>(i)] = static_cast<T>(noise.uniform() * scale);
}

template <typename T>
void fillConstant(Buffers<T>& b, int frames, T value)
{
    for (auto& c : b.in)
        std::fill(c.begin(), c.begin() + frames, value);
}

template <typename T>
void scanOutputs(Scan& scan, const Buffers<T>& b, int outputs, int frames)
{
    for (int c = 0; c < outputs; ++c)
        scan.add(b.out[static_cast<std::size_t>(c)].data(), frames);
}

// Records every output sample of a run, for comparing runs.
template <typename T>
void append(std::vector<double>& into, const Buffers<T>& b, int outputs, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < outputs; ++c)
            into.push_back(static_cast<double>(b.out[static_cast<std::size_t>(c)][i]));
}

// Largest sample difference of two runs; infinite if their lengths differ,
// NaN counts as the worst.
double maxDifference(const std::vector<double>& a, const std::vector<double>& b);

std::vector<float> parameters(Plugin& p);
// Parameters a host cannot display and store: not finite, or outside 0..1.
int insaneParameters(Plugin& p);

inline const char* precisionName(bool dbl)
{
    return dbl ? "double" : "float";
}
// float, and double when the plug-in offers it.
std::vector<bool> precisions(Plugin& p);

// Runs `frames` of full-scale noise through an open instance, block by block.
template <typename T>
Scan runNoise(Plugin& p, int block, int frames, uint64_t seed)
{
    Buffers<T> b(p.numInputs(), p.numOutputs(), block);
    Noise noise(seed);
    Scan scan;
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        fillNoise(b, noise, n, 1.0);
        processBlock(p, b, n);
        scanOutputs(scan, b, p.numOutputs(), n);
    }
    return scan;
}

struct CheckContext {
    std::string path;
    double cpuLimit = 1.5; // slowest/fastest CPU ratio that still passes
    double cpuFailLimit = 2.0;
};

// The checks, each in the file of what it examines.
Outcome checkLoad(const CheckContext& ctx);       // validate_queries.cpp
Outcome checkLifecycle(const CheckContext& ctx);  // validate_queries.cpp
Outcome checkInstances(const CheckContext& ctx);  // validate_state.cpp
Outcome checkState(const CheckContext& ctx);      // validate_state.cpp
Outcome checkAudio(const CheckContext& ctx);      // validate_audio.cpp
Outcome checkCpu(const CheckContext& ctx);        // validate_audio.cpp
Outcome checkRealtime(const CheckContext& ctx);   // validate_audio.cpp
Outcome checkAutomation(const CheckContext& ctx); // validate_hostile.cpp
Outcome checkHostile(const CheckContext& ctx);    // validate_hostile.cpp

using CheckFunction = Outcome (*)(const CheckContext&);
struct Check {
    const char* name;
    const char* what; // one line on what it examines, for --list
    CheckFunction run;
    int timeoutSeconds;
};
// In the order they run.
const std::vector<Check>& allChecks();

} // namespace vst2host::validate
