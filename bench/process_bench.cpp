// Cost of the block processors per stereo frame, at 44.1, 96, 192 and
// 705.6 kHz with 512-frame blocks: the reference (per-frame) form, the
// shipped dispatch, and the baseline SSE2 path; beside a copy loop and the
// four-wide division floor. Then the shipped cost against block size and on
// silent and tiny input. Figures only: nothing is asserted.
//
// Each figure is the median of 15 runs of about 10 ms each, with the fastest
// and slowest run beside it. Usage: process_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/reference_processors.h"

namespace {

using fernquill::BlockSettings;
using fernquill::SignalState;
using fernquill::detail::Isa;

int gRuns = 15;
double gRunSeconds = 0.010;

struct Figure {
    double median, fastest, slowest;
};

// ns per frame of `block(frames)` over repeated calls of `blockFrames`.
Figure measure(const std::function<void()>& block, int32_t blockFrames)
{
    using Clock = std::chrono::steady_clock;
    // Size a run to about gRunSeconds.
    int64_t calls = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (int64_t c = 0; c < calls; ++c) {
            block();
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s > gRunSeconds * 0.25 || calls > (1 << 24)) {
            calls = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(calls) * gRunSeconds / s));
            break;
        }
        calls *= 2;
    }
    std::vector<double> ns;
    for (int r = 0; r < gRuns; ++r) {
        const auto t0 = Clock::now();
        for (int64_t c = 0; c < calls; ++c) {
            block();
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        ns.push_back(s * 1e9 / (static_cast<double>(calls) * blockFrames));
    }
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns.front(), ns.back()};
}

SignalState startState()
{
    SignalState s;
    std::memset(&s, 0, sizeof s);
    s.noiseL = 4294967255u;
    s.noiseR = 4294934529u;
    return s;
}

enum class Input { Music, Silence, Tiny };

template <typename T>
struct Buffers {
    std::vector<T> inL, inR, outL, outR;
    Buffers(int32_t n, Input kind) : inL(n), inR(n), outL(n), outR(n)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(-0.9, 0.9);
        for (int32_t i = 0; i < n; ++i) {
            double l = 0.5 * std::sin(i * 0.05) + 0.3 * d(rng);
            double r = 0.5 * std::cos(i * 0.03) + 0.3 * d(rng);
            if (kind == Input::Silence) {
                l = r = 0.0;
            } else if (kind == Input::Tiny) {
                l *= 1e-30;
                r *= 1e-25;
            }
            inL[i] = static_cast<T>(l);
            inR[i] = static_cast<T>(r);
        }
    }
};

enum class Impl { Reference, Shipped, Sse2 };

template <typename T>
Figure processorFigure(Impl impl, float rate, int32_t blockFrames, Input kind = Input::Music)
{
    Buffers<T> b(blockFrames, kind);
    SignalState st = startState();
    const BlockSettings s = fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f);
    const T* in[2] = {b.inL.data(), b.inR.data()};
    T* out[2] = {b.outL.data(), b.outR.data()};
    fernquill::detail::setIsaOverride(impl == Impl::Sse2 ? Isa::Sse2 : Isa::Automatic);
    const auto block = [&]() {
        if (impl == Impl::Reference) {
            if constexpr (sizeof(T) == sizeof(float)) {
                fernquill::reference::processFloatBlock(st, s, in, out, blockFrames);
            } else {
                fernquill::reference::processDoubleBlock(st, s, in, out, blockFrames);
            }
        } else {
            if constexpr (sizeof(T) == sizeof(float)) {
                fernquill::processFloatBlock(st, s, in, out, blockFrames);
            } else {
                fernquill::processDoubleBlock(st, s, in, out, blockFrames);
            }
        }
        asm volatile("" : : "r"(b.outL.data()), "r"(b.outR.data()) : "memory");
    };
    const Figure f = measure(block, blockFrames);
    fernquill::detail::setIsaOverride(Isa::Automatic);
    return f;
}

Figure copyFloor(int32_t blockFrames)
{
    Buffers<float> b(blockFrames, Input::Music);
    return measure(
        [&]() {
            std::memcpy(b.outL.data(), b.inL.data(), blockFrames * sizeof(float));
            std::memcpy(b.outR.data(), b.inR.data(), blockFrames * sizeof(float));
            asm volatile("" : : "r"(b.outL.data()), "r"(b.outR.data()) : "memory");
        },
        blockFrames);
}

Figure divisionFloor(int32_t blockFrames)
{
    std::vector<double> in(2 * static_cast<size_t>(blockFrames), 1.2345), out(10 * static_cast<size_t>(blockFrames));
    return measure(
        [&]() {
            fernquill::bench::divideTenPerFrameAvx2(in.data(), out.data(), blockFrames);
            asm volatile("" : : "r"(out.data()) : "memory");
        },
        blockFrames);
}

std::string show(const Figure& f)
{
    char t[64];
    std::snprintf(t, sizeof t, "%7.2f [%6.2f..%6.2f]", f.median, f.fastest, f.slowest);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        gRuns = 5;
        gRunSeconds = 0.003;
    }
    constexpr int32_t kBlock = 512;
    const bool avx2 = fernquill::detail::isaAvailable(Isa::Avx2);
    std::printf("Fernquill block processors, ns per stereo frame: median [fastest..slowest] of %d runs\n", gRuns);
    std::printf("shipped path on this machine: %s\n\n", fernquill::detail::isaName(fernquill::detail::activeIsa()));

    const Figure copy = copyFloor(kBlock);
    std::printf("floor  copy loop (float, 512 frames)            %s\n", show(copy).c_str());
    Figure div{0, 0, 0};
    if (avx2) {
        div = divisionFloor(kBlock);
        std::printf("floor  10 divisions per frame, 4-wide vdivpd   %s\n\n", show(div).c_str());
    } else {
        std::printf("floor  10 divisions per frame, 4-wide: no AVX2 on this machine\n\n");
    }

    std::printf("%-7s %7s  %-27s %-27s %-27s %9s %9s\n", "width", "rate", "reference", "shipped", "sse2 path",
                "ref/ship", "ship/div");
    for (int width = 0; width < 2; ++width) {
        for (float rate : {44100.0f, 96000.0f, 192000.0f, 705600.0f}) {
            Figure ref, ship, sse;
            if (width == 0) {
                ref = processorFigure<float>(Impl::Reference, rate, kBlock);
                ship = processorFigure<float>(Impl::Shipped, rate, kBlock);
                sse = processorFigure<float>(Impl::Sse2, rate, kBlock);
            } else {
                ref = processorFigure<double>(Impl::Reference, rate, kBlock);
                ship = processorFigure<double>(Impl::Shipped, rate, kBlock);
                sse = processorFigure<double>(Impl::Sse2, rate, kBlock);
            }
            std::printf("%-7s %7.0f  %-27s %-27s %-27s %8.2fx %8.2fx\n", width == 0 ? "float" : "double", rate,
                        show(ref).c_str(), show(ship).c_str(), show(sse).c_str(), ref.median / ship.median,
                        avx2 ? ship.median / div.median : 0.0);
        }
    }
    std::printf("\ntargets: float 44.1 kHz ship/div <= 1.7, double 44.1 kHz ship/div <= 1.4, "
                "705.6 kHz ref/ship >= 3\n\n");

    std::printf("shipped, by block size (ns per frame, median)\n%-7s %7s", "width", "rate");
    const int32_t sizes[] = {64, 128, 512, 1024, 4096};
    for (int32_t n : sizes) {
        std::printf(" %8d", n);
    }
    std::printf("\n");
    for (int width = 0; width < 2; ++width) {
        for (float rate : {44100.0f, 705600.0f}) {
            std::printf("%-7s %7.0f", width == 0 ? "float" : "double", rate);
            for (int32_t n : sizes) {
                const Figure f = width == 0 ? processorFigure<float>(Impl::Shipped, rate, n)
                                            : processorFigure<double>(Impl::Shipped, rate, n);
                std::printf(" %8.2f", f.median);
            }
            std::printf("\n");
        }
    }

    std::printf("\nshipped, by input (512 frames, ns per frame, median)\n%-7s %7s %8s %8s %8s\n", "width", "rate",
                "music", "silence", "tiny");
    for (int width = 0; width < 2; ++width) {
        for (float rate : {44100.0f, 705600.0f}) {
            std::printf("%-7s %7.0f", width == 0 ? "float" : "double", rate);
            for (Input kind : {Input::Music, Input::Silence, Input::Tiny}) {
                const Figure f = width == 0 ? processorFigure<float>(Impl::Shipped, rate, kBlock, kind)
                                            : processorFigure<double>(Impl::Shipped, rate, kBlock, kind);
                std::printf(" %8.2f", f.median);
            }
            std::printf("\n");
        }
    }
    return 0;
}
