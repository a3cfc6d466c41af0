// The subcommands, each taking its parsed options and returning the exit
// status. Failures are thrown as HostError and reported by main.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace CLI {
class App;
}

namespace vst2host {

struct InfoOptions {
    std::string plugin;
    bool json = false;
};

struct RenderOptions {
    std::string plugin;
    std::string input;
    std::string output;
    std::vector<std::string> params;
    int precision = 32;
    int block = 512;
    std::string state;
    std::string saveState;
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
    bool list = false;             // print the checks instead of running them
    bool quiet = false;            // send what the plug-in prints to /dev/null
    std::vector<std::string> only; // check names; empty runs them all
    double cpuLimit = 1.5;         // CPU ratio between test signals that passes
    double cpuFailLimit = 2.0;     // ... and beyond which a denormal stall fails
};
// Registers `validate` and its options on the command line.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options);

int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runBench(const BenchOptions& options);
int runAnalyze(const AnalyzeOptions& options);
int runValidate(const ValidateOptions& options);

// Applies NAME=VALUE assignments: NAME is a parameter name (any case) or an
// index, VALUE a normalized number in 0..1.
void applyParameters(Plugin& plugin, const std::vector<std::string>& assignments);

} // namespace vst2host
