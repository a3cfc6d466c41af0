// A host writes parameters from its UI or automation thread while the audio
// thread processes blocks. Run under ThreadSanitizer this shows the
// parameter store is race-free; in any build, every block stays finite and
// each parameter lands whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "plugin/vst2/fernquill.h"

namespace {

vst2::VstIntPtr host(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

TEST(Automation, ParametersWrittenDuringProcessing)
{
    auto* fx = new (std::nothrow) fernquill::Fernquill(host);
    ASSERT_NE(fx, nullptr);
    vst2::AEffect* e = fx->getAeffect();
    std::atomic<bool> done{false};
    const float values[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

    std::thread automation([&] {
        std::mt19937 rng(3);
        while (!done.load(std::memory_order_acquire)) {
            const auto index = static_cast<vst2::VstInt32>(rng() % 3);
            e->setParameter(e, index, values[rng() % 5]);
            const float seen = e->getParameter(e, static_cast<vst2::VstInt32>(rng() % 3));
            // Written and read whole: always one of the values ever stored.
            EXPECT_TRUE(seen == 0.1f || std::find(std::begin(values), std::end(values), seen) != std::end(values));
            char text[16];
            e->dispatcher(e, vst2::effGetParamDisplay, index, 0, text, 0.0f);
        }
    });

    std::vector<float> l(256), r(256);
    std::vector<double> dl(256), dr(256);
    bool finite = true;
    for (int block = 0; block < 2000; ++block) {
        for (int i = 0; i < 256; ++i) {
            l[i] = r[i] = static_cast<float>(std::sin((block * 256 + i) * 0.01));
            dl[i] = dr[i] = l[i];
        }
        float* io[2] = {l.data(), r.data()};
        double* dio[2] = {dl.data(), dr.data()};
        if (block % 2 == 0) {
            e->processReplacing(e, io, io, 256);
        } else {
            e->processDoubleReplacing(e, dio, dio, 256);
        }
        for (int i = 0; i < 256; ++i) {
            finite = finite && std::isfinite(l[i]) && std::isfinite(dl[i]);
        }
    }
    done.store(true, std::memory_order_release);
    automation.join();
    EXPECT_TRUE(finite);
    e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
