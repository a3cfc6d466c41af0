// The block processors under Google Benchmark, per stereo frame at common
// rates with 512-frame blocks, beside a copy loop: the shipped kernel (the
// one FERNQUILL_KERNEL names, or the automatic choice) and then every kernel
// of the table this machine runs, forced. Figures only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"

namespace {

// Registers benchmarks at run time, then lets the library run them. Each run builds its own input,
// state and output buffers, processes one block per iteration and reports time divided by frames.
// The kernel choice is shared state outside the run: a run sets it before processing and clears it
// afterwards.
constexpr int32_t kBlock = 512;

// The fixed seed gives every run the same input. Samples are computed in double and then cast, so
// float and double runs get the same signal, with peaks within 0.5 + 0.3 * 0.9 = 0.77.
template <typename T>
struct Buffers {
    std::vector<T> inL, inR, outL, outR;
    Buffers() : inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(-0.9, 0.9);
        for (int32_t i = 0; i < kBlock; ++i) {
            inL[i] = static_cast<T>(0.5 * std::sin(i * 0.05) + 0.3 * d(rng));
            inR[i] = static_cast<T>(0.5 * std::cos(i * 0.03) + 0.3 * d(rng));
        }
    }
};

fernquill::SignalState freshState()
{
    fernquill::SignalState s;
    std::memset(&s, 0, sizeof s);
    // Set after the memset, which would otherwise clear them.
    s.noiseL = 4294967255u;
    s.noiseR = 4294934529u;
    return s;
}

// Runs the benchmark on `kernel` (null: the shipped one).
template <typename T>
void processorBench(benchmark::State& bm, const fernquill::detail::Kernel* kernel)
{
    // Must come before activeKernel(), so that the label names the kernel this run uses.
    fernquill::detail::setKernelOverride(kernel);
    bm.SetLabel(fernquill::detail::activeKernel().name);
    Buffers<T> b;
    // Carried from one iteration to the next, not reset per block.
    fernquill::SignalState st = freshState();
    const auto rate = static_cast<float>(bm.range(0));
    const T* in[2] = {b.inL.data(), b.inR.data()};
    T* out[2] = {b.outL.data(), b.outR.data()};
    for (auto _ : bm) {
        // Inside the timed loop, so its cost is counted too, spread over 512 frames.
        const fernquill::BlockSettings s = fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f);
        if constexpr (sizeof(T) == sizeof(float)) {
            fernquill::processFloatBlock(st, s, in, out, kBlock);
        } else {
            fernquill::processDoubleBlock(st, s, in, out, kBlock);
        }
        benchmark::DoNotOptimize(b.outL.data());
        benchmark::ClobberMemory();
    }
    // Rate plus invert yields seconds per frame: 1000 iterations in 1 ms are 512000 frames, about
    // 1.95e-9.
    bm.counters["ns/frame"] = benchmark::Counter(static_cast<double>(bm.iterations()) * kBlock,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fernquill::detail::setKernelOverride(nullptr);
}

void copyFloor(benchmark::State& bm)
{
    Buffers<float> b;
    for (auto _ : bm) {
        std::memcpy(b.outL.data(), b.inL.data(), kBlock * sizeof(float));
        std::memcpy(b.outR.data(), b.inR.data(), kBlock * sizeof(float));
        benchmark::DoNotOptimize(b.outL.data());
        benchmark::ClobberMemory();
    }
    bm.counters["ns/frame"] = benchmark::Counter(static_cast<double>(bm.iterations()) * kBlock,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void registerAll()
{
    benchmark::RegisterBenchmark("copyFloor", copyFloor);
    std::vector<const fernquill::detail::Kernel*> kernels = {nullptr};
    for (const fernquill::detail::Kernel& k : fernquill::detail::kernels()) {
        if (fernquill::detail::kernelRuns(k)) {
            // The pointer is used when the benchmark runs, so the table entry must outlive
            // registration.
            kernels.push_back(&k);
        }
    }
    for (const fernquill::detail::Kernel* k : kernels) {
        const std::string suffix = k == nullptr ? "" : std::string("/") + k->name;
        // Eight benchmarks per entry: four rates, each in float and double.
        for (int rate : {44100, 96000, 192000, 705600}) {
            benchmark::RegisterBenchmark(("processFloatBlock" + suffix).c_str(), processorBench<float>, k)->Arg(rate);
            benchmark::RegisterBenchmark(("processDoubleBlock" + suffix).c_str(), processorBench<double>, k)->Arg(rate);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A mistyped flag ends the program before anything is registered or run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
