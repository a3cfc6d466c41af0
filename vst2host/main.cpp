// vst2host: a command-line VST 2.4 host for inspecting, rendering through,
// timing and measuring plug-ins.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "commands.h"
#include "file_io.h"
#include "render_command.h"

using namespace vst2host;

namespace {

// CLI11 reports several lines with a hint; the tool's rule is one line.
int reportParseError(const CLI::ParseError& e, CLI::App& app)
{
    // CLI11 throws for a help request too, with exit code 0; app.exit then prints the help text
    // and returns that code.
    if (e.get_exit_code() == 0) return app.exit(e); // --help
    std::fprintf(stderr, "vst2host: %s\n", e.what());
    return 2;
}

// Stays plain stdout until divertPluginStdout has fully succeeded, so a failed diversion still
// leaves a usable report stream.
std::FILE* gReport = stdout;

} // namespace

std::FILE* vst2host::reportStream()
{
    return gReport;
}

void vst2host::divertPluginStdout()
{
    // Text still buffered in stdout would otherwise be written after the switch and end up on
    // standard error.
    std::fflush(stdout);
    // Keeps the real standard output reachable under a new descriptor, since dup2 below replaces
    // what descriptor 1 refers to.
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0) return;
    std::FILE* report = fdopen(saved, "w");
    if (report == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (report != nullptr) std::fclose(report);
        return;
    }
    gReport = report;
}

int main(int argc, char** argv)
{
    CLI::App app{"vst2host: load, inspect, render through, time and measure VST 2.4 plug-ins"};
    // Parsing fails unless exactly one subcommand is given, so the dispatch below can test them
    // one after another.
    app.require_subcommand(1);

    // CLI11 keeps references to these fields and fills them during parse, so each options struct
    // has to live in main until then. An option not given leaves its field's default.
    InfoOptions info;
    auto* infoCmd = app.add_subcommand("info", "Print what a plug-in reports about itself");
    infoCmd->add_option("plugin", info.plugin, "Plug-in library (.so)")->required();
    infoCmd->add_flag("--json", info.json, "Print JSON instead of text");

    RenderOptions render;
    auto* renderCmd = addRenderCommand(app, render);

    BenchOptions bench;
    auto* benchCmd = app.add_subcommand("bench", "Time a plug-in (or two, interleaved)");
    benchCmd->add_option("plugin", bench.plugin, "Plug-in library (.so)")->required();
    benchCmd->add_option("--vs", bench.other, "Second plug-in to compare against");
    benchCmd->add_option("--rate", bench.rate, "Sample rate")->check(CLI::Range(1000.0, 1536000.0));
    benchCmd->add_option("--block", bench.block, "Host block size in frames")->check(CLI::Range(1, 1 << 20));
    benchCmd->add_option("--seconds", bench.seconds, "Audio per repetition")->check(CLI::Range(0.01, 3600.0));
    benchCmd->add_option("--precision", bench.precision, "32 or 64")->check(CLI::IsMember({32, 64}));
    benchCmd->add_option("--repetitions", bench.repetitions, "Timed runs per plug-in")->check(CLI::Range(1, 10000));
    benchCmd->add_flag("--flush-denormals", bench.flushDenormals, "Run the plug-ins with FTZ and DAZ on");

    AnalyzeOptions analyze;
    auto* analyzeCmd = app.add_subcommand("analyze", "Draw a plug-in's transfer curve and harmonic spectrum");
    analyzeCmd->add_option("plugin", analyze.plugin, "Plug-in library (.so)")->required();
    analyzeCmd->add_option("--out", analyze.output, "PNG file to write")->required();
    // Each --param takes exactly one value, so in "--param Gain=0.5 plug.so" the path is left for
    // the positional argument. take_all keeps the values of every repetition instead of just one.
    analyzeCmd->add_option("--param", analyze.params, "NAME=VALUE, name (any case) or index, value 0..1")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    analyzeCmd->add_option("--rate", analyze.rate, "Sample rate")->check(CLI::Range(8000.0, 768000.0));
    analyzeCmd->add_option("--level", analyze.level, "Level of the 1 kHz test sine, dBFS")
        ->check(CLI::Range(-60.0, 12.0));

    ValidateOptions validate;
    auto* validateCmd = app.add_subcommand("validate", "Run a battery of checks a host needs a plug-in to pass");
    validateCmd->add_option("plugin", validate.plugin, "Plug-in library (.so)")->required();
    validateCmd->add_flag("--strict", validate.strict, "Warnings fail too");
    // Repeatable in the same way as analyze's --param: one name per flag, all of them kept.
    validateCmd->add_option("--check", validate.only, "Run only this check (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    validateCmd->add_option("--cpu-ratio", validate.cpuLimit, "CPU ratio between test signals that still passes")
        ->check(CLI::Range(1.0, 100.0));
    validateCmd->add_option("--cpu-fail-ratio", validate.cpuFailLimit, "CPU ratio of a denormal stall that fails")
        ->check(CLI::Range(1.0, 1000.0));

    // Parsing comes before the diversion, so help text still reaches the real standard output.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return reportParseError(e, app);
    }

    // Handlers go in before a subcommand runs, so a temporary file it creates is already covered
    // when a plug-in crashes.
    installCrashCleanup();
    // Has to precede the run functions: plug-in output printed before this point would mix with
    // the report.
    divertPluginStdout();
    try {
        // A subcommand converts to true when it was the one parsed; its run function's result
        // becomes the exit status.
        if (*infoCmd) return runInfo(info);
        if (*renderCmd) return runRender(render);
        if (*benchCmd) return runBench(bench);
        if (*analyzeCmd) return runAnalyze(analyze);
        if (*validateCmd) return runValidate(validate);
    } catch (const UsageError& e) {
        // Catching here unwinds the stack first, so a TempFile not yet committed is removed by its
        // destructor.
        std::fprintf(stderr, "vst2host: %s\n", e.what());
        return kExitUsage;
    } catch (const HostError& e) {
        std::fprintf(stderr, "vst2host: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vst2host: internal error: %s\n", e.what());
        return 1;
    }
    // Reached only if no subcommand matched, which require_subcommand rules out; it counts as a
    // failure.
    return 1;
}
