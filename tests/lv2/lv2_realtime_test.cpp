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
    for (double rate : {44100.0, 96000.0, 705600.0}) {
        Lv2Instance f(d, rate);
        ASSERT_NE(f.h, nullptr);
        vst2host::alloc::CallCounts counts;
        {
            vst2host::alloc::ScopedCounting scope(counts);
            d->activate(f.h);
            int i = 0;
            for (uint32_t n : {0u, 1u, 64u, 511u, 8192u, 333u}) {
                f.controls[kInput] = hostile[i++ % 5];
                f.connectAudio(inL.data(), inR.data(), outL.data(), outR.data());
                d->run(f.h, n);
            }
            d->deactivate(f.h);
        }
        EXPECT_EQ(counts.allocations, 0) << rate;
        EXPECT_EQ(counts.frees, 0) << rate;
        EXPECT_EQ(counts.locks, 0) << rate;
        EXPECT_EQ(counts.syscalls, 0) << rate << (counts.firstCall != nullptr ? counts.firstCall : "");
    }

    // The shim does see what a careless plug-in would do on this thread.
    vst2host::alloc::CallCounts control;
    {
        vst2host::alloc::ScopedCounting scope(control);
        LV2_Handle h = d->instantiate(d, 48000.0, "/nonexistent/", nullptr);
        d->cleanup(h);
    }
    EXPECT_GE(control.allocations, 1);
}

}  // namespace
