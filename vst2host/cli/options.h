// Command-line pieces every subcommand's options use: range checks and a
// sample-rate reader whose messages say what is accepted, and the usage line
// of a subcommand. CLI11's own messages print bounds as "-60.000000" and
// refuse "44.1k" without saying why; these do not.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace vst2host {

// A number in [min, max]; refuses with "VALUE is outside MIN .. MAX".
CLI::Validator inRange(double min, double max);

// A sample rate in Hz, written 44100, 44100Hz, 44.1k or 44.1kHz, converted
// to plain Hz (use with ->transform) and checked against [min, max].
CLI::Validator sampleRate(double min, double max);

// A number as people write it: 12, -60, 0.01 (never 12.000000).
std::string plainNumber(double value);

// CLI11's own CLI::Range message, "Value 0.5 not in range 1.000000 to
// 100.000000", rewritten as inRange says it: "0.5 is outside 1 .. 100".
// Any other message comes back unchanged.
std::string plainRangeMessage(const std::string& message);

// --help with each option's default at the end of its description,
// "(default: 48000)", rather than glued to its type as "=48000".
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
};

// "vst2host render PLUGIN IN OUT": the subcommand's positionals by name,
// then its required options ("vst2host analyze PLUGIN --out OUT").
std::string usageLine(const CLI::App& command);

} // namespace vst2host
