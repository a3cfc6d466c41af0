// The command-line conventions of vst2host, through the real binary: what
// each kind of mistake says and which exit status it gives, what a plug-in
// crash leaves behind, and that the man page documents every option --help
// offers.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../host_test_support.h"

// In sanitized builds the fixtures are instrumented too, and the undefined
// behaviour sanitizer stops a null load before it can fault.
#if defined(__SANITIZE_ADDRESS__)
#define VST2HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VST2HOST_SANITIZED 1
#endif
#endif
#ifndef VST2HOST_SANITIZED
#define VST2HOST_SANITIZED 0
#endif

namespace {

using namespace hosttest;

void writeStereo(const std::string& path, int frames, int rate, double peak)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> data(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        data[static_cast<std::size_t>(2 * i)] = data[static_cast<std::size_t>(2 * i + 1)] =
            peak * std::sin(2.0 * M_PI * 997.0 * i / rate);
    data[10] = peak; // the exact peak, whatever the sine's phase
    sf_writef_double(f, data.data(), frames);
    sf_close(f);
}

class Cli : public Vst2Host {
protected:
    void SetUp() override
    {
        Vst2Host::SetUp();
        writeStereo(path("in.wav"), 4800, 48000, 0.5);
    }

    // Relative names on these command lines are the test directory's.
    Result runHere(const std::string& program, const std::vector<std::string>& args) const
    {
        Setup setup;
        setup.workDir = dir_;
        return runProgram(program, args, dir_, setup);
    }
    Result run(const std::vector<std::string>& args) const { return runHere(VST2HOST_EXE, args); }
};

// ---- exit statuses and one-line messages -----------------------------------

TEST_F(Cli, EveryMistakeHasItsExitStatusAndOneLineThatSaysWhatIsWrong)
{
    const std::string gain = FIXTURE_GAIN;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; // on standard error, as one line starting "vst2host: "
    } cases[] = {
        // Command-line mistakes: 2.
        {{}, 2, "a subcommand is required (info, render, bench, analyze or validate); see vst2host --help"},
        {{"frobnicate"}, 2, "unknown subcommand 'frobnicate' (info, render, bench, analyze or validate)"},
        {{"info"}, 2, "plugin is required; usage: vst2host info PLUGIN"},
        {{"render", gain, "in.wav"},
         2,
         "render needs an output file after the input; usage: vst2host render PLUGIN IN OUT"},
        {{"analyze", gain}, 2, "--out is required; usage: vst2host analyze PLUGIN --out OUT"},
        {{"info", gain, "a", "b", "c"}, 2, "arguments not expected: a b c"},
        {{"info", gain, "--frob"}, 2, "--frob"},
        {{"render", gain, "in.wav", "out.wav", "--param", "Nope=0.5"}, 2, "unknown parameter 'Nope'"},
        {{"render", gain, "in.wav", "out.wav", "--param", "Gain=2"}, 2, "outside the normalized range 0..1"},
        {{"render", gain, "in.wav", "out.wav", "--param", "Gain"}, 2, "is not NAME=VALUE"},
        {{"analyze", gain, "--out", "a.png", "--param", "9=0.5"}, 2, "parameter index 9 is out of range"},
        {{"render", "in.wav", gain, "out.wav"},
         2,
         "'in.wav' is not a plug-in library (it looks like a sound file); usage: vst2host render PLUGIN IN OUT"},
        {{"info", "in.wav"},
         2,
         "'in.wav' is not a plug-in library (it looks like a sound file); usage: vst2host info PLUGIN"},
        {{"bench", gain, "--rate", "44.1q"},
         2,
         "--rate: '44.1q' is not a sample rate; write it as 44100, 44100Hz or 44.1k"},
        {{"bench", gain, "--rate", "500"}, 2, "--rate: 500 is outside 1000 .. 1536000 Hz"},
        {{"analyze", gain, "--out", "a.png", "--rate", "1M"}, 2, "is not a sample rate"},
        {{"analyze", gain, "--out", "a.png", "--level", "-70"}, 2, "--level: -70 is outside -60 .. 12"},
        {{"analyze", gain, "--out", "a.png", "--level", "loud"}, 2, "--level: 'loud' is not a number"},
        {{"analyze", gain, "--out", "a.png", "--rate", "44.1k", "--rate", "96k"},
         2,
         "--rate is given 2 times; several rates are drawn on one plot only with --response"},
        {{"bench", gain, "--seconds", "0"}, 2, "--seconds: 0 is outside 0.01 .. 3600"},
        {{"render", gain, "in.wav", "out.wav", "--block", "0"}, 2, "--block: 0 is outside 1 .. 1048576"},
        {{"validate", gain, "--cpu-ratio", "0.5"}, 2, "--cpu-ratio: 0.5 is outside 1 .. 100"},
        // "-" is standard input or output for IN and OUT only.
        {{"render", gain, "in.wav", "out.wav", "--save-state", "-"},
         2,
         "--save-state cannot be '-': only IN and OUT may be standard input or output; give a file name"},
        {{"render", gain, "in.wav", "out.wav", "--state", "-"},
         2,
         "--state cannot be '-': only IN and OUT may be standard input or output; give a file name"},
        {{"render", gain, "in.wav", "out.wav", "--preset", "-"}, 2, "--preset cannot be '-': only IN and OUT"},
        {{"render", gain, "in.wav", "out.wav", "--save-preset", "-"}, 2, "--save-preset cannot be '-': only IN"},
        // Failures: 1.
        {{"info", "/nonexistent/x.so"}, 1, "cannot load '/nonexistent/x.so'"},
        {{"analyze", gain, "--out", "a.jpg"}, 1, "analyze writes PNG"},
        // Silence out: a THD figure would be a ratio of noise to nothing.
        {{"analyze", gain, "--out", "a.png", "--param", "Gain=0"},
         1,
         "no fundamental in the output of '" FIXTURE_GAIN
         "': the 1 kHz sine at -12 dBFS comes out as silence, below the -120 dBFS floor; no THD to show, nothing "
         "drawn"},
#ifdef FERNQUILL_SO
        // Output at 0 leaves only the dither floor, far below the floor here.
        {{"analyze", FERNQUILL_SO, "--out", "a.png", "--param", "output=0"}, 1, "dBFS, below the -120 dBFS floor"},
#endif
        {{"render", gain, "missing.wav", "out.wav"}, 1, "cannot read 'missing.wav'"},
        // The plug-in crashed: 3, with the signal, the call and (for audio)
        // the first frame of the block: the fixture dies in its fourth block.
        {{"render", FIXTURE_CRASH_PROCESS, "in.wav", "out.wav"},
         3,
         "vst2host: the plug-in crashed (SIGSEGV) in processReplacing at frame 1536 ('" FIXTURE_CRASH_PROCESS "')"},
        {{"render", FIXTURE_CRASH_PROCESS, "in.wav", "out.wav", "--block", "100", "--precision", "64"},
         3,
         "crashed (SIGSEGV) in processDoubleReplacing at frame 300 "},
        {{"bench", FIXTURE_CRASH_PROCESS, "--block", "64"}, 3, "crashed (SIGSEGV) in processReplacing at frame 192 "},
        {{"analyze", FIXTURE_CRASH_PROCESS, "--out", "a.png"},
         3,
         "crashed (SIGSEGV) in processReplacing at frame 1536 "},
        {{"info", FIXTURE_CRASH_INFO}, 3, "vst2host: the plug-in crashed (SIGSEGV) in effGetParamName ('"},
#if !VST2HOST_SANITIZED
        // A real null dereference rather than a raised signal.
        {{"info", VALIDATE_FIXTURE_CRASH}, 3, "crashed (SIGSEGV) in effGetTailSize ('"},
#endif
    };
    const std::string precious = "an earlier render that must survive\n";
    for (const auto& c : cases) {
        std::ofstream(path("out.wav"), std::ios::trunc) << precious;
        const auto before = listing();
        const Result r = run(c.args);
        const std::string err = hostErrors(r.err);
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_NE(err.find(c.err), std::string::npos) << what << "\n" << err;
        EXPECT_EQ(err.rfind("vst2host: ", 0), 0u) << what << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << "\n" << err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(slurp(path("out.wav")), precious) << what;
        EXPECT_EQ(listing(), before) << what << ": a file was left behind";
    }
}

// validate keeps its own guard: the crash is a failed check, not the end.
TEST_F(Cli, ValidateReportsACrashAsAFailedCheck)
{
    const Result r = run({"validate", VALIDATE_FIXTURE_CRASH, "--check", "hostile"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string verdict = VST2HOST_SANITIZED ? "FAIL hostile: " : "FAIL hostile: crashed with SIGSEGV";
    EXPECT_NE(r.out.find(verdict), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("the plug-in crashed"), std::string::npos) << r.err;
}

// ---- what successful runs print --------------------------------------------

TEST_F(Cli, AcceptedSpellingsAndTheFiguresRunsPrint)
{
    writeStereo(path("short.wav"), 4800, 48000, 0.5);     // 100 ms
    writeStereo(path("full.wav"), 48000, 48000, 0.99995); // 1 s, -0.0004 dBFS peak
    const std::string gain = FIXTURE_GAIN;
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> out; // each on standard output
        std::vector<std::string> absent;
    } cases[] = {
        {{"--version"}, {"vst2host " VST2HOST_VERSION "\n"}, {}},
        {{"bench", gain, "--rate", "44.1k", "--seconds", "0.01", "--repetitions", "1"}, {"at 44100 Hz"}, {}},
        {{"bench", gain, "--rate", "96000Hz", "--seconds", "0.01", "--repetitions", "1"}, {"at 96000 Hz"}, {}},
        {{"bench", gain, "--rate", "22.05kHz", "--seconds", "0.01", "--repetitions", "1"}, {"at 22050 Hz"}, {}},
        {{"render", gain, "short.wav", "o.wav"},
         {"in: peak -6.02 dBFS, n/a LUFS (too short for integrated loudness)", "(file I/O excluded)"},
         {"-inf"}},
        {{"render", gain, "full.wav", "o.wav", "--param", "Gain=0.5"},
         {"in: peak 0.00 dBFS, ", " LUFS |"},
         {"-0.00", "n/a"}},
        {{"render", gain, "full.wav", "o.wav", "--precision", "64", "--param", "Gain=0.49999"},
         {"out: peak 0.00 dBFS"},
         {"-0.00"}},
#ifdef FERNQUILL_SO
        // Fernquill has no programs, yet names its settings "Default".
        {{"info", FERNQUILL_SO}, {"Programs:       0 (the current settings are named \"Default\")\n"}, {"Program: "}},
#endif
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        for (const auto& text : c.out)
            EXPECT_NE(r.out.find(text), std::string::npos) << what << ": " << text << "\n" << r.out;
        for (const auto& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << what << ": " << text << "\n" << r.out;
    }
}

// The percentage and the decibels are two spellings of the one figure the
// picture's subtitle also shows.
TEST_F(Cli, AnalyzePrintsOneThdFigureInPercentAndDecibels)
{
#ifdef FERNQUILL_SO
    const std::string plugin = FERNQUILL_SO;
#else
    const std::string plugin = FIXTURE_GAIN;
#endif
    const Result r = run({"analyze", plugin, "--out", "a.png", "--param", "0=0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("THD ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double percent = 0.0, db = 0.0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "THD %lf %% (%lf dB)", &percent, &db), 2) << r.out;
    EXPECT_NEAR(20.0 * std::log10(percent / 100.0), db, 0.06) << r.out;
}

#ifdef FERNQUILL_SO
// A host with flush-to-zero and denormals-are-zero on hears the same bits as
// one without: an Output this low puts the float output below 2^-126, where
// the flushing host would have made it zero, and the deep ladders of 192 kHz
// see the same treatment.
TEST_F(Cli, FernquillRendersTheSameFileWithDenormalsFlushed)
{
    writeStereo(path("high.wav"), 9600, 192000, 0.9);
    for (const char* input : {"in.wav", "high.wav"}) {
        for (const char* precision : {"32", "64"}) {
            for (const char* output : {"Output=1.4e-45", "Output=1e-37", "Output=2e-38", "Output=0.9"}) {
                const std::vector<std::string> args = {"render",  FERNQUILL_SO, input,         "ieee.wav",
                                                       "--param", output,       "--precision", precision};
                std::vector<std::string> flushing = args;
                flushing[3] = "flushed.wav";
                flushing.push_back("--flush-denormals");
                const Result a = run(args), b = run(flushing);
                ASSERT_EQ(a.status, 0) << a.err;
                ASSERT_EQ(b.status, 0) << b.err;
                const std::string ieee = slurp(path("ieee.wav"));
                EXPECT_GT(ieee.size(), 9600u);
                EXPECT_TRUE(ieee == slurp(path("flushed.wav"))) << input << " " << output << " " << precision;
            }
        }
    }
}
#endif

// ---- the demo's signal generator ---------------------------------------------

// It once took --help for a file name and wrote a WAV called "--help".
TEST_F(Cli, DemoSignalParsesItsArguments)
{
    fs::remove(path("in.wav"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } mistakes[] = {
        {{}, 2, "output is required"},
        {{"--bogus", "x.wav"}, 2, "--bogus"},
        {{"a.wav", "b.wav"}, 2, "b.wav"},
        {{"x.wav", "--seconds", "0"}, 2, "--seconds: '0' is not a length from 0.1 to 600 seconds"},
        {{"x.wav", "--rate", "44.1"}, 2, "--rate"},
    };
    for (const auto& c : mistakes) {
        const Result r = runHere(DEMO_SIGNAL_EXE, c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.rfind("demo_signal: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    const Result help = runHere(DEMO_SIGNAL_EXE, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--seconds"), std::string::npos) << help.out;
    EXPECT_EQ(listing(), std::set<std::string>{}) << "a mistake wrote a file";

    const Result made = runHere(DEMO_SIGNAL_EXE, {"out.wav", "--rate", "44100", "--seconds", "1.5"});
    ASSERT_EQ(made.status, 0) << made.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 66150);
    EXPECT_EQ(info.channels, 2);
    // Deterministic: no PEAK chunk, which would carry the time of writing.
    EXPECT_EQ(slurp(path("out.wav")).find("PEAK"), std::string::npos);
}

// ---- help and the man page -------------------------------------------------

std::vector<std::string> subcommands(const std::string& mainHelp)
{
    std::vector<std::string> names;
    const auto at = mainHelp.find("Subcommands:\n");
    if (at == std::string::npos) return names;
    std::istringstream lines(mainHelp.substr(at + 13));
    std::string line;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

// Long options in the Options section of a --help text.
std::set<std::string> longOptions(const std::string& help)
{
    std::set<std::string> options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0) continue; // only lines that start an option
        // "  -h,--help  ..." or "  --rate FLOAT ...": the names before the first space.
        std::string names = line.substr(2, line.find(' ', 2) - 2);
        std::istringstream parts(names);
        std::string name;
        while (std::getline(parts, name, ','))
            if (name.rfind("--", 0) == 0) options.insert(name);
    }
    return options;
}

TEST_F(Cli, HelpShowsExitStatusesAndDefaults)
{
    const Result top = run({"--help"});
    ASSERT_EQ(top.status, 0);
    const auto names = subcommands(top.out);
    EXPECT_EQ(names, (std::vector<std::string>{"info", "render", "bench", "analyze", "validate"}));
    for (const auto& name : names) {
        const Result r = run({name, "--help"});
        ASSERT_EQ(r.status, 0) << name;
        EXPECT_NE(r.out.find("Exit status: 0 success; 1 failure"), std::string::npos) << name;
        EXPECT_NE(r.out.find("3 the plug-in crashed"), std::string::npos) << name;
    }
    const Result bench = run({"bench", "--help"});
    for (const char* shown : {"(default: 48000)", "(default: 512)", "(default: 2)", "(default: 32)", "(default: 15)"})
        EXPECT_NE(bench.out.find(shown), std::string::npos) << shown << "\n" << bench.out;
    EXPECT_EQ(bench.out.find("=48000"), std::string::npos) << bench.out;
}

// The text from `start` to the next line beginning with one of `ends`.
std::string sectionOf(const std::string& text, const std::string& start, const std::vector<std::string>& ends)
{
    const auto begin = text.find(start);
    if (begin == std::string::npos) return "";
    auto end = std::string::npos;
    for (const auto& e : ends)
        end = std::min(end, text.find("\n" + e, begin + start.size()));
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Each subcommand's options are looked for in its own section of each page.
TEST_F(Cli, ManPageAndDocsCoverEverySubcommandAndOption)
{
    const std::string man = slurp(MAN_PAGE);
    const std::string docs = slurp(DOCS_PAGE);
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(docs.empty());
    const Result top = run({"--help"});
    const auto names = subcommands(top.out);
    ASSERT_FALSE(names.empty());
    for (const std::string& option : longOptions(top.out)) {
        EXPECT_NE(man.find("\\-\\-" + option.substr(2)), std::string::npos) << option << " is not in the man page";
        EXPECT_NE(docs.find(option), std::string::npos) << option << " is not in docs/vst2host.md";
    }
    for (const auto& name : names) {
        const std::string manSection = sectionOf(man, ".SS " + name + "\n", {".SS ", ".SH "});
        const std::string docsSection = sectionOf(docs, "## " + name + "\n", {"## "});
        EXPECT_NE(manSection, "") << name << " has no section in the man page";
        EXPECT_NE(docsSection, "") << name << " has no section in the docs";
        const Result r = run({name, "--help"});
        for (const std::string& option : longOptions(r.out)) {
            if (option == "--help") continue;
            // Roff writes a hyphen in an option as \-.
            std::string roff;
            for (char c : option)
                roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manSection.find(roff), std::string::npos) << name << " " << option << " is not in the man page";
            EXPECT_NE(docsSection.find(option), std::string::npos)
                << name << " " << option << " is not in docs/vst2host.md";
        }
    }
}

// The page renders without a warning from either formatter a system uses.
TEST_F(Cli, ManPageIsCleanRoff)
{
    const struct {
        const char* program;
        std::vector<std::string> args;
    } linters[] = {
        {"mandoc", {"-T", "lint", MAN_PAGE}},
        {"groff", {"-ww", "-z", "-man", MAN_PAGE}},
    };
    int ran = 0;
    for (const auto& l : linters) {
        const Result r = runHere(l.program, l.args);
        if (r.status == 127) continue; // not installed
        ++ran;
        EXPECT_EQ(r.status, 0) << l.program << "\n" << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "") << l.program;
    }
    if (ran == 0) GTEST_SKIP() << "neither mandoc nor groff is installed";
}

} // namespace
