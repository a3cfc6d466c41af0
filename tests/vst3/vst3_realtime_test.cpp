// What the VST 3 face promises its audio thread: process, setProcessing and
// setActive allocate nothing, take no lock and make no system call, in both
// widths, with parameter changes and with hostile ones, and so does a state
// load, which hosts make while the audio thread runs. This executable
// carries the validator's counting shim (malloc and friends, locks, sleeps,
// file I/O), which the loaded library resolves to before the C library's;
// every call it makes on this thread inside the counted scope is seen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "tests/clap/clap_support.h"
#include "tests/realtime_scenario.h"
#include "vst3_support.h"

namespace {

using namespace vst3test;

TEST(Vst3RealTime, AudioThreadCallsAllocateLockAndCallNothing)
{
    if (!vst2host::alloc::available()) GTEST_SKIP() << "sanitizer build: the counting shim is left out";
    Module m(FERNQUILL_VST3_LIBRARY);
    ASSERT_NE(m.factory, nullptr) << dlerror();

    constexpr int32 kFrames = 8192;
    const std::vector<double> wideL = claptest::testSignal(kFrames, 8), wideR = claptest::testSignal(kFrames, 9);
    const std::vector<float> narrowL = claptest::narrowed(wideL), narrowR = claptest::narrowed(wideR);
    std::vector<double> outWideL(kFrames), outWideR(kFrames);
    std::vector<float> outL(kFrames), outR(kFrames);
    const double sent[] = {
        0.5, 1.7, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e300};
    Changes changes;  // filled before counting: the host's memory, not the plug-in's
    for (int32 i = 0; i < 24; ++i)
        changes.add(static_cast<ParamID>(i % 5), i * 97 % 700 - 20 * (i % 3), sent[i % 6]);
    Stream state(std::vector<unsigned char>(fernquill::kStateSize, 0x3e), 5);

    facetest::expectAudioThreadCallsCountNothing(
        [&](double rate, auto counted) {
            HostApplication app;
            Plugin p(m, app);
            ASSERT_NE(p.controller, nullptr);
            ASSERT_EQ(p.setup(kSample64, rate), kResultOk);
            int refused = 0;
            counted([&] {
                p.component->setActive(1);
                p.processor->setProcessing(1);
                for (int32 n : {0, 1, 64, 511, 8192, 333}) {
                    Block<float> narrow(narrowL.data(), narrowR.data(), outL.data(), outR.data(), n, &changes);
                    refused += p.processor->process(&narrow.data) != kResultOk;
                    Block<double> wide(wideL.data(), wideR.data(), outWideL.data(), outWideR.data(), n, &changes);
                    refused += p.processor->process(&wide.data) != kResultOk;
                    state.at = 0;
                    p.component->setState(&state);
                }
                p.processor->setProcessing(0);
                p.component->setActive(0);
            });
            EXPECT_EQ(refused, 0) << rate;
            EXPECT_NE(outWideL[8000], 0.0) << rate;
        },
        [&m] {
            HostApplication app;
            Plugin p(m, app);
        });
}

}  // namespace
