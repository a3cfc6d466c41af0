// `validate`'s command line; the checks themselves are validate/.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/options.h"

namespace vst2host {

// Registers the subcommand and binds its options to `options`, which must stay alive until the
// parse is over.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options)
{
    CLI::App* cmd = app.add_subcommand("validate", "Run a battery of checks a host needs a plug-in to pass");
    // Left optional, so the parser accepts "validate --list" with no plug-in named.
    cmd->add_option("plugin", options.plugin, "Plug-in library (.so)");
    cmd->add_flag("--list", options.list, "List the checks and what each examines, then exit");
    // Commas and repetition both add to the list: "--check a,b --check c" gives three names.
    cmd->add_option("--check", options.only, "Run only this check (repeatable, or NAME,NAME; see --list)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all()
        ->delimiter(',');
    cmd->add_flag("--strict", options.strict, "Warnings fail too");
    cmd->add_flag("--quiet", options.quiet, "Hide what the plug-in prints on standard output and error");
    // The lower bound is inclusive, so 0 passes the check and can select the per-check limits.
    cmd->add_option("--timeout", options.timeoutSeconds,
                    "Seconds after which any check fails as hung (0: each check's own limit, 60 to 240 s)")
        ->check(inRange(0.0, 3600.0))
        ->capture_default_str();
    cmd->add_option("--cpu-ratio", options.cpuLimit, "CPU ratio between test signals that still passes")
        ->check(inRange(1.0, 100.0))
        ->capture_default_str();
    cmd->add_option("--cpu-fail-ratio", options.cpuFailLimit, "CPU ratio of a denormal stall that fails")
        ->check(inRange(1.0, 1000.0))
        ->capture_default_str();
    return cmd;
}

} // namespace vst2host
