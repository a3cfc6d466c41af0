// The factory presets as users get them: the FXP programs hold the table's
// values in the layout VST 2 hosts read, vst2host loads each into the VST 2.4
// plug-in, and lilv finds each in the LV2 bundle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugin/product.h"
#include "presets/factory.h"

namespace {

using namespace fernquill;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, which the callers' size and content checks
// then report.
Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Has no bounds check, so callers first make sure of the size. Each byte is widened before its
// shift, since a byte of 0x80 or more shifted by 24 would not fit an int. 00 00 03 E8 gives 1000.
uint32_t bigEndian(const Bytes& b, std::size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

std::string fxpPath(const FactoryPreset& p)
{
    return std::string(FERNQUILL_FXP_DIR) + "/" + p.stem + ".fxp";
}

// Returns the command's output with its error stream merged in, which is how the LV2 test gets to
// see the shell's message about a missing tool. status is what pclose reports, not the bare exit
// code, so callers compare it only with 0; it is -1 if no pipe could be opened.
std::string run(const std::string& command, int& status)
{
    std::string out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    // Reads to the end before pclose, so a command with much output is neither blocked on a full
    // pipe nor cut off.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    status = pclose(pipe);
    return out;
}

TEST(FactoryPresets, FxpProgramsHoldTheTable)
{
    for (const FactoryPreset& p : kFactoryPresets) {
        const Bytes b = readFile(fxpPath(p));
        // A 60-byte header and the state. This check is fatal because the fixed offsets below are
        // read without further tests. With 12 bytes of state the file has 72, and its size field
        // must say 64.
        ASSERT_EQ(b.size(), 60u + kStateSize) << p.stem;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "CcnK");
        EXPECT_EQ(bigEndian(b, 4), b.size() - 8) << "the size counts what follows it";
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "FPCh") << "a program held as the plug-in's chunk";
        EXPECT_EQ(bigEndian(b, 12), 1u);
        EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 20), "rvx3");
        EXPECT_EQ(bigEndian(b, 20), 1000u);  // the VST 2.4 plug-in's version, 1.0.0
        EXPECT_EQ(bigEndian(b, 24), 3u);
        // One byte more than the 28-byte name field, so a name that fills the field is still
        // terminated.
        char name[29] = {};
        std::memcpy(name, b.data() + 28, 28);
        EXPECT_STREQ(name, p.name);
        EXPECT_EQ(bigEndian(b, 56), static_cast<uint32_t>(kStateSize));
        // Starts at -1, outside the controls' range, so a value that decodeState left unwritten is
        // not mistaken for a decoded one.
        float values[kParamCount] = {-1.0f, -1.0f, -1.0f};
        ASSERT_TRUE(decodeState(b.data() + 60, kStateSize, values));
        for (int32_t i = 0; i < kParamCount; ++i) {
            EXPECT_EQ(values[i], p.values[i]) << p.stem << " " << kParams[i].name;
        }
    }
}

// The VST 3 presets: the processor's class id, its state (the same 12 bytes)
// and an empty controller state, found through the chunk list.
TEST(FactoryPresets, VstPresetsHoldTheTable)
{
#if !defined(FERNQUILL_VST3_PRESET_DIR)
    GTEST_SKIP() << "this tree has no VST 3 face";
#else
    // Reads n bytes from the highest down, so the first byte in the file ends up lowest: 02 00 00
    // 00 gives 2. It serves both the 4-byte and the 8-byte fields.
    auto little = [](const Bytes& b, std::size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | b[at + i];
        return v;
    };
    for (const FactoryPreset& p : kFactoryPresets) {
        const Bytes b = readFile(std::string(FERNQUILL_VST3_PRESET_DIR) + "/" + p.name + ".vstpreset");
        // The header is 48 bytes: tag 4, version 4, class id 32 and the chunk list's offset 8. All
        // of it must be there before that offset is read.
        ASSERT_GE(b.size(), 48u) << p.name;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VST3");
        EXPECT_EQ(little(b, 4, 4), 1u);
        // Hosts match a preset to the plug-in by this text; it never changes.
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 40), "8A6B61C5794D9C7AAE63402018A2860B");
        const std::size_t list = little(b, 40, 8);
        // The list closes the file: 8 bytes of tag and count, then two entries of 20, each with a
        // 4-byte id, an 8-byte offset and an 8-byte size. With the list at 60 the file would end
        // at 108. This also keeps the entry reads below inside the file.
        ASSERT_EQ(b.size(), list + 8 + 2 * 20);
        EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "List");
        ASSERT_EQ(little(b, list + 4, 4), 2u);
        EXPECT_EQ(std::string(b.begin() + list + 8, b.begin() + list + 12), "Comp");
        const std::size_t at = little(b, list + 12, 8), size = little(b, list + 20, 8);
        ASSERT_EQ(size, static_cast<std::size_t>(kStateSize));
        float values[kParamCount] = {-1.0f, -1.0f, -1.0f};
        ASSERT_TRUE(decodeState(b.data() + at, kStateSize, values));
        for (int32_t i = 0; i < kParamCount; ++i) {
            EXPECT_EQ(values[i], p.values[i]) << p.name << " " << kParams[i].name;
        }
        EXPECT_EQ(std::string(b.begin() + list + 28, b.begin() + list + 32), "Cont");
        // The second entry starts at list + 28, and its size follows the 4-byte id and the 8-byte
        // offset, at list + 40.
        EXPECT_EQ(little(b, list + 40, 8), 0u) << "the controller keeps no state of its own";
    }
#endif
}

// A host loads the program into the plug-in, which then holds its values.
TEST(FactoryPresets, Vst2hostLoadsEachIntoThePlugin)
{
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char pattern[] = "/tmp/fernquill-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // A short silent 32-bit float stereo WAV.
    {
        // A frame is two channels of 4 bytes, so 64 frames take 512 bytes.
        const uint32_t frames = 64, bytes = frames * 8;
        Bytes wav;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                wav.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        auto u16 = [&](uint32_t v) {
            wav.push_back(static_cast<unsigned char>(v));
            wav.push_back(static_cast<unsigned char>(v >> 8));
        };
        auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
        // The comma operators run from left to right, so the fields are appended in file order.
        // The RIFF size counts what follows it, 36 header bytes and the samples, here 548. Format
        // 3 is IEEE float.
        tag("RIFF"), u32(36 + bytes), tag("WAVE"), tag("fmt "), u32(16), u16(3), u16(2), u32(48000), u32(48000 * 8),
            u16(8), u16(32), tag("data"), u32(bytes);
        wav.resize(wav.size() + bytes, 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the host opens it.
        std::ofstream(dir + "/in.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                              static_cast<std::streamsize>(wav.size()));
    }
    for (const FactoryPreset& p : kFactoryPresets) {
        int status = 0;
        // Every preset gets a host process of its own, so no values from the preset before it can
        // linger in the plug-in.
        const std::string out = run(std::string("'") + FERNQUILL_VST2HOST + "' render '" + FERNQUILL_VST2_LIBRARY +
                                        "' '" + dir + "/in.wav' '" + dir + "/out.wav' --preset '" + fxpPath(p) +
                                        "' --save-state '" + dir + "/state.bin'",
                                    status);
        ASSERT_EQ(status, 0) << out;
        unsigned char want[kStateSize];
        // The expected bytes come from the table through encodeState, and the saved state must
        // match them byte for byte, not just within a tolerance.
        encodeState(p.values, want);
        EXPECT_EQ(readFile(dir + "/state.bin"), Bytes(want, want + kStateSize)) << p.stem;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(FactoryPresets, LilvFindsEachInTheBundle)
{
    int status = 0;
    const std::string out =
        run(std::string("LV2_PATH='") + FERNQUILL_LV2_PATH + "' lv2info urn:tallowmere:fernquill", status);
    if (status != 0 && out.find("not found") != std::string::npos) {
        GTEST_SKIP() << "lv2info is not installed";
    }
    ASSERT_EQ(status, 0) << out;
    for (const FactoryPreset& p : kFactoryPresets) {
        // The newline belongs to the search text, so a preset whose name only begins with this one
        // does not count as found.
        EXPECT_NE(out.find(std::string("\t         ") + p.name + "\n"), std::string::npos) << p.name << "\n" << out;
    }
}

}  // namespace
