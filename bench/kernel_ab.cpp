// One kernel row built from two source trees, A and B, timed against each
// other in one process: the two alternate slice by slice (A B, then B A) on
// one instance's state and buffers, so that the machine's drift, its
// neighbours and where the buffers lie fall on both alike, and B / A is
// taken round by round. Separate runs of two builds on a shared machine
// drift by more than the few per cent a change is worth; this does not.
// Before any timing, both render the same blocks from the same state and
// must give the same bits.
//
// Built by scripts/kernel-ab.sh, which compiles the row's unit of each tree
// with its namespace renamed to kernel_a and kernel_b; not part of the build.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <x86intrin.h>

#include "dsp/block_processors.h"
#include "dsp/effect_state.h"

#define FERNQUILL_AB_DECLARE(ns)                                                                                     \
    namespace fernquill::detail::ns {                                                                                \
    void processFloat(SignalState&, const BlockSettings&, const float*, const float*, float*, float*,                \
                      int32_t) noexcept;                                                                             \
    void processDouble(SignalState&, const BlockSettings&, const double*, const double*, double*, double*,           \
                       int32_t) noexcept;                                                                            \
    }
FERNQUILL_AB_DECLARE(kernel_a)
FERNQUILL_AB_DECLARE(kernel_b)
#undef FERNQUILL_AB_DECLARE

namespace {

using fernquill::BlockSettings;
using fernquill::SignalState;

template <typename T>
struct Instance {
    std::vector<T> inL, inR, outL, outR;
    SignalState st;
    BlockSettings s;
    int32_t n;
    Instance(float rate, int32_t frames) : inL(frames), inR(frames), outL(frames), outR(frames), n(frames)
    {
        std::memset(&st, 0, sizeof st);
        st.noiseL = 4294967255u;
        st.noiseR = 4294934529u;
        s = fernquill::deriveBlockSettings(rate, 0.3f, 0.9f, 1.0f);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(-0.9, 0.9);
        for (int32_t i = 0; i < n; ++i) {
            inL[i] = static_cast<T>(0.5 * std::sin(i * 0.05) + 0.3 * d(rng));
            inR[i] = static_cast<T>(0.5 * std::cos(i * 0.03) + 0.3 * d(rng));
        }
    }
    void block(bool b)
    {
        if constexpr (sizeof(T) == sizeof(float)) {
            (b ? fernquill::detail::kernel_b::processFloat : fernquill::detail::kernel_a::processFloat)(
                st, s, inL.data(), inR.data(), outL.data(), outR.data(), n);
        } else {
            (b ? fernquill::detail::kernel_b::processDouble : fernquill::detail::kernel_a::processDouble)(
                st, s, inL.data(), inR.data(), outL.data(), outR.data(), n);
        }
        asm volatile("" : : "r"(outL.data()), "r"(outR.data()) : "memory");
    }
};

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Both trees, 200 blocks from one state: the same output and state bits, or false.
template <typename T>
bool sameBits(float rate, int32_t frames)
{
    Instance<T> a(rate, frames), b(rate, frames);
    for (int32_t k = 0; k < 200; ++k) {
        a.block(false);
        b.block(true);
        if (std::memcmp(a.outL.data(), b.outL.data(), sizeof(T) * static_cast<size_t>(frames)) != 0 ||
            std::memcmp(a.outR.data(), b.outR.data(), sizeof(T) * static_cast<size_t>(frames)) != 0) {
            std::printf("  block %d: the outputs differ\n", k);
            return false;
        }
        // Up to the words made ahead, which are a cache, not the effect's state.
        if (std::memcmp(&a.st, &b.st, offsetof(fernquill::SignalState, aheadWords)) != 0) {
            std::printf("  block %d: the states differ\n", k);
            return false;
        }
    }
    return true;
}

template <typename T>
void timeBoth(const char* tag, float rate, int32_t frames, int rounds)
{
    Instance<T> inst(rate, frames);
    const int32_t calls = std::max<int32_t>(1, 8192 / frames);
    std::vector<double> a, b, q;
    for (int r = 0; r < rounds; ++r) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool useB = (k == 1) != ((r & 1) == 1);  // A B, then B A
            const uint64_t t0 = __rdtsc();
            for (int32_t c = 0; c < calls; ++c) {
                inst.block(useB);
            }
            t[useB ? 1 : 0] = static_cast<double>(__rdtsc() - t0) / (static_cast<double>(calls) * frames);
        }
        a.push_back(t[0]);
        b.push_back(t[1]);
        q.push_back(t[1] / t[0]);
    }
    std::printf("%s: A %7.3f  B %7.3f  B/A %.4f [%.4f..%.4f]\n", tag, at(a, 0.5), at(b, 0.5), at(q, 0.5), at(q, 0.1),
                at(q, 0.9));
}

template <typename T>
bool compare(float rate, int32_t frames, int rounds)
{
    char tag[64];
    std::snprintf(tag, sizeof tag, "%s %6.1f kHz %5d", sizeof(T) == sizeof(float) ? "float " : "double",
                  static_cast<double>(rate) / 1000.0, frames);
    if (!sameBits<T>(rate, frames)) {
        // For studies that take work out on purpose (what a loop costs),
        // FERNQUILL_AB_ANY_BITS=1 times them anyway; the run still fails.
        const char* any = std::getenv("FERNQUILL_AB_ANY_BITS");
        if (any == nullptr || std::strcmp(any, "1") != 0) {
            std::printf("%s: A and B render different bits\n", tag);
            return false;
        }
        std::printf("%s: A and B render different bits; timed anyway\n", tag);
        timeBoth<T>(tag, rate, frames, rounds);
        return false;
    }
    timeBoth<T>(tag, rate, frames, rounds);
    return true;
}


// The numbers of environment variable `name`, separated by commas, each in
// lo .. hi (whole numbers where lo is 1), into out; out unchanged without it.
// False, with a message, for anything else.
bool listFromEnvironment(const char* name, double lo, double hi, const char* what, std::vector<double>& out)
{
    const char* list = std::getenv(name);
    if (list == nullptr) {
        return true;
    }
    out.clear();
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !(v >= lo && v <= hi) || (lo == 1.0 && v != std::floor(v))) {
            std::fprintf(stderr, "kernel_ab: %s wants %s, %g to %g, separated by commas\n", name, what, lo, hi);
            return false;
        }
        out.push_back(v);
        p = *end == ',' ? end + 1 : end;
    }
    if (out.empty()) {
        std::fprintf(stderr, "kernel_ab: %s is empty\n", name);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::printf("time-stamp counter ticks per stereo frame, median over %d rounds; B/A round by round, median "
                "[10th..90th percentile]\n",
                rounds);
    // FERNQUILL_AB_RATES="96000,192000" times other rates than the two ends;
    // FERNQUILL_AB_FRAMES="128,256" other block lengths than 512 and 64.
    std::vector<double> rates = {44100.0, 705600.0};
    std::vector<double> lengths = {512.0, 64.0};
    if (!listFromEnvironment("FERNQUILL_AB_RATES", 8000.0, 768000.0, "rates in Hz", rates) ||
        !listFromEnvironment("FERNQUILL_AB_FRAMES", 1.0, 8192.0, "block lengths in frames", lengths)) {
        return 2;
    }
    bool ok = true;
    for (double r : rates) {
        const auto rate = static_cast<float>(r);
        for (double n : lengths) {
            const auto frames = static_cast<int32_t>(n);
            ok = compare<double>(rate, frames, rounds) && ok;
            ok = compare<float>(rate, frames, rounds) && ok;
        }
    }
    return ok ? 0 : 1;
}
