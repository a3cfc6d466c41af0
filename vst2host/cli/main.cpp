// vst2host: a command-line VST 2.4 host for inspecting, rendering through,
// timing and measuring plug-ins. This file only builds the command line from
// the subcommands' own registrations, dispatches, and turns errors into one
// line and an exit status.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/render_command.h"
#include "errors.h"
#include "host/crash_guard.h"
#include "io/file_io.h"
#include "io/streams.h"

#ifndef VST2HOST_VERSION
#error "VST2HOST_VERSION comes from the project version in CMake"
#endif

using namespace vst2host;

namespace {

constexpr const char* kExitStatusFooter =
    "Exit status: 0 success; 1 failure (a file cannot be read or written, the plug-in cannot be loaded,\n"
    "a check failed); 2 a mistake on the command line; 3 the plug-in crashed or called exit() (the signal\n"
    "and the call are named on standard error and no output file is left behind; validate reports a\n"
    "crash as a failed check instead).";

// CLI11 lists unexpected arguments in the reverse of the order they were
// given; a user reads them against the command line, left to right.
std::string extrasInOrder(CLI::App& app, int argc, char** argv)
{
    std::map<std::string, int> left;
    for (const std::string& extra : app.remaining(true))
        ++left[extra];
    std::string list;
    for (int i = 1; i < argc; ++i) {
        auto it = left.find(argv[i]);
        if (it == left.end() || it->second == 0) continue;
        --it->second;
        list += (list.empty() ? "" : " ") + it->first;
    }
    return list;
}

// CLI11 reports several lines with a hint; the tool's rule is one line.
int reportParseError(const CLI::ParseError& e, CLI::App& app, int argc, char** argv)
{
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    // A missing or misspelt subcommand: CLI11 only says that one is required.
    if (app.get_subcommands().empty() && (argc == 1 || argv[1][0] != '-')) {
        std::string names;
        const auto commands = app.get_subcommands({});
        for (std::size_t i = 0; i < commands.size(); ++i)
            names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
        if (argc == 1)
            std::fprintf(stderr, "vst2host: a subcommand is required (%s); see vst2host --help\n", names.c_str());
        else
            std::fprintf(stderr, "vst2host: unknown subcommand '%s' (%s)\n", argv[1], names.c_str());
        return kExitUsage;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const std::string extras = extrasInOrder(app, argc, argv);
        if (!extras.empty()) {
            const bool several = extras.find(' ') != std::string::npos;
            std::fprintf(stderr, "vst2host: %s not expected: %s\n", several ? "arguments" : "argument", extras.c_str());
            return kExitUsage;
        }
    }
    // A missing argument: show what the subcommand takes.
    const auto parsed = app.get_subcommands();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && parsed.size() == 1) {
        std::fprintf(stderr, "vst2host: %s; usage: %s\n", e.what(), usageLine(*parsed[0]).c_str());
        return kExitUsage;
    }
    std::fprintf(stderr, "vst2host: %s\n", plainRangeMessage(e.what()).c_str());
    return kExitUsage;
}

// A sound file where the plug-in belongs: IN and PLUGIN changed places.
void refuseSwappedArguments(const CLI::App& command)
{
    const CLI::Option* plugin = command.get_option_no_throw("plugin");
    if (plugin == nullptr || plugin->count() == 0) return;
    const std::string path = plugin->as<std::string>();
    if (looksLikeSoundFile(path))
        throw UsageError("'" + path +
                         "' is not a plug-in library (it looks like a sound file); usage: " + usageLine(command));
}

} // namespace

int main(int argc, char** argv)
{
    keepStandardStreamsOpen();
    CLI::App app{"vst2host: load, inspect, render through, time and measure VST 2.4 plug-ins", "vst2host"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("vst2host ") + VST2HOST_VERSION);
    app.footer(kExitStatusFooter);
    // Every option shows its default in --help; subcommands inherit this.
    app.option_defaults()->always_capture_default();
    app.formatter(std::make_shared<HelpFormatter>());

    InfoOptions info;
    CLI::App* infoCmd = addInfoCommand(app, info);

    RenderOptions render;
    auto* renderCmd = addRenderCommand(app, render);

    BenchOptions bench;
    CLI::App* benchCmd = addBenchCommand(app, bench);

    AnalyzeOptions analyze;
    CLI::App* analyzeCmd = addAnalyzeCommand(app, analyze);

    ValidateOptions validate;
    CLI::App* validateCmd = addValidateCommand(app, validate);

    for (CLI::App* command : app.get_subcommands({}))
        command->footer(kExitStatusFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return reportParseError(e, app, argc, argv);
    }

    installCrashCleanup();
    // validate runs each check in a child and reads the signal it died of;
    // the other commands end a plug-in crash themselves.
    if (!*validateCmd) installCrashGuard(removePendingFiles, filesPending);
    divertPluginStdout();
    try {
        for (const CLI::App* command : app.get_subcommands())
            refuseSwappedArguments(*command);
        if (*infoCmd) return runInfo(info);
        if (*renderCmd) return runRender(render);
        if (*benchCmd) return runBench(bench);
        if (*analyzeCmd) return runAnalyze(analyze);
        if (*validateCmd) return runValidate(validate);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vst2host: %s\n", e.what());
        return kExitUsage;
    } catch (const HostError& e) {
        std::fprintf(stderr, "vst2host: %s\n", e.what());
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vst2host: internal error: %s\n", e.what());
        return kExitFailure;
    }
    return kExitFailure;
}
