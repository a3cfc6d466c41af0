// End-to-end tests of vst2host: the real binary in a child process, driving
// fixture plug-ins (built beside this test), Fernquill, and third-party
// plug-ins from /usr/lib/vst when they are installed.
#include <gtest/gtest.h>

#include "../host_test_support.h"

#include <chrono>
#include <thread>

#include <cairo.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef FERNQUILL_SO
#include "dsp/block_processors.h"
#endif

namespace fs = std::filesystem;

namespace {

using namespace hosttest;

// ---- loading -------------------------------------------------------------

TEST_F(Vst2Host, LibrariesThatAreNotPluginsFailWithOneClearLine)
{
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before a child process tries to load it.
    std::ofstream(path("text.so")) << "not a shared object\n";
    const struct {
        std::string plugin, expected;
    } cases[] = {
        {"/nonexistent/dir/x.so", "vst2host: cannot load '/nonexistent/dir/x.so': "},
        {path("text.so"), "cannot load '" + path("text.so") + "': "},
        {FIXTURE_NOENTRY, "has no VST entry point"},
        {FIXTURE_NULL, "entry point returned no effect"},
        {FIXTURE_BADMAGIC, "magic 0x4e6f7065 instead of 'VstP'"},
    };
    // Both commands must give the same message for the same library. The analyze runs also name a
    // picture file, which the check after the loop expects not to exist.
    for (const auto& c : cases) {
        for (const char* command : {"info", "analyze"}) {
            std::vector<std::string> args = {command, c.plugin};
            if (std::string(command) == "analyze") args.insert(args.end(), {"--out", path("a.png")});
            Result r = run(args);
            r.err = hostErrors(r.err);
            EXPECT_EQ(r.status, 1) << command << " " << c.plugin;
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with test. Together with the line count it requires the whole message to be
            // one prefixed line.
            EXPECT_EQ(r.err.rfind("vst2host: ", 0), 0u) << r.err;
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(fileExists(path("a.png")));
}

// ---- info ------------------------------------------------------------------

TEST_F(Vst2Host, InfoReportsFixtureFieldsAndTheHostCallbackAnswers)
{
    // The fixture builds its product string from what the callback returns, so "v2400 r44100 b512
    // t0" are the host's own version, rate, block size and null time pointer. The unique id is the
    // four letters packed big end first: 0x68467874 is 1749448820. Gain shows "1.000" because the
    // fixture displays twice the stored 0.5. The three can-do lines cover the answers 1, -1 and 0.
    const Result text = run({"info", FIXTURE_GAIN});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* expected :
         {"Effect:         Host Fixture\n", "Vendor:         Fernquill Tests\n",
          // the plug-in asked the callback for these
          "Product:        v2400 r44100 b512 t0 Fernquill vst2host\n", "Vendor version: 4321\n",
          "Unique id:      'hFxt' (1749448820)\n", "Category:       Effect (1)\n", "Inputs:         2\n",
          "Outputs:        2\n", "Flags:          CanReplacing ProgramChunks CanDoubleReplacing (0x1030)\n",
          "VST version:    2400\n", "Program:        0 \"Init \xe9t\xc3\xa9\"\n", "Parameters:     2\n", "Gain ",
          "1.000", "x2in2out               yes\n", "offline                no\n",
          "receiveVstEvents       don't know\n"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
    // The 300-character label is cut at 255 characters, without damage.
    EXPECT_NE(text.out.find(std::string(255, 'x')), std::string::npos);
    // The search for 255 would also succeed inside a longer run of x, so this second search is
    // what proves the label was cut.
    EXPECT_EQ(text.out.find(std::string(256, 'x')), std::string::npos);

    const Result json = run({"info", FIXTURE_GAIN, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* expected :
         {"\"effectName\": \"Host Fixture\"", "\"uniqueId\": \"hFxt\"", "\"uniqueIdNumber\": 1749448820",
          "\"inputs\": 2", "\"category\": \"Effect\"",
          "\"flags\": [\"CanReplacing\", \"ProgramChunks\", \"CanDoubleReplacing\"]",
          "{\"index\": 0, \"name\": \"Gain\", \"label\": \"x\", \"display\": \"1.000\", \"value\": 0.5}",
          "\"x2in2out\": \"yes\"",
          // JSON must stay UTF-8 whatever the plug-in's bytes
          "\"programName\": \"Init \\ufffdt\xc3\xa9\""})
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
    EXPECT_EQ(json.out.front(), '{'); // the plug-in's chatter went to stderr
    EXPECT_NE(json.err.find("fixture: opened"), std::string::npos);
    // The output ends with the closing brace and a newline, so nothing the plug-in prints on
    // closing can follow the document.
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
}

// The fixture raises SIGSEGV when asked for a parameter name, which is after it has been opened
// and could already have answered other questions. The exact status is not pinned, just that it is
// not success.
TEST_F(Vst2Host, InfoOfACrashingPluginWritesNothing)
{
    const Result r = run({"info", FIXTURE_CRASH_INFO});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, ""); // not even the lines gathered before the crash
}

#ifdef FERNQUILL_SO
TEST_F(Vst2Host, InfoReportsFernquillIdentity)
{
    const Result r = run({"info", FERNQUILL_SO, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected : {"\"effectName\": \"Fernquill\"", "\"vendor\": \"tallowmere\"",
                                 "\"uniqueId\": \"rvx3\"", "\"inputs\": 2", "\"outputs\": 2", "\"name\": \"Input\"",
                                 "\"name\": \"Output\"", "\"name\": \"Dry/Wet\"", "\"vstVersion\": 2400"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // Just the key is required, so the number of programs can change without breaking this test.
    EXPECT_NE(r.out.find("\"numPrograms\""), std::string::npos);
}
#endif

TEST_F(Vst2Host, ThirdPartyInfoReadsTheirFields)
{
    const struct {
        const char* path;
        const char* name;
        const char* id;
        int ins, outs;
    } plugins[] = {
        {"/usr/lib/vst/ZamTube-vst.so", "ZamTube", "ZTUB", 1, 1},
        {"/usr/lib/vst/3BandEQ-vst.so", "3 Band EQ", "D3EQ", 2, 2},
        {"/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", "Delay Compensator Stereo", "qpwr", 2, 2},
    };
    // Plug-ins that are not installed are passed over one by one. The test is reported as skipped
    // only when none of the table was found, so a partial installation still checks what it has.
    int found = 0;
    for (const auto& p : plugins) {
        if (!fileExists(p.path)) continue;
        ++found;
        const Result r = run({"info", p.path, "--json"});
        ASSERT_EQ(r.status, 0) << p.path << ": " << r.err;
        // The comma after the channel counts belongs to the search text: without it, an expected 1
        // would also match 10 or 16.
        for (const std::string& expected :
             {"\"effectName\": \"" + std::string(p.name) + "\"", "\"uniqueId\": \"" + std::string(p.id) + "\"",
              "\"inputs\": " + std::to_string(p.ins) + ",", "\"outputs\": " + std::to_string(p.outs) + ",",
              std::string("\"vstVersion\": 2400")})
            EXPECT_NE(r.out.find(expected), std::string::npos) << p.path << ": " << expected;
    }
    if (found == 0) GTEST_SKIP() << "no third-party plug-ins under /usr/lib/vst";
}

// ---- render ------------------------------------------------------------------

TEST_F(Vst2Host, RenderPassesSamplesThroughExactlyAtBothPrecisions)
{
    // 3001 frames do not divide evenly by the block of 7 used below: 428 full blocks leave 5
    // frames, so the short last block is checked too.
    Channels in = testSignal(2, 3001, 48000);
    in[0][10] = 1e-310; // a denormal survives the IEEE default
    writeSound(path("in.wav"), in, 48000);
    // The gain column is the factor on the samples, not the parameter value. The fixture
    // multiplies by twice Gain, so Gain=0.25 gives 0.5 and Gain=1 gives 2. The rows also show that
    // a parameter can be named in any letter case or by its index.
    const struct {
        std::vector<std::string> extra;
        double gain;
        int subtype;
    } cases[] = {
        {{"--precision", "64"}, 1.0, SF_FORMAT_DOUBLE},
        {{"--precision", "64", "--param", "gAIN=0.25"}, 0.5, SF_FORMAT_DOUBLE},
        {{"--precision", "64", "--param", "0=0.25", "--block", "7"}, 0.5, SF_FORMAT_DOUBLE},
        {{"--bits", "f32"}, 1.0, SF_FORMAT_FLOAT},
        {{"--param", "Gain=1", "--bits", "f32"}, 2.0, SF_FORMAT_FLOAT},
        // The input's samples, float arithmetic: float values in a double file.
        {{"--param", "Gain=1"}, 2.0, SF_FORMAT_DOUBLE},
    };
    // A row that uses --precision must put it first, because the checks below look at the first
    // extra argument alone to decide which arithmetic to expect.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", FIXTURE_GAIN, path("in.wav"), path("out.wav")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3001 frames"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("LUFS"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
        EXPECT_EQ(lineCount(r.out), 1);
        // The summary names both: what the plug-in computed in, what the file holds.
        const std::string wide = c.extra.front() == "--precision" ? "64" : "32";
        // The width of the file is independent of the processing width: the last row computes in
        // 32 bits and is still stored as 64-bit float.
        const std::string held = c.subtype == SF_FORMAT_DOUBLE ? "64" : "32";
        EXPECT_NE(r.out.find(", " + wide + "-bit float processing, " + held + "-bit float file)"), std::string::npos)
            << r.out;
        SF_INFO info{};
        const Channels out = readSound(path("out.wav"), &info);
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(out[0].size(), in[0].size());
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ(info.samplerate, 48000);
        bool exact = true;
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < in[0].size(); ++i) {
                // In 32-bit processing the sample is rounded to float before the multiplication,
                // as in the plug-in, and the product is then widened. Multiplying in double first
                // would round differently. The denormal at frame 10 becomes zero on this path,
                // since it is far below the float range.
                const double expected =
                    c.extra.front() == "--precision"
                        ? in[ch][i] * c.gain
                        : static_cast<double>(static_cast<float>(in[ch][i]) * static_cast<float>(c.gain));
                // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0. Gathering
                // the result in one flag gives one failure per case instead of thousands.
                exact = exact && std::memcmp(&expected, &out[ch][i], sizeof(double)) == 0;
            }
        EXPECT_TRUE(exact) << args.back();
    }
}

// The fixture's default gain is unity, so without the option the output must equal the input
// exactly, and any zero can come only from the flush mode.
TEST_F(Vst2Host, FlushDenormalsZeroesDenormalsOnlyWhenAsked)
{
    // 3e-310 lies below the smallest normal double, about 2.2e-308. Its level is 20 *
    // log10(3e-310), about -6190.46 dB, which is the peak looked for in the summary below.
    Channels in(2, std::vector<double>(1000, 3e-310));
    writeSound(path("in.wav"), in, 44100);
    for (const bool flush : {false, true}) {
        std::vector<std::string> args = {"render",      FIXTURE_GAIN, path("in.wav"), path("out.wav"),
                                         "--precision", "64",         "--block",      "64"};
        if (flush) args.push_back("--flush-denormals");
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Channels out = readSound(path("out.wav"));
        ASSERT_EQ(out.size(), 2u);
        // The last frame is checked because it falls in the short final block: 1000 frames are 15
        // blocks of 64 and 40 frames more.
        EXPECT_EQ(out[1][999], flush ? 0.0 : 3e-310);
        // The host's own metering between blocks still sees the denormal
        // input: the mode is restored after every call into the plug-in.
        EXPECT_NE(r.out.find("in: peak -6190.46 dBFS"), std::string::npos) << r.out;
    }
}

TEST_F(Vst2Host, RenderBracketsAudioWithTheHostCalls)
{
    // The rate of 32000 differs from the 44100 that info reports with no input file, so the log
    // can show it only if the host took it from the sound file.
    writeSound(path("in.wav"), testSignal(2, 1000, 32000), 32000);
    const std::string log = path("calls.log");
    const Result r =
        run({"render", FIXTURE_GAIN, path("in.wav"), path("out.wav"), "--block", "300", "--precision", "64"}, log);
    ASSERT_EQ(r.status, 0) << r.err;
    // The order is part of the contract: rate, block size and precision are set while the plug-in
    // is suspended, then it is resumed, suspended again and closed. Precision 1 means 64-bit.
    // Close has to come last because the fixture frees itself and its log there.
    EXPECT_EQ(slurp(log), "open 0\nrate 32000\nblock 300\nprecision 1\nmains 1\nmains 0\nclose 0\n");
}

TEST_F(Vst2Host, MonoInputFeedsBothInputs)
{
    const Channels in = testSignal(1, 2000, 44100);
    writeSound(path("mono.wav"), in, 44100);
    const Result r = run({"render", FIXTURE_GAIN, path("mono.wav"), path("out.wav"), "--precision", "64"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Feeding one channel to two inputs is announced on standard error but is not a failure.
    EXPECT_NE(r.err.find("mono"), std::string::npos) << r.err;
    const Channels out = readSound(path("out.wav"));
    ASSERT_EQ(out.size(), 2u);
    // At unity gain in 64-bit processing nothing is rounded, so whole channels can be compared
    // with ==.
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[0]);
}

TEST_F(Vst2Host, StateSavedByOneRenderRestoresTheNext)
{
    writeSound(path("in.wav"), testSignal(2, 1500, 48000), 48000);
    // Options may come before the positionals; the last --param for a name wins.
    const Result first = run({"render", FIXTURE_GAIN, "--param", "Gain=0.9", "--param", "Gain=0.125", path("in.wav"),
                              path("a.wav"), "--save-state", path("state.bin")});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string state = slurp(path("state.bin"));
    // The fixture's state is an 8-byte tag followed by two 4-byte floats, Gain at offset 8 and
    // Spare at offset 12.
    ASSERT_EQ(state.size(), 16u);
    float gain = 0.0f;
    // The bytes are copied out because a string's storage need not be aligned for a float. 0.125
    // is exact in binary, so the comparison needs no tolerance.
    std::memcpy(&gain, state.data() + 8, 4);
    EXPECT_EQ(gain, 0.125f);
    // No --param here: without the state file the gain would fall back to 0.5, which is unity, and
    // the output would differ from the first render, which scaled by 0.25.
    const Result second = run({"render", FIXTURE_GAIN, path("in.wav"), path("b.wav"), "--state", path("state.bin")});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav")));
    // Guards against both renders agreeing merely because neither changed anything.
    EXPECT_NE(slurp(path("a.wav")), slurp(path("in.wav")));
}

// A mix recalled later must render to the same file, byte for byte: no
// time of writing may end up in it (a WAV PEAK chunk would carry one).
TEST_F(Vst2Host, RenderIsReproducibleByteForByte)
{
    writeSound(path("in.wav"), testSignal(2, 3000, 48000), 48000);
    const Result first = run({"render", FIXTURE_GAIN, path("in.wav"), path("a.wav")});
    ASSERT_EQ(first.status, 0) << first.err;
    // More than one second, so a time stamp that counts whole seconds is sure to differ between
    // the two files.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Result second = run({"render", FIXTURE_GAIN, path("in.wav"), path("b.wav")});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav")));
}

TEST_F(Vst2Host, RenderFormatsFollowTheOutputExtension)
{
    // The source is 16-bit FLAC, so reading something other than WAV is covered as well.
    writeSound(path("in.flac"), testSignal(2, 4000, 44100), 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const struct {
        const char* name;
        int major;
    } cases[] = {{"o.wav", SF_FORMAT_WAV},
                 {"o.flac", SF_FORMAT_FLAC},
                 {"o.aiff", SF_FORMAT_AIFF},
                 {"o.AIF", SF_FORMAT_AIFF},
                 {"o.ogg", SF_FORMAT_OGG}};
    for (const auto& c : cases) {
        const Result r = run({"render", FIXTURE_GAIN, path("in.flac"), path(c.name)});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        SF_INFO info{};
        const Channels out = readSound(path(c.name), &info);
        // The mask leaves the container type alone. Sample encoding and sample values are not
        // compared, since the formats in the table need not store samples the same way.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major) << c.name;
        EXPECT_EQ(info.channels, 2) << c.name;
        EXPECT_EQ(info.samplerate, 44100) << c.name;
    }
}

TEST_F(Vst2Host, BadRenderInputsFailClearlyAndLeaveTheOutputAlone)
{
    // In blocks of 512 these 2000 frames take four process calls, and the crashing fixture fails
    // on the fourth, after audio has already been produced.
    writeSound(path("in.wav"), testSignal(2, 2000, 44100), 44100);
    writeSound(path("three.wav"), testSignal(3, 100, 44100), 44100);
    // The text starts with the letters of a WAV header, so the file has to be rejected on its
    // content rather than on its name.
    std::ofstream(path("garbage.wav")) << "RIFF? no, just text\n";
    // One byte longer than the 16-byte state the fixture reports.
    std::ofstream(path("big.state")) << std::string(17, 's');
    // A hard link is a second name for the same file. Comparing path strings, even cleaned-up
    // ones, could not tell that writing to it would destroy the input.
    ASSERT_EQ(link(path("in.wav").c_str(), path("in-link.wav").c_str()), 0);
    fs::create_directory(path("dir.wav"));
    const std::string precious = "precious output that must survive\n";
    const std::string in = path("in.wav"), out = path("out.wav");
    // The arguments are those that follow "render". The expected text is a part of the message, so
    // rows can leave out details such as the loader's own wording.
    const struct {
        std::vector<std::string> args;
        std::string expected; // empty: the plug-in crashes, no message expected
    } cases[] = {
        {{FIXTURE_GAIN, path("missing.wav"), out}, "cannot read '" + path("missing.wav") + "': No such file"},
        {{FIXTURE_GAIN, path("garbage.wav"), out}, "cannot read '" + path("garbage.wav") + "'"},
        {{FIXTURE_GAIN, in, path("out.mp3")}, "unknown output format '.mp3'"},
        {{"/nonexistent.so", in, out}, "cannot load '/nonexistent.so': "},
        {{FIXTURE_NULL, in, out}, "entry point returned no effect"},
        {{FIXTURE_BADMAGIC, in, out}, "magic"},
        {{FIXTURE_GAIN, in, out, "--param", "Nope=0.5"}, "unknown parameter 'Nope'"},
        {{FIXTURE_GAIN, in, out, "--param", "7=0.5"}, "parameter index 7 is out of range"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain=1.5"}, "outside the normalized range 0..1"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain=-0.1"}, "outside the normalized range 0..1"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain=loud"}, "'loud' is not a number"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain=nan"}, "is not a number"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain"}, "is not NAME=VALUE"},
        {{FIXTURE_GAIN, path("three.wav"), out}, "has 3 channels but '" FIXTURE_GAIN "' takes 2 inputs"},
        {{FIXTURE_GAIN, in, out, "--state", path("big.state")}, "is 17 bytes but the plug-in's state is 16 bytes"},
        {{FIXTURE_GAIN, in, out, "--state", path("nostate")}, "cannot read '" + path("nostate") + "'"},
        {{FIXTURE_FLOAT_ONLY, in, out, "--precision", "64"}, "cannot process 64-bit audio"},
        {{FIXTURE_GAIN, in, in}, "is the same file as"},
        {{FIXTURE_GAIN, in, path("in-link.wav")}, "is the same file as"},
        {{FIXTURE_GAIN, in, path("./in.wav")}, "is the same file as"},
        {{FIXTURE_GAIN, in, out, "--precision", "16"}, "--precision"},
        {{FIXTURE_GAIN, in, out, "--param", "Gain=0.5", "Spare=0.5"}, "not expected: Spare=0.5"},
        {{FIXTURE_GAIN, in, path("dir.wav")}, "cannot write '" + path("dir.wav") + "': is a directory"},
        {{FIXTURE_CRASH_PROCESS, in, out}, ""},
    };
    // Taken once before the loop: the rows that name the input as output, directly, by link or by
    // another spelling, must leave it unchanged.
    const std::string inBefore = slurp(in);
    for (const auto& c : cases) {
        // The output is written afresh for each case, so damage done by one case cannot hide in
        // the next. The listing is taken afterwards and therefore already includes it.
        std::ofstream(out, std::ios::trunc) << precious;
        const auto before = listing();
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        r.err = hostErrors(r.err);
        const std::string what = c.expected.empty() ? "crash" : c.expected;
        EXPECT_NE(r.status, 0) << what;
        if (!c.expected.empty()) {
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_EQ(r.err.rfind("vst2host: ", 0), 0u) << r.err;
            EXPECT_EQ(lineCount(r.err), 1) << r.err;
        }
        // This holds for the crash too, where the process gets no chance to clean up: the old
        // output must stay intact until a render has succeeded.
        EXPECT_EQ(slurp(out), precious) << what;
        EXPECT_EQ(slurp(in), inBefore) << what;
        EXPECT_EQ(listing(), before) << what << ": a temporary file was left behind";
    }
}

TEST_F(Vst2Host, ThirdPartyNeutralEffectsPassAudioThrough)
{
    // These settings are expected to leave audio unchanged: the first plug-in as it starts, the
    // second with its width at zero. The tolerance is an absolute sample difference, where 1e-6 is
    // 120 dB below full scale.
    const struct {
        const char* path;
        std::vector<std::string> params;
        double tolerance;
    } plugins[] = {
        {"/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", {}, 1e-6},
        {"/usr/lib/vst/PingPongPan-vst.so", {"--param", "Width=0"}, 1e-6},
    };
    const Channels in = testSignal(2, 48000, 48000);
    writeSound(path("in.wav"), in, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    int found = 0;
    for (const auto& p : plugins) {
        if (!fileExists(p.path)) continue;
        ++found;
        std::vector<std::string> args = {"render", p.path, path("in.wav"), path("out.wav")};
        args.insert(args.end(), p.params.begin(), p.params.end());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << p.path << ": " << r.err;
        const Channels out = readSound(path("out.wav"));
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(out[0].size(), in[0].size());
        double worst = 0.0;
        // The input file holds 32-bit floats, so the reference is rounded to float as well.
        // Otherwise that rounding would count as an error of the plug-in.
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < in[0].size(); ++i)
                worst = std::max(worst, std::fabs(out[c][i] - static_cast<double>(static_cast<float>(in[c][i]))));
        EXPECT_LT(worst, p.tolerance) << p.path;
    }
    if (found == 0) GTEST_SKIP() << "no neutral third-party plug-in installed";
}

#ifdef FERNQUILL_SO
TEST_F(Vst2Host, FernquillRenderMatchesTheSignalCoreBitForBit)
{
    // 5000 frames are nine blocks of 512 and a last one of 392. The command below gives no
    // --block, so kBlock follows the 512 that info shows as the host's block size.
    constexpr int kRate = 44100, kFrames = 5000, kBlock = 512;
    Channels in = testSignal(2, kFrames, kRate);
    for (auto& ch : in)
        for (double& v : ch)
            v *= 4.0; // into the shaper's knee
    // A stretch of digital silence, where the plug-in's input guard draws on
    // its noise words: only the right seeds reproduce it.
    for (auto& ch : in)
        std::fill(ch.begin() + 1000, ch.begin() + 2200, 0.0);
    writeSound(path("in.wav"), in, kRate);
    // No parameters are set, so the values passed to deriveBlockSettings below have to correspond
    // to the plug-in's defaults. Changing a default means changing them here too.
    const Result r = run({"render", FERNQUILL_SO, path("in.wav"), path("out.wav"), "--precision", "64"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Channels out = readSound(path("out.wav"));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), static_cast<std::size_t>(kFrames));

    // The render's plug-in was the first instance of a fresh process, seeded
    // from the first two rand() values of the default sequence.
    srand(1);
    fernquill::SignalState state;
    // The seeding draws on rand(), so no other call to it may come between srand and this line.
    // Earlier tests in this process may have advanced the sequence, which is why it is restarted
    // first.
    fernquill::seedSignalState(state);
    const auto settings = fernquill::deriveBlockSettings(static_cast<float>(kRate), 0.1f, 1.0f, 1.0f);
    Channels expected(2, std::vector<double>(kFrames));
    // The state lives outside the loop and carries over from block to block, as it does in the
    // plug-in. The last block is shortened to the frames that remain.
    for (int pos = 0; pos < kFrames; pos += kBlock) {
        const int n = std::min(kBlock, kFrames - pos);
        const double* inPtrs[2] = {in[0].data() + pos, in[1].data() + pos};
        double* outPtrs[2] = {expected[0].data() + pos, expected[1].data() + pos};
        fernquill::processDoubleBlock(state, settings, inPtrs, outPtrs, n);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(expected[c].data(), out[c].data(), sizeof(double) * kFrames), 0) << "channel " << c;
}
#endif

// Reads the number after the first occurrence of a key in the host's JSON. The 4 covers the two
// quotes, the colon and the space, so for "inputs" the digits start 10 characters after the match.
// Reading stops at the first character that is not a digit. A missing key gives -1, which the
// sweep treats like a plug-in without channels.
int jsonInt(const std::string& json, const std::string& key)
{
    const auto at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 4);
}

// Every installed third-party plug-in, through info and a short render: the
// host must survive whatever real plug-ins do with its buffers and callback.
TEST_F(Vst2Host, ThirdPartySweepOfEveryInstalledPlugin)
{
    // Checked first because iterating over a directory that does not exist throws.
    if (!fileExists("/usr/lib/vst")) GTEST_SKIP() << "no /usr/lib/vst";
    writeSound(path("mono.wav"), testSignal(1, 12000, 48000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeSound(path("stereo.wav"), testSignal(2, 12000, 48000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    int loaded = 0, rendered = 0;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/lib/vst")) {
        if (entry.path().extension() != ".so") continue;
        const std::string plugin = entry.path().string();
        const Result info = run({"info", plugin, "--json"});
        // A refusal is acceptable if it is an orderly one, with status 1 and a prefixed message. A
        // crash shows as another status and fails, but the sweep goes on to the next library.
        if (info.status != 0) {
            // Not every library there is a plug-in (lsp ships its shared core).
            EXPECT_EQ(info.status, 1) << plugin;
            EXPECT_EQ(hostErrors(info.err).rfind("vst2host: ", 0), 0u) << plugin << ": " << info.err;
            continue;
        }
        ++loaded;
        const int ins = jsonInt(info.out, "inputs"), outs = jsonInt(info.out, "outputs");
        // Plug-ins without an audio input, such as synthesizers, or without an output are counted
        // as loaded but not rendered.
        if (ins < 1 || outs < 1) continue;
        // A plug-in with more than two inputs also gets the stereo file, so the host is expected
        // to cope with fewer channels than inputs.
        const Result r = run({"render", plugin, path(ins == 1 ? "mono.wav" : "stereo.wav"), path("out.wav")});
        EXPECT_EQ(r.status, 0) << plugin << ": " << r.err;
        SF_INFO out{};
        readSound(path("out.wav"), &out);
        // The file takes its channel count from the plug-in's outputs, not from the input file,
        // and its length must equal the input's.
        EXPECT_EQ(out.channels, outs) << plugin;
        EXPECT_EQ(out.frames, 12000) << plugin;
        ++rendered;
    }
    // Printed because the counts depend on the machine and are not asserted; the log shows how
    // much was really covered.
    std::printf("loaded %d plug-ins, rendered through %d\n", loaded, rendered);
    if (loaded == 0) GTEST_SKIP() << "no plug-ins under /usr/lib/vst";
}

// ---- bench -------------------------------------------------------------------

TEST_F(Vst2Host, BenchReportsBothPluginsAndTheirRatio)
{
    // The same fixture stands on both sides, so the report must tell the two apart by the A and B
    // labels rather than by name.
    const Result r = run({"bench", FIXTURE_GAIN, "--vs", FIXTURE_GAIN, "--seconds", "0.05", "--repetitions", "5",
                          "--precision", "64", "--block", "64"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::printf("%s", r.out.c_str()); // the figures are for reading, not for asserting
    EXPECT_NE(r.out.find("A: Host Fixture"), std::string::npos);
    EXPECT_NE(r.out.find("B: Host Fixture"), std::string::npos);
    EXPECT_NE(r.out.find("ratio B/A: "), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '%'), 2);
    // This fixture offers no double-precision processing and leaves that function pointer null, so
    // bench must refuse with status 1 instead of calling it or quietly measuring in 32 bits.
    const Result wide = run({"bench", FIXTURE_FLOAT_ONLY, "--precision", "64", "--seconds", "0.01"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.err.find("cannot process 64-bit audio"), std::string::npos);
}

} // namespace
