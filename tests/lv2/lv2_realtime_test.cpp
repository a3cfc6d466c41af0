// What lets the bundle claim hardRTCapable: connect_port and run allocate
// nothing, take no lock and make no system call. This executable carries the
// validator's counting shim (malloc and friends, locks, sleeps, file I/O),
// which the loaded LV2 library resolves to before the C library's; every
// call it makes on this thread inside the counted scope is seen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "lv2_support.h"
#include "tests/realtime_scenario.h"

namespace {

using namespace lv2test;

TEST(Lv2RealTime, AudioThreadCallsAllocateLockAndCallNothing)
{
    if (!vst2host::alloc::available()) GTEST_SKIP() << "sanitizer build: the counting shim is left out";
    Library lib(FERNQUILL_LV2_LIBRARY);
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    const LV2_Descriptor* d = descriptorOf(lib);
    ASSERT_NE(d, nullptr);

    constexpr int kFrames = 8192;
    const std::vector<float> inL = testChannel(kFrames, 8), inR = testChannel(kFrames, 9);
    std::vector<float> outL(kFrames), outR(kFrames);
    const float hostile[] = {0.5f, 1.7f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    facetest::expectAudioThreadCallsCountNothing(
        [&](double rate, auto counted) {
            Lv2Instance f(d, rate);
            ASSERT_NE(f.h, nullptr);
            counted([&] {
                d->activate(f.h);
                int i = 0;
                for (uint32_t n : {0u, 1u, 64u, 511u, 8192u, 333u}) {
                    f.controls[kInput] = hostile[i++ % 5];
                    f.connectAudio(inL.data(), inR.data(), outL.data(), outR.data());
                    d->run(f.h, n);
                }
                d->deactivate(f.h);
            });
        },
        [d] {
            LV2_Handle h = d->instantiate(d, 48000.0, "/nonexistent/", nullptr);
            d->cleanup(h);
        });
}

}  // namespace
