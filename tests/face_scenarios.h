// The scenarios the CLAP, VST 3 and LV2 face tests run alike, each taking
// the face through a small adapter (a callable that makes an instance and
// drives it in its format's terms), so that a test file says only what is
// its own face's:
//   - the sound over a plan of blocks and parameter changes, against the
//     VST 2.4 plug-in given the same changes between pieces of each block;
//   - the format's reset, which forgets the audio as a new instance would;
//   - every value's text reading back to a value with the same text;
//   - the values the floating-point environment scenarios feed every face.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"
#include "dsp/output_stage.h"
#include "plugin/product.h"
#include "tests/face_support.h"

namespace facetest {

// ---- Sound over a plan of blocks -----------------------------------------------

// One parameter change at a frame offset within its block.
struct Change {
    uint32_t offset;
    uint32_t id;
    float value;
};

struct PlannedBlock {
    uint32_t frames;
    std::vector<Change> changes;  // in offset order
};

inline constexpr uint32_t kPlannedFrames = 12000;

// kind 0: no changes; 1: every parameter at offset 0; 2: changes at several
// offsets inside each block, some parameters twice, some at one offset. The
// values come from `sent` in turn: what a host may send, and what only a
// hostile one does.
inline std::vector<PlannedBlock> plan(int kind, const std::vector<float>& sent)
{
    const uint32_t sizes[] = {512, 1, 1000, 333, 4096, 64, 2048, 7, 1500};
    std::vector<PlannedBlock> blocks;
    uint32_t pos = 0;
    std::size_t pick = 0;
    auto next = [&] { return sent[pick++ % sent.size()]; };
    for (std::size_t b = 0; pos < kPlannedFrames; ++b) {
        const uint32_t n = std::min<uint32_t>(sizes[b % (sizeof sizes / sizeof sizes[0])], kPlannedFrames - pos);
        PlannedBlock block{n, {}};
        if (kind == 1) {
            for (uint32_t id = 0; id < static_cast<uint32_t>(fernquill::kParamCount); ++id)
                block.changes.push_back({0, id, next()});
        } else if (kind == 2) {
            const uint32_t offsets[] = {0, std::min(1u, n - 1), n / 3, n / 3, n / 2, n - 1};
            for (std::size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
                block.changes.push_back({offsets[i], static_cast<uint32_t>((b + i) % fernquill::kParamCount), next()});
        }
        blocks.push_back(block);
        pos += n;
    }
    return blocks;
}

// The VST 2.4 plug-in over the plan: each block cut at its changes, the
// change made between the pieces.
template <class Sample>
void renderVst(VstInstance& fx, const std::vector<PlannedBlock>& blocks, const std::vector<Sample>& inL,
               const std::vector<Sample>& inR, std::vector<Sample>& outL, std::vector<Sample>& outR)
{
    uint32_t start = 0;
    for (const PlannedBlock& b : blocks) {
        uint32_t at = 0;
        auto piece = [&](uint32_t to) {
            if (to > at)
                fx.process(inL.data() + start + at, inR.data() + start + at, outL.data() + start + at,
                           outR.data() + start + at, static_cast<int32_t>(to - at));
            at = to;
        };
        for (const Change& c : b.changes) {
            piece(c.offset);
            fx.e->setParameter(fx.e, static_cast<int32_t>(c.id), c.value);
        }
        piece(b.frames);
        start += b.frames;
    }
}

// The face over the plan, bit for bit against the VST 2.4 plug-in, at each
// rate and for each kind of plan, both seeded alike. The adapter is called
// as renderFace(rate, blocks, inL, inR, outL, outR, fx) right after the
// seeding: it makes its instance (which draws its seed then), renders the
// plan into outL and outR and checks what its face holds afterwards against
// fx, which has rendered the same plan.
template <class Sample, class RenderFace>
void expectSameSoundAsVst2(const char* vst2Library, const std::vector<float>& sent, const std::vector<double>& rates,
                           const std::vector<int>& kinds, RenderFace renderFace)
{
    Library vst(vst2Library);
    const std::vector<double> wideL = testSignal(kPlannedFrames, 1), wideR = testSignal(kPlannedFrames, 2);
    std::vector<Sample> inL(wideL.begin(), wideL.end()), inR(wideR.begin(), wideR.end());
    for (double rate : rates) {
        for (int kind : kinds) {
            SCOPED_TRACE(std::to_string(sizeof(Sample) * 8) + "-bit at " + std::to_string(rate) + ", plan " +
                         std::to_string(kind));
            const std::vector<PlannedBlock> blocks = plan(kind, sent);
            std::srand(77);
            VstInstance fx(vst, fernquill::narrowToFloat(rate));
            ASSERT_NE(fx.e, nullptr);
            std::vector<Sample> vstL(kPlannedFrames), vstR(kPlannedFrames);
            std::vector<Sample> outL(kPlannedFrames, Sample(9)), outR(kPlannedFrames, Sample(9));
            renderVst(fx, blocks, inL, inR, vstL, vstR);
            std::srand(77);
            renderFace(rate, blocks, inL, inR, outL, outR, fx);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(std::memcmp(vstL.data(), outL.data(), sizeof(Sample) * kPlannedFrames), 0);
            EXPECT_EQ(std::memcmp(vstR.data(), outR.data(), sizeof(Sample) * kPlannedFrames), 0);
        }
    }
}

// ---- Reset ---------------------------------------------------------------------

// What a reset scenario's adapter is given: a loud stretch (to be played
// with Input at 1.0 from its first frame), room for its output, and the
// silence that follows.
template <class Sample>
struct ResetSignals {
    static constexpr uint32_t kLoud = 4096, kQuiet = 512;
    std::vector<Sample> loudL = std::vector<Sample>(kLoud), loudR = std::vector<Sample>(kLoud);
    std::vector<Sample> outL = std::vector<Sample>(kLoud), outR = std::vector<Sample>(kLoud);
    std::vector<Sample> silence = std::vector<Sample>(kQuiet, Sample(0));

    ResetSignals()
    {
        for (uint32_t i = 0; i < kLoud; ++i) {
            loudL[i] = static_cast<Sample>(0.9 * std::sin(0.05 * i));
            loudR[i] = static_cast<Sample>(-0.8 * std::sin(0.031 * i));
        }
    }
};

// A loud block, the format's reset, then silence: the same bits as a new
// instance whose noise words stand where the reset one's do (each frame
// steps them once; a reset leaves them going). Without the reset, the old
// audio rings on. The adapter is called as run(reset, signals, quietL,
// quietR) right after seeding, twice (without the reset, then with it): it
// makes a new instance at the rate, plays the loud block, resets if asked,
// and plays the silence into quietL and quietR.
template <class Sample, class Run>
void expectResetForgetsTheAudio(double rate, Run run)
{
    using Signals = ResetSignals<Sample>;
    constexpr uint32_t kLoud = Signals::kLoud, kQuiet = Signals::kQuiet;
    Signals signals;
    std::vector<Sample> quietL[2], quietR[2];  // without and with the reset
    for (int reset = 0; reset < 2; ++reset) {
        quietL[reset].assign(kQuiet, Sample(9));
        quietR[reset].assign(kQuiet, Sample(9));
        std::srand(5);
        run(reset == 1, signals, quietL[reset], quietR[reset]);
        if (::testing::Test::HasFatalFailure()) return;
    }

    std::srand(5);
    fernquill::SignalState fresh;
    fernquill::seedSignalState(fresh);
    for (uint32_t i = 0; i < kLoud; ++i) {
        fresh.noiseL = fernquill::nextNoise(fresh.noiseL);
        fresh.noiseR = fernquill::nextNoise(fresh.noiseR);
    }
    using fernquill::kParams;
    const float values[fernquill::kParamCount] = {1.0f, kParams[fernquill::kOutput].defaultValue,
                                                  kParams[fernquill::kDryWet].defaultValue};
    std::vector<Sample> wantL(kQuiet), wantR(kQuiet);
    const Sample* in[2] = {signals.silence.data(), signals.silence.data()};
    Sample* want[2] = {wantL.data(), wantR.data()};
    const fernquill::BlockSettings settings = fernquill::settingsForBlock(fernquill::narrowToFloat(rate), values);
    if constexpr (sizeof(Sample) == sizeof(double)) {
        fernquill::processDoubleBlock(fresh, settings, in, want, kQuiet);
    } else {
        fernquill::processFloatBlock(fresh, settings, in, want, kQuiet);
    }
    EXPECT_EQ(std::memcmp(quietL[1].data(), wantL.data(), sizeof(Sample) * kQuiet), 0);
    EXPECT_EQ(std::memcmp(quietR[1].data(), wantR.data(), sizeof(Sample) * kQuiet), 0);
    double heldOver = 0.0, afterReset = 0.0;
    for (uint32_t i = 0; i < kQuiet; ++i) {
        heldOver = std::max(heldOver, std::fabs(static_cast<double>(quietL[0][i])));
        afterReset = std::max(afterReset, std::fabs(static_cast<double>(quietL[1][i])));
    }
    // The float bounds, the tighter of each pair the faces' tests once used.
    EXPECT_GT(heldOver, 0.1f) << "without the reset the old audio rings on";
    EXPECT_LT(afterReset, 1.0e-6f);
}

// ---- Texts ---------------------------------------------------------------------

// Every value's text reads back to a value with the same text, for floats in
// steps over the whole range (negative ones too small for the digits among
// them), through the face's own text calls: show(id, value, text) and
// read(id, text, value) in the face's text type, narrow(text) as UTF-8. A
// text with digits must read back at all; one without (an overflow or NaN
// text) may be refused.
template <class Text, class Show, class Read, class Narrow>
void expectEveryTextReadsBack(Show show, Read read, Narrow narrow)
{
    constexpr uint64_t kStep = 12289;  // prime: the steps meet every exponent and many mantissas
    std::vector<float> values;
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += kStep) {
        const auto word = static_cast<uint32_t>(bits);
        float v = 0.0f;
        std::memcpy(&v, &word, sizeof v);
        values.push_back(v);
    }
    for (float v : {-0.0f, 0.0f, -1.4e-45f, 1.4e-45f, -9.99999e-6f, -1.0e-5f, -1.00001e-5f, 0.25f, 0.7f}) {
        values.push_back(v);
    }
    int failures = 0;
    for (uint32_t id = 0; id < static_cast<uint32_t>(fernquill::kParamCount); ++id) {
        for (float v : values) {
            Text text{}, again{};
            ASSERT_TRUE(show(id, v, text)) << v;
            double back = 0.0;
            if (!read(id, text, back)) {
                const bool digits = narrow(text).find_first_of("0123456789") != std::string::npos;
                if (digits && ++failures <= 5) {
                    ADD_FAILURE() << "parameter " << id << ": \"" << narrow(text) << "\" (for " << v
                                  << ") does not read back";
                }
                continue;
            }
            ASSERT_TRUE(show(id, back, again));
            if (narrow(text) != narrow(again) && ++failures <= 5) {
                ADD_FAILURE() << "parameter " << id << ": " << v << " shows \"" << narrow(text)
                              << "\", which reads back as " << back << ", which shows \"" << narrow(again) << "\"";
            }
        }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() * fernquill::kParamCount << " values";
}

// ---- What the environment scenarios feed every face --------------------------

// Rates hosts give, pull-down rates that are no float, and one just below a
// rate where the ladder gets another rung.
inline const double kScenarioRates[] = {44100.0,         44055.944055944, 47952.047952048,  48000.0,
                                        88111.888111888, 96000.0,         176223.776223776, 192000.0,
                                        705599.97,       22050.5,         352799.99999};

// Values asked to be shown: subnormal floats, values that round differently
// in other modes, values beyond the range.
inline const double kScenarioShown[] = {0.25,    0.7,      0.1,     0.999999,     1.0e-40,      -1.0e-40, -3.0e-6,
                                        1.4e-45, -1.4e-45, 123.456, 0.3333333333, 0.9000000001, 1.5,      -0.25};

// Texts a user types.
inline const char* const kScenarioTyped[] = {"0.25",     "0.249999", "0.7",      "0.699999", "-0.00000",
                                             "0.000001", "1.000000", "12.50000", "0.100000", "0.333333"};

// States holding subnormal words, values beyond the range and the defaults.
inline const float kScenarioStates[][fernquill::kParamCount] = {
    {1.4e-45f, 1.0e-40f, 0.25f}, {-1.4e-45f, -1.0e-40f, 1.0f}, {0.7f, 1.5f, -0.0f}, {0.1f, 1.0f, 1.0f}};

}  // namespace facetest
