// The subcommands: each registers its options on the command line (in its
// own file) and runs from the parsed options, returning the exit status.
// Failures are thrown as HostError (UsageError for command-line mistakes)
// and reported by main, which only dispatches.
#pragma once

#include <string>
#include <vector>

#include "analyze/analyze.h"
#include "render/render_options.h"
#include "validate/validate.h"

namespace CLI {
class App;
}

namespace vst2host {

struct InfoOptions {
    std::string plugin;
    bool json = false;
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

// Registers `validate` and its options on the command line.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options);

// Each adds its subcommand to `app`, bound to `options`, and returns it.
CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options);
CLI::App* addBenchCommand(CLI::App& app, BenchOptions& options);
CLI::App* addAnalyzeCommand(CLI::App& app, AnalyzeOptions& options);

int runInfo(const InfoOptions& options);
int runRender(const RenderOptions& options);
int runBench(const BenchOptions& options);

} // namespace vst2host
