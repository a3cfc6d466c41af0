// The subcommands, each taking its parsed options and returning the exit
// status. Failures are thrown as HostError and reported by main.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"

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
    double rate = 48000.0;
    double level = -12.0; // dBFS of the sine whose harmonics are shown
};

// Where reports go: the real standard output. While the tool runs, file
// descriptor 1 points at standard error, so a plug-in that prints chatter
// cannot mix it into a report (or into JSON a script is parsing).
std::FILE* reportStream();
void divertPluginStdout();

struct ValidateOptions {
    std::string plugin;
    bool strict = false;
    std::vector<std::string> only; // check names; empty runs them all
    double cpuLimit = 1.5;         // CPU ratio between test signals that passes
    double cpuFailLimit = 2.0;     // ... and beyond which a denormal stall fails
};

int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runBench(const BenchOptions& options);
int runAnalyze(const AnalyzeOptions& options);
int runValidate(const ValidateOptions& options);

// Applies NAME=VALUE assignments: NAME is a parameter name (any case) or an
// index, VALUE a normalized number in 0..1.
void applyParameters(Plugin& plugin, const std::vector<std::string>& assignments);
// The index NAME (as --param takes it) stands for; throws HostError if none.
int findParameterIndex(Plugin& plugin, const std::string& name);

} // namespace vst2host
