// Cost of the block processors per stereo frame, at 44.1, 96, 192 and
// 705.6 kHz with 512-frame blocks: every kernel of the table this machine
// runs, side by side (the reference, per-frame form among them), beside a
// copy loop and the division floors. Then the shipped kernel's cost against
// block size and on silent and tiny input, and what the floating-point
// environment guard costs it. Figures only: nothing is asserted.
//
// "shipped" is the kernel the plug-in would run in this process: the
// automatic choice, or the one FERNQUILL_KERNEL names (FERNQUILL_KERNEL=sse2
// process_bench measures what a machine without AVX2 runs as shipped).
//
// Each figure is the median of 15 runs of about 10 ms each, with the fastest
// and slowest run beside it. Usage: process_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "bench/floors.h"
#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/cpu_features.h"
#include "dsp/reference_processors.h"

namespace {

using fernquill::BlockSettings;
using fernquill::SignalState;
using fernquill::detail::Kernel;
namespace cpu = fernquill::cpu;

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

// How a block is called: through the shipped entry (with its guard), or
// through the unguarded one, in a host that keeps the IEEE default or one
// that runs its plug-ins with FTZ and DAZ on.
enum class Entry { Guarded, Unguarded, GuardedInFlushingHost };

template <typename T>
struct Bench {
    Buffers<T> b;
    SignalState st = startState();
    BlockSettings s;
    const T* in[2];
    T* out[2];
    int32_t frames;
    Bench(float rate, int32_t blockFrames, Input kind)
        : b(blockFrames, kind),
          s(fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f)),
          in{b.inL.data(), b.inR.data()},
          out{b.outL.data(), b.outR.data()},
          frames(blockFrames)
    {
    }
    void run(Entry entry)
    {
        if (entry == Entry::Unguarded) {
            if constexpr (sizeof(T) == sizeof(float)) {
                fernquill::detail::processFloatBlockUnguarded(st, s, in, out, frames);
            } else {
                fernquill::detail::processDoubleBlockUnguarded(st, s, in, out, frames);
            }
        } else {
            if constexpr (sizeof(T) == sizeof(float)) {
                fernquill::processFloatBlock(st, s, in, out, frames);
            } else {
                fernquill::processDoubleBlock(st, s, in, out, frames);
            }
        }
        asm volatile("" : : "r"(b.outL.data()), "r"(b.outR.data()) : "memory");
    }
};

// A host's control register for the measure's lifetime.
class HostMxcsr {
public:
    explicit HostMxcsr(bool flushing)
    {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        if (flushing) {
            _mm_setcsr(saved_ | 0x8040u);  // FTZ and DAZ
        }
#else
        (void)flushing;
#endif
    }
    ~HostMxcsr()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#endif
    }

private:
    unsigned saved_ = 0;
};

// The kernel forced for the measure's lifetime (null: the shipped one).
class Forced {
public:
    explicit Forced(const Kernel* k) { fernquill::detail::setKernelOverride(k); }
    ~Forced() { fernquill::detail::setKernelOverride(nullptr); }
};

template <typename T>
Figure kernelFigure(const Kernel* kernel, float rate, int32_t blockFrames, Input kind = Input::Music)
{
    Bench<T> bench(rate, blockFrames, kind);
    const Forced forced(kernel);
    return measure([&]() { bench.run(Entry::Guarded); }, blockFrames);
}

template <typename T>
Figure shippedFigure(float rate, int32_t blockFrames, Input kind = Input::Music)
{
    return kernelFigure<T>(nullptr, rate, blockFrames, kind);
}

// The guard's cost is a few nanoseconds a block, inside the spread of runs
// measured minutes apart: the three entries are timed in turn, run by run,
// and each figure is the median of many such rounds.
template <typename T>
void guardFigures(float rate, int32_t blockFrames, Figure out[3])
{
    Bench<T> bench(rate, blockFrames, Input::Music);
    const Entry entries[3] = {Entry::Unguarded, Entry::Guarded, Entry::GuardedInFlushingHost};
    using Clock = std::chrono::steady_clock;
    const int64_t calls = std::max<int64_t>(
        1, static_cast<int64_t>(gRunSeconds * 0.5e9 /
                                (std::max(1.0, shippedFigure<T>(rate, blockFrames).median) * blockFrames)));
    std::vector<double> ns[3];
    const int rounds = gRuns * 5;
    for (int r = 0; r < rounds; ++r) {
        for (int e = 0; e < 3; ++e) {
            const HostMxcsr host(entries[e] == Entry::GuardedInFlushingHost);
            const auto t0 = Clock::now();
            for (int64_t c = 0; c < calls; ++c) {
                bench.run(entries[e]);
            }
            const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
            ns[e].push_back(sec * 1e9 / (static_cast<double>(calls) * blockFrames));
        }
    }
    for (int e = 0; e < 3; ++e) {
        std::sort(ns[e].begin(), ns[e].end());
        out[e] = {ns[e][ns[e].size() / 2], ns[e].front(), ns[e].back()};
    }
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

Figure divisionFloor(void (*divide)(const double*, double*, int32_t) noexcept, int32_t blockFrames)
{
    std::vector<double> in(2 * static_cast<size_t>(blockFrames), 1.2345), out(10 * static_cast<size_t>(blockFrames));
    return measure(
        [&]() {
            divide(in.data(), out.data(), blockFrames);
            asm volatile("" : : "r"(out.data()) : "memory");
        },
        blockFrames);
}

bool machineHas(cpu::FeatureSet needs)
{
    return (cpu::machine().features & needs) == needs;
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
    const cpu::Machine& m = cpu::machine();
    const Kernel& shipped = fernquill::detail::activeKernel();
    std::vector<const Kernel*> runs;
    cpu::FeatureSet used = 0;
    for (const Kernel& k : fernquill::detail::kernels()) {
        used |= k.needs;
        if (fernquill::detail::kernelRuns(k)) {
            runs.push_back(&k);
        }
    }
    char features[400];
    cpu::describe(m.features & used, features, sizeof features);
    std::printf("Fernquill block processors, ns per stereo frame: median [fastest..slowest] of %d runs\n", gRuns);
    std::printf("machine: %s, family %d (0x%x) model %d (0x%x)%s%s\n", m.vendor, m.family, m.family, m.model, m.model,
                m.brand[0] != '\0' ? ", " : "", m.brand);
    std::printf("features the kernels use, present here: %s\n", features);
    cpu::describe(m.features & (cpu::kAvx512f | cpu::kAvx512dq | cpu::kAvx512cd | cpu::kAvx512bw | cpu::kAvx512vl),
                  features, sizeof features);
    std::printf("AVX-512 here: %s\n", features[0] != '\0' ? features : "none");
    std::printf("kernels:\n");
    for (const Kernel& k : fernquill::detail::kernels()) {
        char missing[200];
        cpu::describe(k.needs & ~m.features, missing, sizeof missing);
        std::printf("  %-10s %-3s %s%s%s\n", k.name, &k == &shipped ? "(*)" : "", k.about,
                    missing[0] != '\0' ? "; not here, needs " : "", missing);
    }
    const char* setting = std::getenv("FERNQUILL_KERNEL");
    std::printf("shipped kernel (*): %s, %s\n\n", shipped.name,
                setting != nullptr && setting[0] != '\0' ? "as FERNQUILL_KERNEL asks"
                                                         : "the automatic choice (FERNQUILL_KERNEL=name pins one)");

    const Figure copy = copyFloor(kBlock);
    std::printf("floor  copy loop (float, 512 frames)            %s\n", show(copy).c_str());
    Figure div{0, 0, 0};
    if (machineHas(cpu::kAvx2Enables)) {
        div = divisionFloor(fernquill::bench::divideTenPerFrameAvx2, kBlock);
        std::printf("floor  10 divisions per frame, 4-wide vdivpd   %s\n", show(div).c_str());
    } else {
        std::printf("floor  10 divisions per frame, 4-wide: no AVX2 on this machine\n");
    }
    Figure div8{0, 0, 0};
#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
    if (machineHas(cpu::kAvx512fEnables)) {
        div8 = divisionFloor(fernquill::bench::divideTenPerFrameAvx512, kBlock);
        std::printf("floor  10 divisions per frame, 8-wide vdivpd   %s\n", show(div8).c_str());
    }
#endif
    std::printf("\n");

    std::printf("every kernel this machine runs, median ns per frame (spread of the shipped one in brackets)\n");
    std::printf("%-7s %7s", "width", "rate");
    for (const Kernel* k : runs) {
        std::printf(" %11s%s", k->name, k == &shipped ? "*" : " ");
    }
    std::printf(" %-17s %9s %9s%s\n", " shipped spread", "ref/ship", "ship/div", div8.median > 0 ? "  ship/div8" : "");
    const Kernel* reference = fernquill::detail::findKernel("reference");
    for (int width = 0; width < 2; ++width) {
        for (float rate : {44100.0f, 96000.0f, 192000.0f, 705600.0f}) {
            std::printf("%-7s %7.0f", width == 0 ? "float" : "double", rate);
            Figure ship{0, 0, 0}, ref{0, 0, 0};
            for (const Kernel* k : runs) {
                const Figure f =
                    width == 0 ? kernelFigure<float>(k, rate, kBlock) : kernelFigure<double>(k, rate, kBlock);
                std::printf(" %11.2f ", f.median);
                if (k == &shipped) {
                    ship = f;
                }
                if (k == reference) {
                    ref = f;
                }
            }
            char spread[40];
            std::snprintf(spread, sizeof spread, " [%6.2f..%6.2f]", ship.fastest, ship.slowest);
            std::printf(" %-17s %8.2fx %8.2fx", spread, ref.median / ship.median,
                        div.median > 0 ? ship.median / div.median : 0.0);
            if (div8.median > 0) {
                std::printf(" %9.2fx", ship.median / div8.median);
            }
            std::printf("\n");
        }
    }
    std::printf("\ntargets: float 44.1 kHz ship/div <= 1.7, double 44.1 kHz ship/div <= 1.4; 96 and 192 kHz "
                "ref/ship >= 5; 705.6 kHz ref/ship >= 6; sse2 >= 5x the reference at 44.1 kHz float\n\n");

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
                const Figure f = width == 0 ? shippedFigure<float>(rate, n) : shippedFigure<double>(rate, n);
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
                const Figure f =
                    width == 0 ? shippedFigure<float>(rate, kBlock, kind) : shippedFigure<double>(rate, kBlock, kind);
                std::printf(" %8.2f", f.median);
            }
            std::printf("\n");
        }
    }

    std::printf("\nthe floating-point environment guard, shipped kernel (ns per frame, median of %d interleaved "
                "rounds)\n%-7s %7s %6s %10s %10s %10s %9s %9s\n",
                gRuns * 5, "width", "rate", "block", "unguarded", "guarded", "ftz host", "cost", "ftz cost");
    for (int width = 0; width < 2; ++width) {
        for (float rate : {44100.0f, 705600.0f}) {
            for (int32_t n : {512, 64}) {
                Figure g[3];
                if (width == 0) {
                    guardFigures<float>(rate, n, g);
                } else {
                    guardFigures<double>(rate, n, g);
                }
                std::printf("%-7s %7.0f %6d %10.3f %10.3f %10.3f %8.2f%% %8.2f%%\n", width == 0 ? "float" : "double",
                            rate, n, g[0].median, g[1].median, g[2].median, 100.0 * (g[1].median / g[0].median - 1.0),
                            100.0 * (g[2].median / g[0].median - 1.0));
            }
        }
    }
    std::printf("guard targets: under 1 %% at 512 frames, under 3 %% at 64 frames\n");
    return 0;
}
