// The shipped block processors under Google Benchmark, per stereo frame at
// common rates with 512-frame blocks, beside a copy loop. Figures only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/block_processors.h"

namespace {

constexpr int32_t kBlock = 512;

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
    s.noiseL = 4294967255u;
    s.noiseR = 4294934529u;
    return s;
}

template <typename T>
void processorBench(benchmark::State& bm)
{
    Buffers<T> b;
    fernquill::SignalState st = freshState();
    const auto rate = static_cast<float>(bm.range(0));
    const T* in[2] = {b.inL.data(), b.inR.data()};
    T* out[2] = {b.outL.data(), b.outR.data()};
    for (auto _ : bm) {
        const fernquill::BlockSettings s = fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f);
        if constexpr (sizeof(T) == sizeof(float)) {
            fernquill::processFloatBlock(st, s, in, out, kBlock);
        } else {
            fernquill::processDoubleBlock(st, s, in, out, kBlock);
        }
        benchmark::DoNotOptimize(b.outL.data());
        benchmark::ClobberMemory();
    }
    bm.counters["ns/frame"] = benchmark::Counter(static_cast<double>(bm.iterations()) * kBlock,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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

void rates(benchmark::internal::Benchmark* b)
{
    for (int rate : {44100, 96000, 192000, 705600}) {
        b->Arg(rate);
    }
}

}  // namespace

BENCHMARK(copyFloor);
BENCHMARK_TEMPLATE(processorBench, float)->Apply(rates)->Name("processFloatBlock");
BENCHMARK_TEMPLATE(processorBench, double)->Apply(rates)->Name("processDoubleBlock");
BENCHMARK_MAIN();
