// For the tests that render through hosts and tools as commands and compare
// with the signal core (Ardour's exporter for the LV2 and VST 3 editions,
// lv2apply, lv2file): the float WAV files they write, read back without a
// conversion; the signal core's own render of the same input; and one
// Ardour session's export, checked against that render. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "plugin/product.h"
#include "tests/command_support.h"

namespace testsupport {

using Stereo = std::vector<std::vector<float>>;

// Both channels of a stereo float file, or nothing if it is not one.
inline Stereo readFloats(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr || info.channels != 2) {
        if (f != nullptr) sf_close(f);
        return {};
    }
    // Float files only: a conversion on the way would hide a changed bit.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << path;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Stereo out(2);
    for (sf_count_t i = 0; i < info.frames; ++i) {
        out[0].push_back(interleaved[static_cast<std::size_t>(2 * i)]);
        out[1].push_back(interleaved[static_cast<std::size_t>(2 * i + 1)]);
    }
    return out;
}

// The signal core's 32-bit path over the whole input in one block, seeded as
// the first instance of a fresh process is: from the first two rand() values
// of the default sequence.
inline Stereo coreRender(const Stereo& in, float rate, const float (&values)[fernquill::kParamCount])
{
    std::srand(1);
    fernquill::SignalState state;
    fernquill::seedSignalState(state);
    const int frames = static_cast<int>(in[0].size());
    Stereo out(2, std::vector<float>(in[0].size()));
    const float* inPtrs[2] = {in[0].data(), in[1].data()};
    float* outPtrs[2] = {out[0].data(), out[1].data()};
    fernquill::processFloatBlock(state, fernquill::settingsForBlock(rate, values), inPtrs, outPtrs, frames);
    return out;
}

// Ardour's session `mix` in `session`, made by a test with Fernquill after
// its own sine generator at 48 kHz and holding `values`: one second of it
// exported into `dir` as it is (wet.wav), then with the plug-in switched off
// (dry.wav, the plug-in's input). Ardour runs the session before the export
// range starts, so the plug-in's memory and noise words there are Ardour's
// to decide: past the first ladder's length every sample must be the signal
// core's to within the two float steps that the output dither of two noise
// sequences can put between them. `env` opens each command line (the
// private home and folders, a timeout).
inline void expectArdourExportIsTheSignalCores(const std::string& env, const std::string& session,
                                               const std::string& dir, const float (&values)[fernquill::kParamCount])
{
    const std::string file = session + "/mix.ardour", wetFile = dir + "/wet.wav", dryFile = dir + "/dry.wav";
    // One second of session range (Ardour counts in 282240000ths of a second).
    ASSERT_TRUE(replaceInFile(file, "<Locations/>",
                              "<Locations><Location id=\"90001\" name=\"session\" start=\"a0\" end=\"a282240000\" "
                              "flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>"));
    // Ardour's exporter now and then stalls for good right after it starts
    // writing, on a loaded machine (seen with two cores busy: about one
    // export in ten, with the plug-in active or switched off), so an export
    // that runs into env's timeout (status 124) is made once more.
    const auto exportTo = [&](const std::string& out) {
        const std::string command = env + "ardour7-export -b float -o '" + out + "' '" + session + "' mix";
        CommandOutput o = runShell(command);
        if (o.status == 124) {
            std::fprintf(stderr, "ardour7-export stalled; exporting %s once more\n", out.c_str());
            std::remove(out.c_str());
            o = runShell(command);
        }
        return o;
    };
    const CommandOutput wet = exportTo(wetFile);
    ASSERT_EQ(wet.status, 0) << wet.text;
    ASSERT_TRUE(replaceInFile(file, "name=\"Fernquill\" active=\"1\"", "name=\"Fernquill\" active=\"0\""));
    const CommandOutput dry = exportTo(dryFile);
    ASSERT_EQ(dry.status, 0) << dry.text;

    const Stereo in = readFloats(dryFile), out = readFloats(wetFile);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(in[0].size(), 48000u);
    ASSERT_EQ(out[0].size(), in[0].size());
    const Stereo want = coreRender(in, 48000.0f, values);
    int64_t worst = 0, moved = 0;
    std::size_t worstAt = 0;
    int worstChannel = 0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 32; i < in[c].size(); ++i) {
            int32_t a, b;
            std::memcpy(&a, &want[c][i], 4);
            std::memcpy(&b, &out[c][i], 4);
            const int64_t steps = std::llabs(static_cast<int64_t>(a) - b);
            if (steps > worst) {
                worst = steps;
                worstAt = i;
                worstChannel = c;
            }
            moved += out[c][i] != in[c][i];
        }
    // Where it parts, so that a rare failure says what Ardour did there.
    EXPECT_LE(worst, 2) << "float steps between Ardour's render and the signal core's, worst at channel "
                        << worstChannel << " frame " << worstAt << ": input " << in[worstChannel][worstAt]
                        << ", Ardour " << out[worstChannel][worstAt] << ", signal core " << want[worstChannel][worstAt];
    EXPECT_GT(moved, 90000) << "the plug-in did not process the session";
}

}  // namespace testsupport
