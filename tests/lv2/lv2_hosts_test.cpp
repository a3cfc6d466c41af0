// The LV2 bundle through real LV2 tools, found through LV2_PATH pointing at
// the build tree: the schema validator, lilv's lv2info, and two command-line
// hosts (lv2apply, lv2file) whose renders must equal the signal core's 32-bit
// path bit for bit, whatever block size each host uses.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_support.h"
#include "plugin/product.h"
#include "tests/ardour_render.h"
#include "tests/command_support.h"

namespace fs = std::filesystem;

namespace {

using namespace lv2test;

using Output = testsupport::CommandOutput;
using testsupport::replaceInFile;
using testsupport::slurpFile;

// Every command sees the build's bundle first on LV2_PATH.
Output runCommand(const std::string& command)
{
    return testsupport::runShell("LV2_PATH='" FERNQUILL_LV2_PATH "' " + command);
}

class Lv2Hosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/fernquill-lv2-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(Lv2Hosts, TurtleValidatesAgainstTheLv2Schemas)
{
    REQUIRE_TOOL("sord_validate");
    std::string files;
    for (const char* schemas : {FERNQUILL_LV2_SCHEMAS "/schemas.lv2", FERNQUILL_LV2_SCHEMAS "/core.lv2",
                                FERNQUILL_LV2_SCHEMAS "/presets.lv2"})
        for (const auto& e : fs::directory_iterator(schemas))
            if (e.path().extension() == ".ttl") files += " '" + e.path().string() + "'";
    const std::string bundle = std::string(FERNQUILL_LV2_PATH) + "/fernquill.lv2";
    const Output o =
        runCommand("sord_validate" + files + " '" + bundle + "/manifest.ttl' '" + bundle + "/fernquill.ttl' '" + bundle +
                   "/presets.ttl'");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Found 0 errors"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("warning"), std::string::npos) << o.text;
}

// lilv prefers the copy of the bundle with the higher version numbers, so a
// stale copy left in ~/.lv2 must lose to a newer package: the numbers follow
// the project's version, the minor one even (LV2 reads odd as a development
// build) and beyond the 2/0 that bundles before 1.0.0's carried.
TEST_F(Lv2Hosts, VersionNumbersFollowTheProjectVersion)
{
    std::ifstream f(std::string(FERNQUILL_LV2_PATH) + "/fernquill.lv2/fernquill.ttl");
    const std::string ttl((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto number = [&](const std::string& key) {
        const std::size_t at = ttl.find(key + " ");
        return at == std::string::npos ? -1 : std::atoi(ttl.c_str() + at + key.size() + 1);
    };
    const int minor = number("lv2:minorVersion");
    EXPECT_GT(minor, 2);
    EXPECT_EQ(minor % 2, 0);
    EXPECT_EQ(minor / 2, FERNQUILL_VERSION_MAJOR * 100 + FERNQUILL_VERSION_MINOR);
    EXPECT_EQ(number("lv2:microVersion"), FERNQUILL_VERSION_PATCH);
}

// lilv's reading of the bundle, port by port, against the tables the code
// uses: the Turtle is generated from them, and this proves what a host sees.
TEST_F(Lv2Hosts, Lv2InfoShowsThePortsOfTheParameterTable)
{
    REQUIRE_TOOL("lv2info");
    const Output o = runCommand(std::string("lv2info ") + kUri);
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Name:              Fernquill"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("http://lv2plug.in/ns/lv2core#hardRTCapable"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("inPlaceBroken"), std::string::npos) << o.text;

    // "Port N:" blocks of "Key: value" lines.
    std::map<int, std::map<std::string, std::string>> ports;
    std::istringstream lines(o.text);
    int current = -1;
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.rfind("Port ", 0) == 0) {
            current = std::atoi(line.c_str() + 5);
            continue;
        }
        const auto colon = line.find(':');
        if (current >= 0 && colon != std::string::npos) {
            const auto value = line.find_first_not_of(' ', colon + 1);
            std::string& slot = ports[current][line.substr(0, colon)];
            if (slot.empty() && value != std::string::npos) slot = line.substr(value);
        }
    }
    ASSERT_EQ(ports.size(), static_cast<std::size_t>(kPortCount)) << o.text;
    for (uint32_t i = 0; i < kFirstControl; ++i) {
        EXPECT_EQ(ports[i]["Symbol"], kAudioPorts[i].symbol);
        EXPECT_EQ(ports[i]["Name"], kAudioPorts[i].name);
        EXPECT_EQ(ports[i].count("Default"), 0u);
    }
    for (int32_t p = 0; p < kParamCount; ++p) {
        auto& port = ports[static_cast<int>(controlPort(static_cast<ParamIndex>(p)))];
        EXPECT_EQ(port["Symbol"], kParams[p].symbol);
        EXPECT_EQ(port["Name"], kParams[p].name);
        EXPECT_EQ(std::strtof(port["Default"].c_str(), nullptr), kParams[p].defaultValue) << port["Default"];
        EXPECT_EQ(std::strtof(port["Minimum"].c_str(), nullptr), kParams[p].minimum);
        EXPECT_EQ(std::strtof(port["Maximum"].c_str(), nullptr), kParams[p].maximum);
    }
}

using testsupport::coreRender;
using testsupport::readFloats;
using testsupport::Stereo;

void writeFloatWav(const std::string& path, const Stereo& data, int rate)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < data[0].size(); ++i) {
        interleaved.push_back(data[0][i]);
        interleaved.push_back(data[1][i]);
    }
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(data[0].size())),
              static_cast<sf_count_t>(data[0].size()));
    sf_close(f);
}

struct Setting {
    const char* what;
    int rate;
    float values[kParamCount];
};

// lv2apply hands control values through unchanged, so past-the-range values
// reach the plug-in as a hostile host would send them.
const Setting kSettings[] = {
    {"defaults", 44100, {0.1f, 1.0f, 1.0f}},
    {"hot and mixed", 48000, {0.4f, 0.8f, 0.7f}},
    {"deep ladder", 96000, {0.7f, 0.5f, 0.3f}},
    {"past the range", 48000, {1.5f, 1.0f, 1.25f}},
};

std::string controlArgs(const char* flag, const char* separator, const float (&values)[kParamCount])
{
    std::string args;
    for (int32_t i = 0; i < kParamCount; ++i) {
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(values[i]));
        args += std::string(" ") + flag + " " + kParams[i].symbol + separator + value;
    }
    return args;
}

void expectSameBits(const Stereo& want, const Stereo& got)
{
    ASSERT_EQ(got.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(got[c].size(), want[c].size()) << "channel " << c;
        EXPECT_EQ(std::memcmp(got[c].data(), want[c].data(), sizeof(float) * want[c].size()), 0) << "channel " << c;
    }
}

TEST_F(Lv2Hosts, Lv2ApplyRendersTheSignalCoreBitForBit)
{
    REQUIRE_TOOL("lv2apply");
    constexpr int kFrames = 20011;  // no host block size divides it
    const Stereo in = {testChannel(kFrames, 21), testChannel(kFrames, 22)};
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.what);
        writeFloatWav(path("in.wav"), in, s.rate);
        const Output o = runCommand("lv2apply -i '" + path("in.wav") + "' -o '" + path("out.wav") + "'" +
                                    controlArgs("-c", " ", s.values) + " " + kUri);
        ASSERT_EQ(o.status, 0) << o.text;
        expectSameBits(coreRender(in, static_cast<float>(s.rate), s.values), readFloats(path("out.wav")));
    }
}

TEST_F(Lv2Hosts, Lv2FileRendersTheSignalCoreBitForBitAtAnyBlockSize)
{
    REQUIRE_TOOL("lv2file");
    constexpr int kFrames = 20011;
    const Stereo in = {testChannel(kFrames, 31), testChannel(kFrames, 32)};
    const Setting& s = kSettings[1];
    writeFloatWav(path("in.wav"), in, s.rate);
    const Stereo want = coreRender(in, static_cast<float>(s.rate), s.values);
    for (int block : {1, 64, 333, 8192}) {
        SCOPED_TRACE(block);
        fs::remove(path("out.wav"));
        const Output o = runCommand("lv2file --ignore-clipping -b " + std::to_string(block) + " -i '" + path("in.wav") +
                                    "' -o '" + path("out.wav") + "'" + controlArgs("-p", ":", s.values) + " " + kUri);
        ASSERT_EQ(o.status, 0) << o.text;
        expectSameBits(want, readFloats(path("out.wav")));
    }
}

}  // namespace

// ---- Ardour ----------------------------------------------------------------

// A real DAW: Ardour finds the bundle in the private LV2_PATH, loads it into
// a headless session after its own sine generator, and renders the session
// through it with its command-line exporter: past the first ladder's length,
// the signal core's samples to within two float steps (tests/ardour_render.h).
TEST_F(Lv2Hosts, ArdourRendersASessionThroughThePlugin)
{
    REQUIRE_TOOL("ardour7-lua");
    REQUIRE_TOOL("ardour7-export");
    const std::string home = path("home"), session = path("session");
    fs::create_directories(home);
    const std::string env =
        "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/.config' XDG_CACHE_HOME='" + home + "/.cache' timeout 40 ";
    const Output made = runCommand(env + "ardour7-lua '" FERNQUILL_ARDOUR_SCRIPT "' '" + session + "' mix " + kUri);
    ASSERT_EQ(made.status, 0) << made.text;
    for (const std::string line : {"plugin Fernquill", "control Input 0 1 0.100000001", "control Output 0 1 1",
                                   "control Dry/Wet 0 1 1", "set 0.400000006"})
        EXPECT_NE(made.text.find(line + "\n"), std::string::npos) << line << "\n" << made.text;

    ASSERT_NE(slurpFile(session + "/mix.ardour").find(kUri), std::string::npos);
    const float values[kParamCount] = {0.4f, 1.0f, 1.0f};
    testsupport::expectArdourExportIsTheSignalCores("LV2_PATH='" FERNQUILL_LV2_PATH "' " + env, session, dir_, values);
}
