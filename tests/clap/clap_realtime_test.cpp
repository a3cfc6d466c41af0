// What the CLAP face promises its audio thread: start_processing, process,
// reset, flush and stop_processing allocate nothing, take no lock and make no
// system call, in both widths, with parameter events and with hostile ones.
// This executable carries the validator's counting shim (malloc and friends,
// locks, sleeps, file I/O), which the loaded library resolves to before the
// C library's; every call it makes on this thread inside the counted scope
// is seen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "clap_support.h"
#include "tests/realtime_scenario.h"

namespace {

using namespace claptest;

TEST(ClapRealTime, AudioThreadCallsAllocateLockAndCallNothing)
{
    if (!vst2host::alloc::available()) GTEST_SKIP() << "sanitizer build: the counting shim is left out";
    Entry e(FERNQUILL_CLAP_LIBRARY);
    ASSERT_NE(e.factory, nullptr) << dlerror();

    constexpr uint32_t kFrames = 8192;
    const std::vector<double> wideL = testSignal(kFrames, 8), wideR = testSignal(kFrames, 9);
    const std::vector<float> narrowL = narrowed(wideL), narrowR = narrowed(wideR);
    std::vector<double> outWideL(kFrames), outWideR(kFrames);
    std::vector<float> outL(kFrames), outR(kFrames);
    const double sent[] = {
        0.5, 1.7, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e300};
    EventList events;  // filled before counting: the host's memory, not the plug-in's
    for (uint32_t i = 0; i < 24; ++i)
        events.add(i * 97 % 700, i % 5, sent[i % 6]);

    facetest::expectAudioThreadCallsCountNothing(
        [&](double rate, auto counted) {
            TestHost host;
            Instance f(e, host);
            ASSERT_NE(f.p, nullptr);
            ASSERT_TRUE(f.p->activate(f.p, rate, 1, kFrames));
            counted([&] {
                f.p->start_processing(f.p);
                for (uint32_t n : {0u, 1u, 64u, 511u, 8192u, 333u}) {
                    Block<float> narrow(narrowL.data(), narrowR.data(), outL.data(), outR.data(), n, events.list());
                    f.p->process(f.p, &narrow.process);
                    Block<double> wide(wideL.data(), wideR.data(), outWideL.data(), outWideR.data(), n,
                                       events.list());
                    f.p->process(f.p, &wide.process);
                    f.p->reset(f.p);
                }
                f.p->stop_processing(f.p);
                f.params->flush(f.p, events.list(), nullptr);
            });
        },
        [&e] {
            TestHost host;
            Instance f(e, host);
        });
}

}  // namespace
