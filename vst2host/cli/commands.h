// The subcommands: each registers its options on the command line (in its
// own file) and runs from the parsed options, returning the exit status.
// Failures are thrown as HostError (UsageError for command-line mistakes)
// and reported by main, which only dispatches.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "cli/session.h"

namespace CLI {
class App;
}

namespace CLI {
class App;
}

namespace vst2host {

struct InfoOptions {
    std::string plugin;
    bool json = false;
};

// `render`: the command line puts every file name into `inputs`, IN OUT for
// the single form (a caller may instead give IN alone and set `output`), and
// IN... with `outDir` for the batch form. Empty strings and zeros mean "not
// given"; the defaults they stand for are applied by the render itself.
struct RenderOptions {
    std::string plugin;
    std::vector<std::string> inputs;
    std::string output;                // "-" is standard output
    std::string outDir;                // batch form
    int jobs = 1;                      // batch workers
    std::vector<std::string> params;   // NAME=VALUE
    std::vector<std::string> automate; // NAME=T:V[,T:V...]
    int precision = 32;
    int block = 512;
    std::string state;
    std::string saveState;
    std::string preset;     // .fxp or .fxb to load
    std::string savePreset; // .fxp or .fxb to write afterwards
    std::string tail;       // seconds, "auto", or empty for the plug-in's own tail size
    std::string bits;       // 16 24 32 f32 f64, or empty for the format's default
    bool noDither = false;
    bool strict = false; // NaN/inf or clipped output fails the render
    int channels = 0;    // output channels; 0: as the channel mapping gives
    bool flushDenormals = false;
};

struct BenchOptions {
    std::string plugin;
    std::string other;
    double rate = 48000.0;
    int block = 512;
    double seconds = 2.0;
    int precision = 32;
    int repetitions = 15;
    bool flushDenormals = false;
};

struct AnalyzeOptions {
    std::string plugin;
    std::string output;
    std::vector<std::string> params;
    std::vector<double> rates; // empty: kDefaultAnalyzeRate; several only with `response`
    double level = -12.0;      // dBFS of the sine whose harmonics are shown, and of the stepped sines
    bool response = false;     // draw the frequency response instead
};
inline constexpr double kDefaultAnalyzeRate = 48000.0;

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
// Registers `validate` and its options on the command line.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options);

// Each adds its subcommand to `app`, bound to `options`, and returns it.
CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options);
CLI::App* addBenchCommand(CLI::App& app, BenchOptions& options);
CLI::App* addAnalyzeCommand(CLI::App& app, AnalyzeOptions& options);

int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runBench(const BenchOptions& options);
int runAnalyze(const AnalyzeOptions& options);
int runValidate(const ValidateOptions& options);

} // namespace vst2host
