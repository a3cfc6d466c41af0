// `analyze`'s command line; the measuring and drawing are analyze/.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/options.h"

namespace vst2host {

// The options write straight into `o` when the line is parsed, so `o` must still exist then.
CLI::App* addAnalyzeCommand(CLI::App& app, AnalyzeOptions& o)
{
    auto* command = app.add_subcommand(
        "analyze", "Draw a plug-in's transfer curve and harmonic spectrum, or its frequency response");
    command->add_option("plugin", o.plugin, "Plug-in library (.so)")->required();
    command->add_option("--out", o.output, "PNG file to write")->required();
    // Each --param takes exactly one value, so a following word can still be the plug-in path, and
    // take_all keeps every repeat.
    command->add_option("--param", o.params, "NAME=VALUE, name (any case) or index, value 0..1")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    // Repeats gather in o.rates as for --param. default_str only sets the text shown in the help
    // and leaves o.rates as it was.
    command->add_option("--rate", o.rates, "Sample rate; with --response, give it again for one curve per rate")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all()
        ->default_str("48000")
        ->transform(sampleRate(8000.0, 768000.0));
    command->add_option("--level", o.level, "Level of the test sines, dBFS")->check(inRange(-60.0, 12.0));
    command->add_flag("--response", o.response,
                      "Draw the gain against frequency (stepped sines from 20 Hz to 20 kHz) instead");
    return command;
}

} // namespace vst2host
