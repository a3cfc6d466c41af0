// Cost of the block processors per stereo frame, in ns and in core cycles:
// every kernel of the table this machine runs, side by side, beside a copy
// loop, the two division floors and the limit row (what the kernel's own
// operation count allows at the machine's measured vector port rates). Then
// cost against block length for every row and the shipped dispatch, cost on
// silent and tiny input, and what the floating-point environment guard costs.
// Figures only: nothing is asserted.
//
// How it measures, so that a ratio stays honest on a busy machine: each
// table is a set of items (a kernel at a rate and width, a floor, a probe)
// that run in turn within one round, A, B, C, ... and then again, for many
// rounds; each item's call count is fixed once, so every round gives every
// item the same work. Each round also runs a clock reference (a chain of
// dependent integer additions, one cycle each), which turns that round's
// nanoseconds into cycles at the clock the core ran at just then. Ratios are
// taken round by round, between items of the same round, and reported as the
// median with the spread of the middle 80 % of rounds [p10..p90].
//
// "shipped" is what the plug-in runs in this process: the automatic choice,
// or the row FERNQUILL_KERNEL names (FERNQUILL_KERNEL=sse2 process_bench
// measures what a machine without AVX2 runs as shipped).
//
// Usage: process_bench [--long]   (the default run takes about ten seconds;
// --long runs four times the rounds with longer slices). Pin it to one core:
//   taskset -c 9 build/bench/process_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "bench/floors.h"
#include "bench/machine_rates.h"
#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/cpu_features.h"
#include "dsp/reference_processors.h"

namespace {

using fernquill::BlockSettings;
using fernquill::SignalState;
using fernquill::detail::Kernel;
namespace cpu = fernquill::cpu;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBlock = 512;
constexpr int64_t kProbeRounds = 2000;

int gRounds = 21;
double gSliceSeconds = 0.0003;

// ---------------------------------------------------------------------------
// Rounds

// One thing timed in every round: `run(calls)` does `calls` repetitions of
// `frames` frames of work (for a probe, `frames` counts its operations).
struct Item {
    std::string name;
    std::function<void(int64_t calls)> run;
    int64_t frames = 1;
    int64_t calls = 1;
    std::vector<double> ns;  // per frame (or operation), one per round
};

// Medians and spreads over rounds.
struct Spread {
    double median, low, high;  // median, 10th and 90th percentile
};

Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

double seconds(const std::function<void(int64_t)>& run, int64_t calls)
{
    const auto t0 = Clock::now();
    run(calls);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs every item in turn, gRounds times, with the clock reference at the
// start and end of each round. Returns the clock in GHz for each round.
class Rounds {
public:
    Item& add(std::string name, int64_t frames, std::function<void(int64_t)> run)
    {
        items_.push_back(Item{std::move(name), std::move(run), frames, 1, {}});
        return items_.back();
    }
    Item& operator[](size_t i) { return items_[i]; }
    size_t size() const { return items_.size(); }
    const std::vector<double>& ghz() const { return ghz_; }

    void run(double sliceSeconds = gSliceSeconds, int rounds = gRounds)
    {
        // Size each item's slice once (after a warm-up), the same for every round.
        for (Item& it : items_) {
            it.run(1);
            int64_t calls = 1;
            for (;;) {
                const double s = seconds(it.run, calls);
                if (s > sliceSeconds * 0.3 || calls > (int64_t{1} << 26)) {
                    it.calls =
                        std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(calls) * sliceSeconds / s));
                    break;
                }
                calls *= 2;
            }
        }
        constexpr int64_t kClockRounds = 20000;  // 400 000 cycles, ~0.1 ms
        for (int r = 0; r < rounds; ++r) {
            double clockNs = seconds([](int64_t n) { fernquill::bench::clockChain(n); }, kClockRounds);
            // Start each round at another item, so that none always follows the same one.
            const size_t n = items_.size();
            for (size_t k = 0; k < n; ++k) {
                Item& it = items_[(k + static_cast<size_t>(r)) % n];
                // A short untimed run first, so that no item pays for the
                // caches and predictors the item before it left behind.
                it.run(std::max<int64_t>(1, it.calls / 8));
                const double s = seconds(it.run, it.calls);
                it.ns.push_back(s * 1e9 / static_cast<double>(it.calls * it.frames));
            }
            clockNs += seconds([](int64_t n) { fernquill::bench::clockChain(n); }, kClockRounds);
            ghz_.push_back(2.0 * kClockRounds * fernquill::bench::kClockChainCycles / (clockNs * 1e9));
        }
    }

    // Per-round figures of one item.
    Spread nsOf(const Item& it) const { return spreadOf(it.ns); }
    Spread cyclesOf(const Item& it) const
    {
        std::vector<double> c;
        for (size_t r = 0; r < it.ns.size(); ++r) {
            c.push_back(it.ns[r] * ghz_[r]);
        }
        return spreadOf(c);
    }
    // a / b, round by round.
    static Spread ratio(const Item& a, const Item& b)
    {
        std::vector<double> q;
        for (size_t r = 0; r < a.ns.size(); ++r) {
            q.push_back(a.ns[r] / b.ns[r]);
        }
        return spreadOf(q);
    }

private:
    std::vector<Item> items_;
    std::vector<double> ghz_;
};

std::string show(const Spread& s, const char* unit = "")
{
    char t[80];
    std::snprintf(t, sizeof t, "%.2f%s [%.2f..%.2f]", s.median, unit, s.low, s.high);
    return t;
}

// ---------------------------------------------------------------------------
// The processors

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

// A host's control register for the slice's lifetime.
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

// One instance's state and buffers, called as a host would. The rows a
// ratio compares (every kernel at one rate and length, or the entries of the
// guard's table) share one instance: where a block's buffers and state lie
// moves a 64-frame block's cost by up to 7 % here (two instances of the very
// same code, one run alternating with the other, read 7 % apart), which a
// row of its own would carry into every ratio as if the code made it. All
// rows render the same bits, so sharing the state changes nothing they do.
template <typename T>
struct Instance {
    Buffers<T> b;
    SignalState st = startState();
    BlockSettings s;
    int32_t frames;
    Instance(float rate, int32_t blockFrames, Input kind)
        : b(blockFrames, kind), s(fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f)), frames(blockFrames)
    {
    }
    void block(Entry entry)
    {
        const T* in[2] = {b.inL.data(), b.inR.data()};
        T* out[2] = {b.outL.data(), b.outR.data()};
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
    // `calls` blocks with `kernel` forced (null: the shipped dispatch).
    void slice(const Kernel* kernel, Entry entry, int64_t calls)
    {
        fernquill::detail::setKernelOverride(kernel);
        const HostMxcsr host(entry == Entry::GuardedInFlushingHost);
        for (int64_t c = 0; c < calls; ++c) {
            block(entry);
        }
        fernquill::detail::setKernelOverride(nullptr);
    }
};

template <typename T>
using Shared = std::shared_ptr<Instance<T>>;

template <typename T>
Shared<T> makeInstance(float rate, int32_t frames, Input kind = Input::Music)
{
    return std::make_shared<Instance<T>>(rate, frames, kind);
}

// A row on `inst`, which its lambda keeps alive.
template <typename T>
Item& addRow(Rounds& rounds, std::string name, const Shared<T>& inst, const Kernel* k, Entry e = Entry::Guarded)
{
    return rounds.add(std::move(name), inst->frames, [inst, k, e](int64_t calls) { inst->slice(k, e, calls); });
}

// Every row of `runs` on one instance, then the shipped dispatch.
template <typename T>
void addKernelRows(Rounds& rounds, const std::vector<const Kernel*>& runs, float rate, int32_t frames)
{
    const Shared<T> inst = makeInstance<T>(rate, frames);
    for (const Kernel* k : runs) {
        addRow(rounds, k->name, inst, k);
    }
    addRow(rounds, "shipped", inst, nullptr);
}

bool machineHas(cpu::FeatureSet needs)
{
    return (cpu::machine().features & needs) == needs;
}

// ---------------------------------------------------------------------------
// The limit row
//
// The vector kernel's operations per lane (one frame of one channel) at
// 44.1 kHz (ladder depth 2, rateScale 1.0) with a fully wet mix, on the benchmark's
// input, which has no quiet sample (so the guard does not run), counted
// from dsp/kernel/lanes.h and rungs.h, by the pipes that run them:
//   multiply pipes: input gain 1, pre rung's half 1, weight 1 (2 at 48 kHz,
//     where rateScale is not 1.0 and its product runs), pre blend 2,
//     shaper's powers 6, the three quotients done as products, x times the
//     reciprocal's remainder, 3, post rung's half 1, post blend 2, mix 2
//     (blend x gain, dry x dry sample): 19 multiplications; the same three
//     quotients' x times the reciprocal plus that product: 3 fused
//     multiply-adds (dsp/exact_division.h). The float form's dither adds
//     1 multiplication (the centred word times the exponent-scaled constant).
//   divider: the two quotients divided (kDividedQuotients): 2 divisions.
//   add pipes: pre rung 1 (first slot + second: with an input gain that
//     cannot round a sample to zero, no 0 + is needed), weight 5
//     (difference, minimum, three steps), 1 - weight 1, pre blend 1, clamp 2,
//     shaper's sums 5, exact-range check 1, post rung 2, post blend 1, mix 1:
//     20. The float form adds the centred word 1 and the dither's sum 1.
//   A block with a quiet sample also runs the guard: its word to double, its
//     compare and its scale, one more multiplication and two more additions.
struct LaneOps {
    double mul, fma, div, add;
};
constexpr LaneOps kDoubleLaneOps{19, 3, 2, 20};
constexpr LaneOps kFloatLaneOps{20, 3, 2, 22};

struct PortRates {
    double mul, fma, add, mixed;  // operations per cycle
    double divCycles;             // cycles per vector division
};

double limitCycles(const LaneOps& ops, const PortRates& rate, int32_t width)
{
    const double w = width;
    const double mulPipes = 2.0 * (ops.mul / rate.mul + ops.fma / rate.fma) / w;
    const double divider = 2.0 * ops.div * rate.divCycles / w;
    const double addPipes = 2.0 * ops.add / rate.add / w;
    const double both = 2.0 * (ops.mul + ops.fma + ops.add) / rate.mixed / w;
    return std::max({mulPipes, divider, addPipes, both});
}

// The issue bound, beside the limit: the limit counts only the arithmetic,
// but the shipped loops also send absolute values, minima and maxima, lane
// blends, compares, conversions and the noise words' integer steps through
// the same four floating-point pipes. This counts every such instruction of
// the shipped eight-wide loops at 44.1 kHz with a fully wet mix, from
// `objdump -d` of the AVX-512 kernel object (g++ 12, Release, -O3), per loop pass:
// anything on a vector or mask register that is not a plain load, a plain
// store or a register copy, an operation with a memory operand counted
// once. The steady part of a 512-frame block of the benchmark's input, which
// has no quiet sample (so no loop runs the guard, and a double block makes no
// noise words), per stereo frame:
//   weights and blend      24 per 8 frames   (3.00; 26 at 48 kHz)
//   shaper and gain        47 per 8 frames   (5.875; float 49, 6.125: the
//                                              input's widening)
//   post rung, blend, mix  22 per 8 frames   (2.75)
//   double: 2-slot pre rung 8 per 8 frames   (1.00)
//   float: the pre rung    84 per 32 frames  (2.625: 44 of them the words'
//     and the next words                       shifts, exclusive ors, unpacks
//                                              and lane extracts)
//   float: dither, store   22 per 8 frames   (2.75)
// double 12.625, float 17.25 a frame (a masked load, which blends, counts); at
// the rate the four pipes issue a measured mix of multiplies and adds, cycles
// a frame. The divider (4 divisions per 8 frames) runs beside them and is no
// bound here. The first chunk, which nothing runs beside, and the loops' own
// bookkeeping are left out, so this too is a lower bound, but one that counts
// what the kernel itself issues.
constexpr double kDoubleIssueOps = 24.0 / 8 + 47.0 / 8 + 22.0 / 8 + 8.0 / 8;
constexpr double kFloatIssueOps = 24.0 / 8 + 49.0 / 8 + 22.0 / 8 + 84.0 / 32 + 22.0 / 8;

const char* widthName(int w)
{
    return w == 0 ? "float" : "double";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--long") == 0) {
        gRounds = 61;
        gSliceSeconds = 0.0005;
    } else if (argc > 1 && std::strcmp(argv[1], "--quick") != 0) {
        std::fprintf(stderr, "usage: process_bench [--long]\n");
        return 2;
    }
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
    std::printf("Fernquill block processors: %d rounds, every item in turn in each round; figures are the median "
                "over rounds [10th..90th percentile]\n",
                gRounds);
    std::printf("machine: %s, family %d (0x%x) model %d (0x%x)%s%s\n", m.vendor, m.family, m.family, m.model, m.model,
                m.brand[0] != '\0' ? ", " : "", m.brand);
    std::printf("features the kernels use, present here: %s\n", features);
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
    const Kernel* reference = fernquill::detail::findKernel("reference");
    const bool avx2 = machineHas(cpu::kAvx2FmaEnables);
    bool avx512 = false;
#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
    avx512 = machineHas(cpu::kAvx512fEnables);
#endif

    // ---- Table 1: floors, port rates and every kernel at 512 frames.
    const float rates[] = {44100.0f, 96000.0f, 192000.0f, 705600.0f};
    Rounds main;
    auto copyBuffers = std::make_shared<Buffers<float>>(kBlock, Input::Music);
    const size_t copyItem = main.size();
    main.add("copy", kBlock, [b = copyBuffers](int64_t calls) {
        for (int64_t c = 0; c < calls; ++c) {
            std::memcpy(b->outL.data(), b->inL.data(), kBlock * sizeof(float));
            std::memcpy(b->outR.data(), b->inR.data(), kBlock * sizeof(float));
            asm volatile("" : : "r"(b->outL.data()), "r"(b->outR.data()) : "memory");
        }
    });
    auto divBuffers = std::make_shared<std::vector<double>>(12 * static_cast<size_t>(kBlock), 1.2345);
    auto addDivision = [&](const char* name, void (*divide)(const double*, double*, int32_t) noexcept) {
        main.add(name, kBlock, [b = divBuffers, divide](int64_t calls) {
            for (int64_t c = 0; c < calls; ++c) {
                divide(b->data(), b->data() + 2 * kBlock, kBlock);
                asm volatile("" : : "r"(b->data()) : "memory");
            }
        });
    };
    size_t div4Item = 0, div8Item = 0, probe256 = 0, probe512 = 0;
    auto addProbe = [&](const char* name, void (*probe)(int64_t) noexcept, int32_t ops) {
        main.add(name, kProbeRounds * ops, [probe](int64_t calls) { probe(calls * kProbeRounds); });
    };
    if (avx2) {
        div4Item = main.size();
        addDivision("div4", fernquill::bench::divideTenPerFrameAvx2);
        probe256 = main.size();
        addProbe("mul256", fernquill::bench::mul256, fernquill::bench::kProbeOps);
        addProbe("fma256", fernquill::bench::fma256, fernquill::bench::kProbeOps);
        addProbe("add256", fernquill::bench::add256, fernquill::bench::kProbeOps);
        addProbe("mulAdd256", fernquill::bench::mulAdd256, fernquill::bench::kMulAddProbeOps);
    }
#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
    if (avx512) {
        div8Item = main.size();
        addDivision("div8", fernquill::bench::divideTenPerFrameAvx512);
        probe512 = main.size();
        addProbe("mul512", fernquill::bench::mul512, fernquill::bench::kProbeOps);
        addProbe("fma512", fernquill::bench::fma512, fernquill::bench::kProbeOps);
        addProbe("add512", fernquill::bench::add512, fernquill::bench::kProbeOps);
        addProbe("mulAdd512", fernquill::bench::mulAdd512, fernquill::bench::kMulAddProbeOps);
    }
#endif
    // kernelItem[width][rate][kernel]
    const size_t firstKernelItem = main.size();
    const size_t perRate = runs.size() + 1;  // every row, then the shipped dispatch
    for (int width = 0; width < 2; ++width) {
        for (float rate : rates) {
            if (width == 0) {
                addKernelRows<float>(main, runs, rate, kBlock);
            } else {
                addKernelRows<double>(main, runs, rate, kBlock);
            }
        }
    }
    main.run();
    const auto kernelItem = [&](int width, int rate, size_t k) -> Item& {
        return main[firstKernelItem + (static_cast<size_t>(width) * 4 + static_cast<size_t>(rate)) * perRate + k];
    };
    const Spread clock = spreadOf(main.ghz());
    std::printf("clock reference (dependent additions, one a cycle): %s GHz\n", show(clock).c_str());

    // Port rates, operations per cycle, round by round.
    PortRates rate256{0, 0, 0, 0, 0}, rate512{0, 0, 0, 0, 0};
    auto ratesFrom = [&](size_t first, const char* bits) {
        double r[4];
        std::printf("%s-bit vector rates, operations per cycle:", bits);
        const char* names[4] = {"multiply", "fused multiply-add", "add", "multiply and add mixed"};
        for (int i = 0; i < 4; ++i) {
            const Spread c = main.cyclesOf(main[first + static_cast<size_t>(i)]);  // cycles per operation
            r[i] = 1.0 / c.median;
            std::printf(" %s %.2f [%.2f..%.2f]%s", names[i], r[i], 1.0 / c.high, 1.0 / c.low, i < 3 ? "," : "\n");
        }
        return PortRates{r[0], r[1], r[2], r[3], 0.0};
    };
    if (avx2) {
        rate256 = ratesFrom(probe256, "256");
    }
    if (avx512) {
        rate512 = ratesFrom(probe512, "512");
    }
    std::printf("\nfloors, per stereo frame, ns and cycles\n");
    std::printf("  copy loop (float, 512 frames)               %-24s %s\n", show(main.nsOf(main[copyItem])).c_str(),
                show(main.cyclesOf(main[copyItem])).c_str());
    if (avx2) {
        std::printf("  10 true divisions, 4-wide vdivpd           %-24s %s\n", show(main.nsOf(main[div4Item])).c_str(),
                    show(main.cyclesOf(main[div4Item])).c_str());
    }
    if (avx512) {
        std::printf("  10 true divisions, 8-wide vdivpd           %-24s %s\n", show(main.nsOf(main[div8Item])).c_str(),
                    show(main.cyclesOf(main[div8Item])).c_str());
    }
    // The division floors give the cycles of one vector division: ten
    // divisions a frame are 10 / W vector divisions.
    if (avx2) {
        rate256.divCycles = main.cyclesOf(main[div4Item]).median / (10.0 / 4.0);
    }
    if (avx512) {
        rate512.divCycles = main.cyclesOf(main[div8Item]).median / (10.0 / 8.0);
    }
    // The limit rows, in cycles, for the widest kernels with FMA here.
    double limitD = 0, limitF = 0;
    int32_t limitWidth = 0;
    if (avx512) {
        limitWidth = 8;
        limitD = limitCycles(kDoubleLaneOps, rate512, 8);
        limitF = limitCycles(kFloatLaneOps, rate512, 8);
    } else if (avx2) {
        limitWidth = 4;
        limitD = limitCycles(kDoubleLaneOps, rate256, 4);
        limitF = limitCycles(kFloatLaneOps, rate256, 4);
    }
    if (limitWidth > 0) {
        const PortRates& pr = limitWidth == 8 ? rate512 : rate256;
        std::printf("  limit, %d-wide, 44.1 kHz: double %.2f cycles (%.2f ns), float %.2f cycles (%.2f ns)\n",
                    limitWidth, limitD, limitD / clock.median, limitF, limitF / clock.median);
        std::printf("    per lane: double %g multiplications, %g fused multiply-adds, %g divisions, %g additions; "
                    "float %g, %g, %g, %g\n",
                    kDoubleLaneOps.mul, kDoubleLaneOps.fma, kDoubleLaneOps.div, kDoubleLaneOps.add, kFloatLaneOps.mul,
                    kFloatLaneOps.fma, kFloatLaneOps.div, kFloatLaneOps.add);
        const double w = limitWidth;
        const LaneOps& o = kDoubleLaneOps;
        std::printf(
            "    double, cycles a frame by pipe: multiply 2(%g/%.2f + %g/%.2f)/%d = %.2f, divider 2*%g*%.2f/%d = %.2f, "
            "add 2*%g/%.2f/%d = %.2f, multiply and add 2*%g/%.2f/%d = %.2f; the limit is the largest\n",
            o.mul, pr.mul, o.fma, pr.fma, limitWidth, 2.0 * (o.mul / pr.mul + o.fma / pr.fma) / w, o.div, pr.divCycles,
            limitWidth, 2.0 * o.div * pr.divCycles / w, o.add, pr.add, limitWidth, 2.0 * o.add / pr.add / w,
            o.mul + o.fma + o.add, pr.mixed, limitWidth, 2.0 * (o.mul + o.fma + o.add) / pr.mixed / w);
    }
    // The issue bound, for the eight-wide loops it was counted from.
    const double issueD = avx512 ? kDoubleIssueOps / rate512.mixed : 0;
    const double issueF = avx512 ? kFloatIssueOps / rate512.mixed : 0;
    if (avx512) {
        std::printf("  issue bound, the shipped 8-wide loops' floating-point-pipe instructions, 44.1 kHz: double "
                    "%.2f/%.2f = %.2f cycles, float %.2f/%.2f = %.2f cycles\n",
                    kDoubleIssueOps, rate512.mixed, issueD, kFloatIssueOps, rate512.mixed, issueF);
    }

    std::printf("\nevery kernel at 512 frames, ns per frame (median over rounds)\n%-7s %7s", "width", "rate");
    for (const Kernel* k : runs) {
        std::printf(" %9s%s", k->name, k == &shipped ? "*" : " ");
    }
    std::printf(" %9s\n", "shipped");
    for (int width = 0; width < 2; ++width) {
        for (int r = 0; r < 4; ++r) {
            std::printf("%-7s %7.0f", widthName(width), static_cast<double>(rates[r]));
            for (size_t k = 0; k < perRate; ++k) {
                std::printf(" %9.2f ", main.nsOf(kernelItem(width, r, k)).median);
            }
            std::printf("\n");
        }
    }
    std::printf("\nthe same in cycles per frame (clock reference of each round)\n%-7s %7s", "width", "rate");
    for (const Kernel* k : runs) {
        std::printf(" %9s%s", k->name, k == &shipped ? "*" : " ");
    }
    std::printf(" %9s\n", "shipped");
    for (int width = 0; width < 2; ++width) {
        for (int r = 0; r < 4; ++r) {
            std::printf("%-7s %7.0f", widthName(width), static_cast<double>(rates[r]));
            for (size_t k = 0; k < perRate; ++k) {
                std::printf(" %9.2f ", main.cyclesOf(kernelItem(width, r, k)).median);
            }
            std::printf("\n");
        }
    }

    std::printf("\nshipped, ratios round by round: median [10th..90th percentile]\n");
    std::printf("%-7s %7s %-22s %-22s %-22s %-22s %-22s\n", "width", "rate", "ref / shipped", "shipped / div4",
                "shipped / div8", "shipped / limit", "shipped / issue");
    size_t refIndex = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        if (runs[k] == reference) {
            refIndex = k;
        }
    }
    for (int width = 0; width < 2; ++width) {
        for (int r = 0; r < 4; ++r) {
            const Item& ship = kernelItem(width, r, runs.size());
            std::printf("%-7s %7.0f %-22s", widthName(width), static_cast<double>(rates[r]),
                        show(Rounds::ratio(kernelItem(width, r, refIndex), ship), "x").c_str());
            std::printf(" %-22s", avx2 ? show(Rounds::ratio(ship, main[div4Item]), "x").c_str() : "-");
            std::printf(" %-22s", avx512 ? show(Rounds::ratio(ship, main[div8Item]), "x").c_str() : "-");
            if (limitWidth > 0 && r == 0) {
                std::vector<double> q;
                for (size_t i = 0; i < ship.ns.size(); ++i) {
                    q.push_back(ship.ns[i] * main.ghz()[i] / (width == 0 ? limitF : limitD));
                }
                std::printf(" %-22s", show(spreadOf(q), "x").c_str());
            }
            if (avx512 && r == 0) {
                std::vector<double> q;
                for (size_t i = 0; i < ship.ns.size(); ++i) {
                    q.push_back(ship.ns[i] * main.ghz()[i] / (width == 0 ? issueF : issueD));
                }
                std::printf(" %-22s", show(spreadOf(q), "x").c_str());
            }
            std::printf("\n");
        }
    }
    // The 705.6 kHz cost against the 44.1 kHz cost, round by round.
    for (int width = 0; width < 2; ++width) {
        std::printf(
            "%s: shipped at 705.6 kHz / at 44.1 kHz: %s\n", widthName(width),
            show(Rounds::ratio(kernelItem(width, 3, runs.size()), kernelItem(width, 0, runs.size())), "x").c_str());
    }
    std::printf("targets (AVX-512): 44.1 kHz double <= 1.6x, float <= 1.8x the limit, <= 1.3x / 1.5x div8; "
                "(AVX2 only) double <= 1.0x, float <= 1.2x div4; 705.6 kHz <= 3x its 44.1 kHz cost\n");

    // ---- Table 2: block length, every row and the shipped dispatch.
    const int32_t lengths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,   14,  15,
                               16, 20, 24, 28, 32, 40, 48, 64, 100, 128, 256, 512, 1024, 8192};
    const size_t nLengths = sizeof lengths / sizeof lengths[0];
    for (float rate : {44100.0f, 705600.0f}) {
        Rounds byLength;
        for (int width = 0; width < 2; ++width) {
            for (int32_t n : lengths) {
                if (width == 0) {
                    addKernelRows<float>(byLength, runs, rate, n);
                } else {
                    addKernelRows<double>(byLength, runs, rate, n);
                }
            }
        }
        byLength.run(gSliceSeconds * 0.5);
        std::printf("\nby block length at %.1f kHz, ns per frame (median); last column: shipped / the best row at "
                    "that length, round by round\n",
                    static_cast<double>(rate) / 1000.0);
        std::printf("%-7s %6s", "width", "frames");
        for (const Kernel* k : runs) {
            std::printf(" %9s", k->name);
        }
        std::printf(" %9s  %s\n", "shipped", "shipped / best row");
        for (int width = 0; width < 2; ++width) {
            for (size_t l = 0; l < nLengths; ++l) {
                std::printf("%-7s %6d", widthName(width), lengths[l]);
                const size_t base = (static_cast<size_t>(width) * nLengths + l) * perRate;
                size_t best = 0;
                for (size_t k = 0; k < runs.size(); ++k) {
                    const double v = byLength.nsOf(byLength[base + k]).median;
                    std::printf(" %9.2f", v);
                    if (v < byLength.nsOf(byLength[base + best]).median) {
                        best = k;
                    }
                }
                std::printf(" %9.2f  %s (%s)\n", byLength.nsOf(byLength[base + runs.size()]).median,
                            show(Rounds::ratio(byLength[base + runs.size()], byLength[base + best]), "x").c_str(),
                            runs[best]->name);
            }
        }
    }

    // ---- Table 3: by input.
    {
        Rounds byInput;
        for (int width = 0; width < 2; ++width) {
            for (float rate : {44100.0f, 705600.0f}) {
                for (Input kind : {Input::Music, Input::Silence, Input::Tiny}) {
                    if (width == 0) {
                        addRow(byInput, "shipped", makeInstance<float>(rate, kBlock, kind), nullptr);
                    } else {
                        addRow(byInput, "shipped", makeInstance<double>(rate, kBlock, kind), nullptr);
                    }
                }
            }
        }
        byInput.run();
        std::printf("\nshipped, by input (512 frames, ns per frame, median; silence and tiny against music round by "
                    "round)\n%-7s %7s %8s %-22s %-22s\n",
                    "width", "rate", "music", "silence", "tiny (1e-25..1e-30)");
        size_t i = 0;
        for (int width = 0; width < 2; ++width) {
            for (float rate : {44100.0f, 705600.0f}) {
                std::printf("%-7s %7.0f %8.2f %-22s %-22s\n", widthName(width), static_cast<double>(rate),
                            byInput.nsOf(byInput[i]).median,
                            show(Rounds::ratio(byInput[i + 1], byInput[i]), "x").c_str(),
                            show(Rounds::ratio(byInput[i + 2], byInput[i]), "x").c_str());
                i += 3;
            }
        }
    }

    // ---- Table 4: the floating-point environment guard.
    {
        Rounds guard;
        for (int width = 0; width < 2; ++width) {
            for (float rate : {44100.0f, 705600.0f}) {
                for (int32_t n : {512, 128, 64}) {
                    // The three entries on one instance, as in one host.
                    const auto entries = [&](const auto& inst) {
                        for (Entry e : {Entry::Unguarded, Entry::Guarded, Entry::GuardedInFlushingHost}) {
                            addRow(guard, "guard", inst, nullptr, e);
                        }
                    };
                    if (width == 0) {
                        entries(makeInstance<float>(rate, n));
                    } else {
                        entries(makeInstance<double>(rate, n));
                    }
                }
            }
        }
        guard.run(gSliceSeconds / 6, gRounds * 30);
        std::printf("\nthe floating-point environment guard, shipped (ns per frame, median; costs round by round "
                    "against the unguarded entry)\n%-7s %7s %6s %10s %-24s %-24s\n",
                    "width", "rate", "block", "unguarded", "guarded, default host", "guarded, FTZ/DAZ host");
        size_t i = 0;
        for (int width = 0; width < 2; ++width) {
            for (float rate : {44100.0f, 705600.0f}) {
                for (int32_t n : {512, 128, 64}) {
                    const Spread g = Rounds::ratio(guard[i + 1], guard[i]);
                    const Spread f = Rounds::ratio(guard[i + 2], guard[i]);
                    char a[64], b[64];
                    std::snprintf(a, sizeof a, "%+.2f %% [%+.2f..%+.2f]", 100 * (g.median - 1), 100 * (g.low - 1),
                                  100 * (g.high - 1));
                    std::snprintf(b, sizeof b, "%+.2f %% [%+.2f..%+.2f]", 100 * (f.median - 1), 100 * (f.low - 1),
                                  100 * (f.high - 1));
                    std::printf("%-7s %7.0f %6d %10.3f %-24s %-24s\n", widthName(width), static_cast<double>(rate), n,
                                guard.nsOf(guard[i]).median, a, b);
                    i += 3;
                }
            }
        }
        std::printf("guard targets: under 1 %% at 512 frames, under 3 %% at 64 frames (128 frames beside them)\n");
    }
    return 0;
}
