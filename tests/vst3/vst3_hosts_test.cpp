// The VST 3 bundle in a real host, Ardour 7: its VST 3 scanner loads the
// bundle in a process of its own and must find Fernquill with a stereo
// input and output; a headless session renders through the VST 3 edition
// with values set, saved into the session file and restored from it. Each
// run gives Ardour a private home, configuration and cache, and a private
// copy of the bundle that VST3_PATH points at, so nothing of the user's is
// read or written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/product.h"
#include "tests/ardour_render.h"
#include "tests/command_support.h"

namespace fs = std::filesystem;

namespace {

using namespace fernquill;

using Output = testsupport::CommandOutput;
using testsupport::replaceInFile;
using testsupport::runShell;
using testsupport::slurpFile;

Output runCommand(const std::string& command)
{
    return runShell(command);
}

constexpr char kArdourLibraries[] = "/usr/lib/ardour7";
constexpr char kScanner[] = "/usr/lib/ardour7/ardour-vst3-scanner";

std::string decodeBase64(const std::string& text)
{
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int have = 0;
    for (char c : text) {
        const auto d = kDigits.find(c);
        if (d == std::string::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(d);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out += static_cast<char>((bits >> have) & 0xFF);
        }
    }
    return out;
}

std::string encodeBase64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

std::string stateBytes(float a, float b, float c)
{
    const float values[kParamCount] = {a, b, c};
    unsigned char state[kStateSize];
    encodeState(values, state);
    return std::string(reinterpret_cast<const char*>(state), kStateSize);
}

class Vst3Hosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/fernquill-vst3-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string home = path("home");
        fs::create_directories(home);
        env_ = "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/.config' XDG_CACHE_HOME='" + home +
               "/.cache' XDG_DATA_HOME='" + home + "/.local/share' VST3_PATH='" + path("vst3") + "' timeout 40 ";
        // Ardour trusts its scan cache only where it is newer than the
        // module in whole seconds: the private copy is made older.
        fs::create_directories(path("vst3"));
        fs::copy(FERNQUILL_VST3_BUNDLE, bundle(), fs::copy_options::recursive);
        const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(30);
        for (const auto& e : fs::recursive_directory_iterator(bundle()))
            fs::last_write_time(e.path(), past);
        fs::last_write_time(bundle(), past);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string bundle() const { return path("vst3/Fernquill.vst3"); }

    Output scan() const
    {
        return runCommand(env_ + "env LD_LIBRARY_PATH='" + kArdourLibraries + "' '" + kScanner + "' -v -f '" +
                          bundle() + "'");
    }

    std::string dir_;
    std::string env_;
};

TEST_F(Vst3Hosts, ArdourScannerFindsFernquillWithAStereoPair)
{
    if (access(kScanner, X_OK) != 0) GTEST_SKIP() << "Ardour's VST 3 scanner is not installed (scripts/setup.sh)";
    const Output o = scan();
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Found Plugin: Fernquill"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("<VST3Info "), o.text.rfind("<VST3Info ")) << "more than one plug-in:\n" << o.text;
    for (const char* field : {"uid=\"8A6B61C5794D9C7AAE63402018A2860B\"", "name=\"Fernquill\"", "vendor=\"tallowmere\"",
                              "category=\"Fx|Distortion|Stereo\"", "n_inputs=\"2\"", "n_outputs=\"2\"",
                              "n_aux_inputs=\"0\"", "n_aux_outputs=\"0\"", "n_midi_inputs=\"0\""})
        EXPECT_NE(o.text.find(field), std::string::npos) << field << "\n" << o.text;
    EXPECT_NE(o.text.find(std::string("version=\"") + kVersion + "\""), std::string::npos) << o.text;
}

// A real DAW: Ardour finds the VST 3 edition by name through its scan
// cache, loads it into a headless session after its own sine generator,
// saves the values it set into the session file (the processor's state, our
// 12 bytes) and restores them from it, then renders the session, restored
// from a changed state, with its command-line exporter: past the first
// ladder's length, the signal core's samples to within two float steps
// (tests/ardour_render.h).
TEST_F(Vst3Hosts, ArdourRendersASessionThroughTheVst3Edition)
{
    if (access(kScanner, X_OK) != 0) GTEST_SKIP() << "Ardour's VST 3 scanner is not installed (scripts/setup.sh)";
    REQUIRE_TOOL("ardour7-lua");
    REQUIRE_TOOL("ardour7-export");
    const Output scanned = scan();
    ASSERT_EQ(scanned.status, 0) << scanned.text;
    const std::string session = path("session"), script = FERNQUILL_ARDOUR_VST3_SCRIPT;
    const Output made = runCommand(env_ + "ardour7-lua '" + script + "' make '" + session + "' mix");
    ASSERT_EQ(made.status, 0) << made.text;
    for (const std::string line :
         {"plugin Fernquill 8A6B61C5794D9C7AAE63402018A2860B", "control Input 0 1 0.100000001", "control Output 0 1 1",
          "control Dry/Wet 0 1 1", "set Input 0.400000006", "set Output 0.800000012", "set Dry/Wet 0.699999988"})
        EXPECT_NE(made.text.find(line + "\n"), std::string::npos) << line << "\n" << made.text;

    // The session file holds the processor's state: our 12 bytes.
    const std::string file = session + "/mix.ardour";
    const std::string xml = slurpFile(file);
    ASSERT_NE(xml.find("type=\"vst3\" unique-id=\"8A6B61C5794D9C7AAE63402018A2860B\""), std::string::npos);
    const auto chunkAt = xml.find("<chunk>");
    ASSERT_NE(chunkAt, std::string::npos) << xml;
    const std::string encoded = xml.substr(chunkAt + 7, xml.find("</chunk>", chunkAt) - chunkAt - 7);
    std::string chunk = decodeBase64(encoded);
    const auto stateAt = chunk.find(stateBytes(0.4f, 0.8f, 0.7f));
    ASSERT_NE(stateAt, std::string::npos) << "the saved chunk does not hold the values set";

    const Output loaded = runCommand(env_ + "ardour7-lua '" + script + "' load '" + session + "' mix");
    ASSERT_EQ(loaded.status, 0) << loaded.text;
    for (const std::string line : {"loaded Fernquill 8A6B61C5794D9C7AAE63402018A2860B", "restored Input 0.400000006",
                                   "restored Output 0.800000012", "restored Dry/Wet 0.699999988"})
        EXPECT_NE(loaded.text.find(line + "\n"), std::string::npos) << line << "\n" << loaded.text;

    // Ardour also writes its own copy of each value beside the chunk: with
    // other values in the chunk alone, what it restores and renders must be
    // the chunk's, which only the plug-in's state reads.
    chunk.replace(stateAt, kStateSize, stateBytes(0.25f, 0.5f, 0.75f));
    ASSERT_TRUE(replaceInFile(file, "<chunk>" + encoded + "</chunk>", "<chunk>" + encodeBase64(chunk) + "</chunk>"));
    const Output reloaded = runCommand(env_ + "ardour7-lua '" + script + "' load '" + session + "' mix");
    ASSERT_EQ(reloaded.status, 0) << reloaded.text;
    for (const std::string line : {"restored Input 0.25", "restored Output 0.5", "restored Dry/Wet 0.75"})
        EXPECT_NE(reloaded.text.find(line + "\n"), std::string::npos) << line << "\n" << reloaded.text;
    const float values[kParamCount] = {0.25f, 0.5f, 0.75f};

    testsupport::expectArdourExportIsTheSignalCores(env_, session, dir_, values);
}

}  // namespace
