// Building blocks of `vst2host validate`: opening instances the way a host
// does, test signals, scanning output for values a mixer cannot take, and
// the report each check hands back. The checks themselves are in
// validate_checks.cpp; cmd_validate.cpp runs each one in a child process.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace vst2host::validate {

enum class Level { Pass, Warn, Fail, Skip };

struct Outcome {
    Level level = Level::Pass;
    std::string message;
};

// Tells the parent what the child is doing, so a crash can be placed.
void stage(const std::string& what);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }                   // [0, 1)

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
    std::string describe() const;
};

// Loads an instance and brings it to the running state.
std::unique_ptr<Plugin> openRunning(const std::string& path, double rate, int block, bool doublePrecision);
// Suspend, configure, resume.
void reconfigure(Plugin& plugin, double rate, int block, bool doublePrecision);

// Processes one block in the given precision (input already in `b.in`).
template <typename T>
void processBlock(Plugin& plugin, Buffers<T>& b, int frames);

struct CheckContext {
    std::string path;
    double cpuLimit = 1.5; // slowest/fastest CPU ratio that still passes
    double cpuFailLimit = 2.0;
};

using CheckFunction = Outcome (*)(const CheckContext&);
struct Check {
    const char* name;
    const char* what;
    CheckFunction run;
    int timeoutSeconds;
};
const std::vector<Check>& allChecks();

} // namespace vst2host::validate
