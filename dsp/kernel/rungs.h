// The rungs of the averaging ladder in vector form: the 2-slot rung from each
// frame's neighbour, the deep rungs (32..4 slots) from their rings held as one
// vector per slot.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "dsp/effect_state.h"
#include "dsp/kernel/common.h"

namespace fernquill::kernel {
namespace {

// The 2-slot rung for W frames starting at an even position. `prev` holds
// the rung's previous input in its last lane. Even lanes sum (x[i], x[i-1]),
// odd lanes (x[i-1], x[i]): the first terms are the even lanes duplicated,
// the second terms the frame before each even lane and each odd lane itself.
template <class V>
FERNQUILL_HOT V rung2(V cur, V prev) noexcept
{
    const V first = V::evenLanesTwice(cur);
    const V second = V::previousOfEvenSelfOfOdd(prev, cur);
    return V::mul(V::add(V::add(V::zero(), first), second), V::set1(0.5));
}

// The same with the previous frame of every lane already at hand.
template <class V>
FERNQUILL_HOT V rung2From(V cur, V before) noexcept
{
    const V first = V::oddFrom(cur, before);
    const V second = V::oddFrom(before, cur);
    return V::mul(V::add(V::add(V::zero(), first), second), V::set1(0.5));
}

// rung2From for rung inputs that are never zero of either sign, where
// 0.0 + first is first itself (a NaN too: it comes from arithmetic, so it
// is quiet, and the sum returns it unchanged). The pre rung's inputs are the
// guarded input times the input gain. The guard leaves no zero when the
// block's noise words are not zero (then none of the block's words is: the
// step maps only zero to zero): silence becomes a word times 1.18e-17, and
// every sample it keeps is at least 1.18e-23 in size or not a number. Times
// a gain of at least kNonZeroGainFloor in size (or infinite, or NaN) that
// cannot round to zero, so no input of the rung is a zero.
inline constexpr double kNonZeroGainFloor = 0x1p-900;

template <class V>
FERNQUILL_HOT V rung2FromNonZero(V cur, V before) noexcept
{
    const V first = V::oddFrom(cur, before);
    const V second = V::oddFrom(before, cur);
    return V::mul(V::add(first, second), V::set1(0.5));
}

// One rung of N >= W slots over `frames` frames of both channels, src to dst
// (which may be the same buffer). `vr` is the ring as N vectors (see above);
// pos0 is the ladder position of the first frame, a multiple of W.
template <class V, int32_t N>
inline void rungPass(V* vrL, V* vrR, const double* srcL, const double* srcR, double* dstL, double* dstR, int32_t pos0,
                     int32_t frames) noexcept
{
    static_assert(N >= V::W && (N & (N - 1)) == 0, "a power-of-two rung no narrower than a vector");
    const V scale = V::set1(1.0 / N);
    for (int32_t i = 0; i < frames; i += V::W) {
        const int32_t p0 = (pos0 + i) & (N - 1);
        V::windowIn(vrL + p0, srcL + i);
        V::windowIn(vrR + p0, srcR + i);
        V sumL = V::zero();
        V sumR = V::zero();
        // Unrolled, so that the window holds more than one group's chains.
#pragma GCC unroll 32
        for (int32_t k = 0; k < N; ++k) {
            sumL = V::add(sumL, vrL[k]);
            sumR = V::add(sumR, vrR[k]);
        }
        V::windowSettle(vrL + p0, srcL + i);
        V::windowSettle(vrR + p0, srcR + i);
        V::store(dstL + i, V::mul(sumL, scale));
        V::store(dstR + i, V::mul(sumR, scale));
    }
}

// The deep rungs are the rungs of kRungSizes but the last (the 2-slot rung,
// done from each frame's neighbour), longest first; a ladder of depth D runs
// the kDeep shortest of them, those of no more than D slots.
constexpr int32_t kDeepRungCount = static_cast<int32_t>(sizeof kRungSizes / sizeof kRungSizes[0]) - 1;
static_assert(kRungSizes[kDeepRungCount] == 2, "the last rung is the 2-slot one");

// Where deep rung r's slots start in DeepRings' arrays, and their total.
constexpr int32_t deepRungOffset(int32_t r) noexcept
{
    int32_t offset = 0;
    for (int32_t k = 0; k < r; ++k) {
        offset += kRungSizes[k];
    }
    return offset;
}
constexpr int32_t kDeepSlots = deepRungOffset(kDeepRungCount);

// The ring of the rung of `size` slots, left (channel 0) or right.
template <class Rings>
inline auto ringSlots(Rings& r, int32_t size, int32_t channel) noexcept -> decltype(&r.avg32L[0])
{
    switch (size) {
    case 32:
        return channel == 0 ? r.avg32L : r.avg32R;
    case 16:
        return channel == 0 ? r.avg16L : r.avg16R;
    case 8:
        return channel == 0 ? r.avg8L : r.avg8R;
    case 4:
        return channel == 0 ? r.avg4L : r.avg4R;
    default:
        return channel == 0 ? r.avg2L : r.avg2R;
    }
}

template <int32_t kFirst, class F, int32_t... I>
FERNQUILL_HOT void eachRungFrom(F&& f, std::integer_sequence<int32_t, I...>) noexcept
{
    (f(std::integral_constant<int32_t, kFirst + I>{}), ...);
}

// f(rung) for each deep rung a ladder with kDeep of them runs, longest
// first, with the rung's index into kRungSizes as a constant.
template <int32_t kDeep, class F>
FERNQUILL_HOT void forEachDeepRung(F&& f) noexcept
{
    static_assert(kDeep >= 0 && kDeep <= kDeepRungCount, "no more deep rungs than the ladder has");
    eachRungFrom<kDeepRungCount - kDeep>(f, std::make_integer_sequence<int32_t, kDeep>{});
}

// The rings of the deep rungs, as vectors.
template <class V>
struct DeepRings {
    V l[kDeepSlots];
    V r[kDeepSlots];
};

template <class V, int32_t kDeep>
inline void loadDeep(DeepRings<V>& d, const RingSet& rings) noexcept
{
    forEachDeepRung<kDeep>([&](auto rung) {
        constexpr int32_t N = kRungSizes[rung.value];
        const double* l = ringSlots(rings, N, 0);
        const double* r = ringSlots(rings, N, 1);
        for (int32_t k = 0; k < N; ++k) {
            d.l[deepRungOffset(rung.value) + k] = V::bcast(l + k);
            d.r[deepRungOffset(rung.value) + k] = V::bcast(r + k);
        }
    });
}

template <class V, int32_t kDeep>
inline void storeDeep(RingSet& rings, const DeepRings<V>& d) noexcept
{
    forEachDeepRung<kDeep>([&](auto rung) {
        constexpr int32_t N = kRungSizes[rung.value];
        double* l = ringSlots(rings, N, 0);
        double* r = ringSlots(rings, N, 1);
        for (int32_t k = 0; k < N; ++k) {
            l[k] = V::lane(d.l[deepRungOffset(rung.value) + k], 0);
            r[k] = V::lane(d.r[deepRungOffset(rung.value) + k], 0);
        }
    });
}

// The deep rungs of one ladder over a chunk: the first reads src, the rest
// work in place on dst.
template <class V, int32_t kDeep>
inline void deepLadder(DeepRings<V>& d, const double* srcL, const double* srcR, double* dstL, double* dstR,
                       int32_t pos0, int32_t frames) noexcept
{
    const double* inL = srcL;
    const double* inR = srcR;
    forEachDeepRung<kDeep>([&](auto rung) {
        constexpr int32_t N = kRungSizes[rung.value];
        constexpr int32_t offset = deepRungOffset(rung.value);
        rungPass<V, N>(d.l + offset, d.r + offset, inL, inR, dstL, dstR, pos0, frames);
        inL = dstL;
        inR = dstR;
    });
}

}  // namespace
}  // namespace fernquill::kernel
