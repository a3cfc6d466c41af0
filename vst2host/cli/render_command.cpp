// `render`: the command line of both forms (PLUGIN IN OUT, and PLUGIN IN...
// --out-dir DIR), checked before any work starts; the work itself is
// render_job.cpp (one file) and render_batch.cpp (many).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/render_command.h"
#include "host/plugin_host.h"
#include "io/streams.h"
#include "render/render_job.h"

namespace vst2host {

// Chooses between the two forms of the command from what the parser stored, refusing bad
// combinations with a UsageError, which main turns into one line and the usage exit status. The
// checks run before either renderer is called, so a refused command line has rendered nothing.
int runRender(const RenderOptions& o)
{
    checkRenderUsage(o);
    // The parser accepts a command without file names, because "files" is not marked required, so
    // the empty list is refused here with a message showing both forms.
    if (o.inputs.empty())
        throw UsageError("render needs an input and an output file; usage: vst2host render PLUGIN IN OUT (or PLUGIN "
                         "IN... --out-dir DIR)");
    // The batch form returns from inside this block. The limits on the number of names further
    // down therefore apply to the single-file form alone, and here a list of any length goes to
    // runRenderBatch.
    if (!o.outDir.empty()) {
        // Every worker would write the same file, and only one would be kept.
        for (const auto& [given, name] : {std::pair{&o.saveState, "--save-state"}, {&o.savePreset, "--save-preset"}})
            if (!given->empty())
                throw UsageError(std::string(name) + " cannot be used with --out-dir: every file would overwrite it");
        return runRenderBatch(o);
    }
    if (o.inputs.size() == 1 && o.output.empty())
        throw UsageError("render needs an output file after the input; usage: vst2host render PLUGIN IN OUT (or PLUGIN "
                         "IN... --out-dir DIR)");
    // Given a.wav b.wav c.wav d.wav, the first two are the input and output, and the message lists
    // "c.wav d.wav". The loop starts at index 2, and the i > 2 test keeps a space from leading the
    // list.
    if (o.inputs.size() > 2) {
        std::string extra;
        for (std::size_t i = 2; i < o.inputs.size(); ++i)
            extra += (i > 2 ? " " : "") + o.inputs[i];
        throw UsageError("render takes PLUGIN IN OUT; not expected: " + extra +
                         " (to render several files, give --out-dir DIR)");
    }
    const std::string& input = o.inputs[0];
    // An output set in the options wins; otherwise the second name is used. The checks above
    // guarantee that inputs[1] exists whenever it is needed.
    const std::string output = o.output.empty() ? o.inputs[1] : o.output;
    const std::string report = renderJob(
        o, input, output, [](const std::string& s) { std::fprintf(stderr, "vst2host: %s\n", s.c_str()); }, true);
    // With "-" the audio itself goes to standard output, so the report moves to standard error to
    // keep text out of the WAV data.
    std::FILE* stream = output == "-" ? stderr : reportStream();
    std::fprintf(stream, "%s\n", report.c_str());
    // Without the flush the report could stay in the stream's buffer and be lost if the process
    // then ended abnormally.
    std::fflush(stream);
    return kExitOk;
}

// Binds each option to a field of `o` by reference. The struct must outlive the parse, which main
// ensures by declaring it beside the app, and its fields hold the user's values only after the
// parse.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& o)
{
    auto* cmd = app.add_subcommand(
        "render", "Run sound files through a plug-in: render PLUGIN IN OUT, or render PLUGIN IN... --out-dir DIR");
    // The name "plugin" is also a lookup key: main's check for swapped arguments finds the option
    // by it.
    cmd->add_option("plugin", o.plugin, "Plug-in library (.so)")->required()->type_name("PLUGIN");
    // usageLine recognises the name "files" and prints both forms for it, so renaming this option
    // would change the usage messages.
    cmd->add_option("files", o.inputs,
                    "IN OUT: input (WAV, FLAC, AIFF, Ogg, ...; - is standard input) and output (.wav .flac .aiff "
                    ".aif .ogg; - is WAV on standard output); with --out-dir, every name is an input")
        ->type_name("IN OUT|IN...");
    auto* outDir =
        cmd->add_option("--out-dir", o.outDir,
                        "Render every input into DIR, each under its own file name (default: none, single file)")
            ->type_name("DIR");
    // A job count without --out-dir is refused during the parse, as is 0, with "0 is outside 1 ..
    // 256".
    cmd->add_option("-j,--jobs", o.jobs, "With --out-dir: files rendered at once, each in its own process (default: 1)")
        ->type_name("N")
        ->needs(outDir)
        ->check(inRange(1, 256));
    // Each --param takes exactly one value, so in "--param Gain=0.5 plug.so in.wav out.wav" the
    // names after it remain positionals. take_all keeps the values of repeated options instead of
    // just one.
    cmd->add_option("--param", o.params, "NAME=VALUE, name (any case) or index, value 0..1 (default: none)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    // No delimiter is set, so the commas between points do not split the value: "Gain=0:0,2:1"
    // arrives as one string.
    cmd->add_option("--automate", o.automate,
                    "NAME=T:V[,T:V...]: move a parameter through (seconds, value 0..1) points, linearly, written at "
                    "each block start (default: none)")
        ->type_name("NAME=T:V,...")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    cmd->add_option("--precision", o.precision, "32 (processReplacing) or 64 (processDoubleReplacing) (default: 32)")
        ->check(CLI::IsMember({32, 64}));
    cmd->add_option("--block", o.block, "Host block size in frames, also the automation step (default: 512)")
        ->type_name("FRAMES")
        ->check(inRange(1, 1 << 20));
    // No range check is attached, since inRange would refuse the word "auto".
    cmd->add_option("--tail", o.tail,
                    "SECONDS of silence to render after the input, or 'auto' (until below -120 dBFS for 100 ms, at "
                    "most 60 s) (default: the plug-in's reported tail size, else 0)")
        ->type_name("SECONDS|auto");
    cmd->add_option("--channels", o.channels,
                    "Channels of the output file, taken from the first plug-in outputs (a mono result is copied to "
                    "all) (default: every output of the mapping)")
        ->type_name("N")
        ->check(inRange(1, 64));
    // The choices are compared as text because f32 and f64 are not numbers; "F32" is refused.
    cmd->add_option("--bits", o.bits,
                    "Output samples: 16, 24, 32 (integer), f32, f64 (float) (default: the input's, dithered when "
                    "narrowed; 24 for FLAC from anything but 16; f32 from Ogg)")
        ->check(CLI::IsMember({"16", "24", "32", "f32", "f64"}));
    // The "(default: dither)" in the text also stops HelpFormatter from appending its own
    // "(default: off)" to this flag.
    cmd->add_flag("--no-dither", o.noDither, "Round 16- and 24-bit output without TPDF dither (default: dither)");
    cmd->add_flag("--strict", o.strict,
                  "Fail (exit 1, nothing written) if the output has NaN/inf or clipped samples, or the input has "
                  "NaN/inf samples or is shorter than its header says (default: warn)");
    cmd->add_option("--state", o.state, "Load the plug-in's state chunk from FILE before rendering (default: none)")
        ->type_name("FILE");
    cmd->add_option("--save-state", o.saveState, "Save the plug-in's state chunk to FILE afterwards (default: none)")
        ->type_name("FILE");
    cmd->add_option("--preset", o.preset, "Load an FXP program or FXB bank before rendering (default: none)")
        ->type_name("FILE");
    cmd->add_option("--save-preset", o.savePreset,
                    "Save the plug-in as an FXP program or FXB bank (by extension) afterwards (default: none)")
        ->type_name("FILE");
    cmd->add_flag("--flush-denormals", o.flushDenormals, "Run the plug-in with FTZ and DAZ on (default: off)");
    return cmd;
}

} // namespace vst2host
