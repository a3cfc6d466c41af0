// `info`: everything a plug-in says about itself. The whole report is built
// in memory and written in one go at the end, so a plug-in that crashes half
// way through a query leaves no partial report behind.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "host/plugin_host.h"
#include "host/utf8.h"
#include "io/streams.h"

namespace vst2host {
namespace {

// clang-format off
const char* const kCanDoQueries[] = {
    "sendVstEvents",   "sendVstMidiEvent", "receiveVstEvents",     "receiveVstMidiEvent", "receiveVstTimeInfo",
    "offline",         "midiProgramNames", "bypass",               "plugAsChannelInsert", "plugAsSend",
    "mixDryWet",       "noRealTime",       "multipass",            "metapass",            "1in1out",
    "1in2out",         "2in1out",          "2in2out",              "2in4out",             "4in2out",
    "4in4out",         "4in8out",          "8in4out",              "8in8out",             "x1in1out",
    "x2in2out",
};
// clang-format on

struct Flag {
    vst2::VstInt32 bit;
    const char* name;
};
// Flag bits in the order they are printed. collect() also uses the table to tell known bits from
// the rest: a bit missing here is still reported, as hexadecimal.
const Flag kFlags[] = {
    {vst2::effFlagsHasEditor, "HasEditor"},
    {1 << 1, "HasClip"},
    {1 << 2, "HasVu"},
    {1 << 3, "CanMono"},
    {vst2::effFlagsCanReplacing, "CanReplacing"},
    {vst2::effFlagsProgramChunks, "ProgramChunks"},
    {vst2::effFlagsIsSynth, "IsSynth"},
    {vst2::effFlagsNoSoundInStop, "NoSoundInStop"},
    {1 << 10, "ExtIsAsync"},
    {1 << 11, "ExtHasBuffer"},
    {vst2::effFlagsCanDoubleReplacing, "CanDoubleReplacing"},
};

struct ParamInfo {
    std::string name, label, display;
    float value;
};

// Snapshot of all answers, holding copies rather than pointers into the plug-in, so either format
// function can work from it with no further call to the plug-in. canDo keeps the raw integer
// answers in query order.
struct Report {
    std::string effectName, vendor, product, programName;
    vst2::VstIntPtr vendorVersion = 0, category = 0, vstVersion = 0, tail = 0;
    vst2::VstInt32 uniqueId = 0, version = 0, flags = 0, inputs = 0, outputs = 0, delay = 0;
    vst2::VstInt32 numPrograms = 0, currentProgram = 0;
    std::vector<std::string> flagNames;
    std::vector<ParamInfo> params;
    std::vector<std::pair<std::string, int>> canDo;
    // Texts the plug-in wrote past what any host gives (see TextReply).
    std::vector<std::string> textFaults;
};

// Asks the plug-in everything in one go and copies the answers. Some are read from the AEffect
// structure, the rest come from calls that run plug-in code.
Report collect(Plugin& plugin)
{
    Report r;
    vst2::AEffect& e = plugin.effect();
    r.effectName = plugin.text(vst2::effGetEffectName);
    r.vendor = plugin.text(vst2::effGetVendorString);
    r.product = plugin.text(vst2::effGetProductString);
    r.vendorVersion = plugin.dispatch(vst2::effGetVendorVersion);
    r.category = plugin.dispatch(vst2::effGetPlugCategory);
    r.vstVersion = plugin.dispatch(vst2::effGetVstVersion);
    r.tail = plugin.dispatch(vst2::effGetTailSize);
    r.uniqueId = e.uniqueID;
    r.version = e.version;
    r.flags = e.flags;
    r.inputs = e.numInputs;
    r.outputs = e.numOutputs;
    r.delay = e.initialDelay;
    r.numPrograms = e.numPrograms;
    r.currentProgram = static_cast<vst2::VstInt32>(plugin.dispatch(vst2::effGetProgram));
    r.programName = plugin.text(vst2::effGetProgramName);
    // Gathers every bit the table names, set or not, so that what is left in the flags is unnamed.
    vst2::VstInt32 known = 0;
    for (const Flag& f : kFlags) {
        known |= f.bit;
        if (e.flags & f.bit) r.flagNames.push_back(f.name);
    }
    // All unnamed bits share one entry: flags of 0x100002 give "HasClip" and then "0x100000".
    if (e.flags & ~known) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(e.flags & ~known));
        r.flagNames.push_back(hex);
    }
    // A count of zero or less leaves the list empty. The count is read again on each turn, from
    // the plug-in's own structure.
    for (int i = 0; i < e.numParams; ++i) {
        ParamInfo p;
        p.name = plugin.text(vst2::effGetParamName, i);
        p.label = plugin.text(vst2::effGetParamLabel, i);
        p.display = plugin.text(vst2::effGetParamDisplay, i);
        p.value = plugin.getParameter(i);
        r.params.push_back(p);
    }
    for (const char* q : kCanDoQueries)
        r.canDo.emplace_back(q, plugin.canDo(q));
    // Read last, so that it covers every text call above.
    r.textFaults = plugin.textFaults();
    return r;
}

// Nine significant digits are enough to get the same float back from the text: 0.5 prints as 0.5,
// 0.1f as 0.100000001.
std::string number(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// Only the sign of the answer counts: positive is yes, negative is no, and zero is neither.
const char* answerName(int answer)
{
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

// Writes the JSON by hand, in a fixed key order. Strings from the plug-in go through jsonString,
// and commas are put before each list entry but the first, so the lists end without one. Unique
// id, category and flags are given both as text and as a number, for reading and for exact
// comparison.
std::string formatJson(const Report& r, const std::string& path)
{
    std::ostringstream o;
    o << "{\n";
    o << "  \"path\": " << jsonString(path) << ",\n";
    o << "  \"effectName\": " << jsonString(r.effectName) << ",\n";
    o << "  \"vendor\": " << jsonString(r.vendor) << ",\n";
    o << "  \"product\": " << jsonString(r.product) << ",\n";
    o << "  \"vendorVersion\": " << r.vendorVersion << ",\n";
    o << "  \"uniqueId\": " << jsonString(fourCCText(r.uniqueId)) << ",\n";
    o << "  \"uniqueIdNumber\": " << r.uniqueId << ",\n";
    o << "  \"version\": " << r.version << ",\n";
    o << "  \"category\": " << jsonString(categoryName(r.category)) << ",\n";
    o << "  \"categoryNumber\": " << r.category << ",\n";
    o << "  \"inputs\": " << r.inputs << ",\n";
    o << "  \"outputs\": " << r.outputs << ",\n";
    o << "  \"flags\": [";
    for (std::size_t i = 0; i < r.flagNames.size(); ++i)
        o << (i ? ", " : "") << jsonString(r.flagNames[i]);
    o << "],\n";
    o << "  \"flagsValue\": " << r.flags << ",\n";
    o << "  \"vstVersion\": " << r.vstVersion << ",\n";
    o << "  \"initialDelay\": " << r.delay << ",\n";
    o << "  \"tailSize\": " << r.tail << ",\n";
    o << "  \"numPrograms\": " << r.numPrograms << ",\n";
    o << "  \"currentProgram\": " << r.currentProgram << ",\n";
    o << "  \"programName\": " << jsonString(r.programName) << ",\n";
    o << "  \"parameters\": [";
    for (std::size_t i = 0; i < r.params.size(); ++i) {
        const ParamInfo& p = r.params[i];
        o << (i ? ",\n" : "\n") << "    {\"index\": " << i << ", \"name\": " << jsonString(p.name)
          << ", \"label\": " << jsonString(p.label) << ", \"display\": " << jsonString(p.display)
          << ", \"value\": " << number(p.value) << "}";
    }
    // With no parameters the brackets close on the same line as [], otherwise on a line of their
    // own.
    o << (r.params.empty() ? "],\n" : "\n  ],\n");
    o << "  \"canDo\": {";
    for (std::size_t i = 0; i < r.canDo.size(); ++i)
        o << (i ? ",\n" : "\n") << "    " << jsonString(r.canDo[i].first) << ": "
          << jsonString(answerName(r.canDo[i].second));
    o << "\n  },\n";
    o << "  \"warnings\": [";
    for (std::size_t i = 0; i < r.textFaults.size(); ++i)
        o << (i ? ",\n" : "\n") << "    " << jsonString("the plug-in overran a text buffer: " + r.textFaults[i]);
    o << (r.textFaults.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return o.str();
}

// Lays the same snapshot out for reading. Text overruns are not part of it, unlike in the JSON;
// runInfo reports them on stderr in both cases.
std::string formatText(const Report& r, const std::string& path)
{
    std::ostringstream o;
    auto row = [&o](const char* key, const std::string& value) {
        char head[32];
        // Pads the key to 16 columns; the longest, "Vendor version:", has 15, so a blank always
        // separates it from the value.
        std::snprintf(head, sizeof head, "%-16s", key);
        o << head << value << "\n";
    };
    row("Plug-in:", path);
    row("Effect:", r.effectName);
    row("Vendor:", r.vendor);
    row("Product:", r.product);
    row("Vendor version:", std::to_string(r.vendorVersion));
    row("Unique id:", "'" + fourCCText(r.uniqueId) + "' (" + std::to_string(r.uniqueId) + ")");
    row("Version:", std::to_string(r.version));
    row("Category:", categoryName(r.category) + " (" + std::to_string(r.category) + ")");
    row("Inputs:", std::to_string(r.inputs));
    row("Outputs:", std::to_string(r.outputs));
    // Names joined by spaces, followed by the whole value in hex, named and unnamed bits alike:
    // 0x6 gives "HasClip HasVu (0x6)".
    std::string flags;
    for (const auto& f : r.flagNames)
        flags += (flags.empty() ? "" : " ") + f;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(r.flags));
    row("Flags:", (flags.empty() ? std::string("none") : flags) + " (" + hex + ")");
    row("VST version:", std::to_string(r.vstVersion));
    row("Initial delay:", std::to_string(r.delay) + " samples");
    row("Tail size:", std::to_string(r.tail) + " samples");
    // Plug-ins without programs still name their current settings; saying
    // "0" beside a program called "Default" reads as a contradiction.
    if (r.numPrograms > 0) {
        row("Programs:", std::to_string(r.numPrograms));
        row("Program:", std::to_string(r.currentProgram) + " \"" + r.programName + "\"");
    } else {
        row("Programs:", "0" + (r.programName.empty() ? std::string()
                                                      : " (the current settings are named \"" + r.programName + "\")"));
    }
    row("Parameters:", std::to_string(r.params.size()));
    // The name column is as wide as the longest name, and at least 4, so the values line up; this
    // takes a pass over all names before the first row is printed.
    std::size_t width = 4;
    for (const auto& p : r.params)
        width = std::max(width, p.name.size());
    for (std::size_t i = 0; i < r.params.size(); ++i) {
        const ParamInfo& p = r.params[i];
        char line[1024];
        std::snprintf(line, sizeof line, "  %3zu  %-*s  %-10s  %s%s%s\n", i, static_cast<int>(width), p.name.c_str(),
                      number(p.value).c_str(), p.display.c_str(), p.label.empty() ? "" : " ", p.label.c_str());
        o << line;
    }
    o << "canDo:\n";
    for (const auto& c : r.canDo) {
        char line[128];
        // The longest query names have 19 characters, so 22 columns keep the answers aligned.
        std::snprintf(line, sizeof line, "  %-22s %s\n", c.first.c_str(), answerName(c.second));
        o << line;
    }
    return o.str();
}

} // namespace

CLI::App* addInfoCommand(CLI::App& app, InfoOptions& options)
{
    auto* command = app.add_subcommand("info", "Print what a plug-in reports about itself");
    command->add_option("plugin", options.plugin, "Plug-in library (.so)")->required();
    command->add_flag("--json", options.json, "Print JSON instead of text");
    return command;
}

// Collects and formats inside an inner scope, then prints. Only `output` and `faults` leave that
// scope: the plug-in is destroyed before the report is written, so a crash while it unloads comes
// before any output.
int runInfo(const InfoOptions& options)
{
    std::string output;
    std::vector<std::string> faults;
    {
        auto plugin = Plugin::load(options.plugin);
        // Answers that depend on rate or block size are given for 44.1 kHz and 512 frames. No
        // resume follows, as no audio is processed here.
        plugin->configure(44100.0, 512);
        const Report report = collect(*plugin);
        output = options.json ? formatJson(report, options.plugin) : formatText(report, options.plugin);
        faults = report.textFaults;
    }
    // The plug-in's fault, not the report's: the texts are shown cut, and
    // the report is complete.
    for (const std::string& fault : faults)
        std::fprintf(stderr, "vst2host: warning: the plug-in overran a text buffer: %s\n", fault.c_str());
    // A short count from fwrite shows an early failure, but buffered bytes may fail only when
    // flushed, for example on a full disk, so both are checked and either ends the run with an
    // error.
    if (std::fwrite(output.data(), 1, output.size(), reportStream()) != output.size() ||
        std::fflush(reportStream()) != 0)
        throw HostError("cannot write the report to standard output");
    return 0;
}

} // namespace vst2host
