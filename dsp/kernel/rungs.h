// The rungs of the averaging ladder in vector form: the 2-slot rung from each
// frame's neighbour, the deep rungs (32..4 slots) from their rings in the
// state, with the sum's prefix carried through each pass over a ring.
// Part of the vector kernel: include dsp/block_kernel.h, never this file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dsp/effect_state.h"
#include "dsp/kernel/common.h"

namespace fernquill::kernel {
namespace {

// The 2-slot rung's mean of its two slots in slot order, as the reference
// sums a ring: (0 + first) + second, halved.
template <class V>
FERNQUILL_HOT V rung2Mean(V first, V second) noexcept
{
    return V::mul(V::add(V::add(V::zero(), first), second), V::set1(0.5));
}

// The 2-slot rung for W frames starting at an even position. `prev` holds
// the rung's previous input in its last lane. Even lanes sum (x[i], x[i-1]),
// odd lanes (x[i-1], x[i]): the first terms are the even lanes duplicated,
// the second terms the frame before each even lane and each odd lane itself.
template <class V>
FERNQUILL_HOT V rung2(V cur, V prev) noexcept
{
    return rung2Mean(V::evenLanesTwice(cur), V::previousOfEvenSelfOfOdd(prev, cur));
}

// The same with the previous frame of every lane already at hand.
template <class V>
FERNQUILL_HOT V rung2From(V cur, V before) noexcept
{
    return rung2Mean(V::oddFrom(cur, before), V::oddFrom(before, cur));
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

// rung2From for rung inputs that are never a NaN, with no lane blends: then
// the sum does not depend on which input fills the first slot. 0 + a changes
// only a -0 (to +0), and a sum of two values that are not NaNs is the same
// either way round, signed zeros included; only two NaNs' payloads would
// tell the order. The post rung's inputs are such values: the shaper's
// clamp sends a NaN to its bound, so every shaped value is a finite number,
// and so is every mean of them that the deep post rungs pass on.
template <class V>
FERNQUILL_HOT V rung2FromNumbers(V cur, V before) noexcept
{
    return rung2Mean(cur, before);
}

// The deep rungs are the rungs of kRungSizes but the last (the 2-slot rung,
// done from each frame's neighbour), longest first; a ladder of depth D runs
// the kDeep shortest of them, those of no more than D slots.
constexpr int32_t kDeepRungCount = static_cast<int32_t>(sizeof kRungSizes / sizeof kRungSizes[0]) - 1;
static_assert(kRungSizes[kDeepRungCount] == 2, "the last rung is the 2-slot one");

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

// f(rung) for each deep rung a ladder with kDeep of them runs, longest
// first, with the rung's index into kRungSizes as a constant.
template <int32_t kDeep, class F>
FERNQUILL_HOT void forEachDeepRung(F&& f) noexcept
{
    static_assert(kDeep >= 0 && kDeep <= kDeepRungCount, "no more deep rungs than the ladder has");
    forEachIndex<kDeep>([&](auto k) { f(std::integral_constant<int32_t, kDeepRungCount - kDeep + k.value>{}); });
}

// Rungs of two vectors' worth of slots keep their rings in registers
// through a pass on the four-wide paths. Measured on Zen 5: it saves 3 to 4 %
// at 192 and 705.6 kHz four-wide, changes nothing eight-wide and costs the
// two-wide path 10 % at 705.6 kHz (its 16-byte stores reach the narrow
// loads after them without waiting).
template <class V>
constexpr int32_t kRingInRegisters = V::W == 4 ? 2 : 0;

// The deep rung sums. A rung of N slots averages its ring in slot order
// 0..N-1, and the frame at ladder position p writes slot p mod N first. The
// ring stays where the state keeps it, as doubles (the shortest rings are
// held in registers through a pass instead, see below); a group of W frames
// (its first position a multiple of W) reads each slot as every lane's frame
// sees it, a broadcast of the old value with the new one blended into the
// lanes from the writing frame on.
//
// For N >= W the group writes W consecutive slots p0..p0+W-1. The slots
// below p0 were written earlier in the same pass over the ring and hold the
// same values for every frame up to the pass's end, so the reference's
// partial sum (((0 + s0) + s1) + ... + s(p0-1)) is the same for every frame
// of the pass from p0 on: it is carried from group to group (`prefix`, one
// addition per new slot, reset to 0 where the pass starts again) instead of
// summed again, and each group adds to it only its own slots and those above
// them, left to right as the reference does. That halves the additions of
// the 32-slot rung and shortens each frame's chain of dependent additions
// as much.
//
// For N < W (only the 4-slot rung, eight lanes) a group covers W / N whole
// passes: lane j sees in slot k the value written by the last frame j' <= j
// with j' = k mod N, or the old value where there is none.
//
// A group reads slots that the group before it (or two before) has just
// stored when N is W or 2W; a narrow load of part of a wide store still in
// flight can wait for the store to complete (measured: 7 % of the four-wide
// path at 96 kHz), so those rings stay in registers.
template <class V, int32_t N, int32_t kStreams>
inline void rungPass(double* const (&rings)[kStreams], const double* const (&srcs)[kStreams],
                     double* const (&dsts)[kStreams], int32_t pos0, int32_t frames) noexcept
{
    constexpr int32_t W = V::W;
    // Local copies of the pointers: the stores below cannot change them, so
    // they stay in registers.
    double* ring[kStreams];
    const double* src[kStreams];
    double* dst[kStreams];
    for (int32_t s = 0; s < kStreams; ++s) {
        ring[s] = rings[s];
        src[s] = srcs[s];
        dst[s] = dsts[s];
    }
    static_assert((N & (N - 1)) == 0 && (N % W == 0 || W % N == 0), "power-of-two rungs and widths");
    const V scale = V::set1(1.0 / N);
    if constexpr (N == W) {
        // Each group rewrites the whole ring: the old values are the last
        // group's inputs, kept in registers rather than read back from the
        // ring just stored (the narrow loads of a wide store in flight would
        // wait for it), and the ring is stored once at the end.
        V last[kStreams];
        for (int32_t s = 0; s < kStreams; ++s) {
            last[s] = V::load(ring[s]);
        }
        for (int32_t i = 0; i < frames; i += W) {
            V sum[kStreams];
            V x[kStreams];
            for (int32_t s = 0; s < kStreams; ++s) {
                const double* const in = src[s] + i;
                V acc = V::zero();
                forEachIndex<W>([&](auto m) {
                    acc = V::add(acc, V::template fromLane<m.value>(V::template laneEverywhere<m.value>(last[s]),
                                                                    V::bcast(in + m.value)));
                });
                sum[s] = acc;
                x[s] = V::load(in);
            }
            for (int32_t s = 0; s < kStreams; ++s) {
                last[s] = x[s];
                V::store(dst[s] + i, V::mul(sum[s], scale));
            }
        }
        for (int32_t s = 0; s < kStreams; ++s) {
            V::store(ring[s], last[s]);
        }
    } else if constexpr (N > W && N / W <= kRingInRegisters<V>) {
        // A ring of a few vectors' worth of slots: held in registers, one
        // vector per W slots (reg[q] holds slots qW..qW+W-1), for the same
        // reason as above; each group's slot range is dispatched to a form
        // of its own, so that every lane is picked out by a constant.
        constexpr int32_t G = N / W;
        V reg[kStreams][G];
        V prefix[kStreams];
        const int32_t firstSlot = pos0 & (N - 1);
        for (int32_t s = 0; s < kStreams; ++s) {
            for (int32_t q = 0; q < G; ++q) {
                reg[s][q] = V::load(ring[s] + q * W);
            }
            prefix[s] = V::zero();
            for (int32_t k = 0; k < firstSlot; ++k) {
                prefix[s] = V::add(prefix[s], V::bcast(ring[s] + k));
            }
        }
        const auto group = [&](int32_t i, auto q) __attribute__((always_inline))
        {
            constexpr int32_t kQ = decltype(q)::value;
            V sum[kStreams];
            V x[kStreams];
            for (int32_t s = 0; s < kStreams; ++s) {
                const double* const in = src[s] + i;
                V acc = prefix[s];
                forEachIndex<W>([&](auto m) {
                    acc = V::add(acc, V::template fromLane<m.value>(V::template laneEverywhere<m.value>(reg[s][kQ]),
                                                                    V::bcast(in + m.value)));
                });
                // The next group's prefix: the last lane, which has seen
                // every new slot of the group (see the general form below).
                const V next = V::template laneEverywhere<W - 1>(acc);
                forEachIndex<G>([&](auto later) {
                    if constexpr (later.value > kQ) {
                        forEachIndex<W>([&](auto m) {
                            acc = V::add(acc, V::template laneEverywhere<m.value>(reg[s][later.value]));
                        });
                    }
                });
                sum[s] = acc;
                if constexpr (kQ + 1 < G) {
                    prefix[s] = next;
                } else {
                    (void)next;
                    prefix[s] = V::zero();
                }
                x[s] = V::load(in);
            }
            for (int32_t s = 0; s < kStreams; ++s) {
                reg[s][kQ] = x[s];
                V::store(dst[s] + i, V::mul(sum[s], scale));
            }
        };
        for (int32_t i = 0; i < frames; i += W) {
            const int32_t q = ((pos0 + i) & (N - 1)) / W;
            forEachIndex<G>([&](auto k) {
                if (k.value == q) {
                    group(i, k);
                }
            });
        }
        for (int32_t s = 0; s < kStreams; ++s) {
            for (int32_t q = 0; q < G; ++q) {
                V::store(ring[s] + q * W, reg[s][q]);
            }
        }
    } else if constexpr (N > W) {
        V prefix[kStreams];
        const int32_t firstSlot = pos0 & (N - 1);
        for (int32_t s = 0; s < kStreams; ++s) {
            prefix[s] = V::zero();
            for (int32_t k = 0; k < firstSlot; ++k) {
                prefix[s] = V::add(prefix[s], V::bcast(ring[s] + k));
            }
        }
        for (int32_t i = 0; i < frames; i += W) {
            const int32_t p0 = (pos0 + i) & (N - 1);
            V sum[kStreams];
            for (int32_t s = 0; s < kStreams; ++s) {
                if (p0 == 0) {
                    prefix[s] = V::zero();
                }
                const double* const x = src[s] + i;
                const double* const old = ring[s] + p0;
                V acc = prefix[s];
                forEachIndex<W>([&](auto m) {
                    acc = V::add(acc, V::template fromLane<m.value>(V::bcast(old + m.value), V::bcast(x + m.value)));
                });
                sum[s] = acc;
                // The next group's prefix, (((prefix + x0) + x1) + ...) +
                // x(W-1): exactly what the last lane has just summed, since
                // every lane of the prefix holds the same value and the last
                // lane takes the new value of every slot of the group. One
                // lane moved to all instead of W more additions.
                prefix[s] = V::template laneEverywhere<W - 1>(acc);
            }
            // The old slots above the group's, the same for every lane.
            for (int32_t k = p0 + W; k < N; ++k) {
                for (int32_t s = 0; s < kStreams; ++s) {
                    sum[s] = V::add(sum[s], V::bcast(ring[s] + k));
                }
            }
            // Every stream's input is read before any of the group's stores.
            V x[kStreams];
            for (int32_t s = 0; s < kStreams; ++s) {
                x[s] = V::load(src[s] + i);
            }
            for (int32_t s = 0; s < kStreams; ++s) {
                V::store(ring[s] + p0, x[s]);
                V::store(dst[s] + i, V::mul(sum[s], scale));
            }
        }
    } else {
        for (int32_t i = 0; i < frames; i += W) {
            V sum[kStreams];
            double last[kStreams][N];
            for (int32_t s = 0; s < kStreams; ++s) {
                const double* const x = src[s] + i;
                V acc = V::zero();
                forEachIndex<N>([&](auto k) {
                    V slot = V::bcast(ring[s] + k.value);
                    forEachIndex<W / N>([&](auto t) {
                        constexpr int32_t kWriter = k.value + N * t.value;
                        slot = V::template fromLane<kWriter>(slot, V::bcast(x + kWriter));
                    });
                    acc = V::add(acc, slot);
                });
                sum[s] = acc;
                for (int32_t k = 0; k < N; ++k) {
                    last[s][k] = x[W - N + k];
                }
            }
            for (int32_t s = 0; s < kStreams; ++s) {
                for (int32_t k = 0; k < N; ++k) {
                    ring[s][k] = last[s][k];
                }
                V::store(dst[s] + i, V::mul(sum[s], scale));
            }
        }
    }
}

// Whether V builds a slot vector with one two-source permute (slotFrom,
// halfRingSlotFrom) rather than from two broadcasts and a blend; such a V
// runs a ladder's deep rungs group by group (RungStep, below).
template <class V, class = void>
struct SlotsByPermute : std::false_type {
};
template <class V>
struct SlotsByPermute<V, std::enable_if_t<V::kSlotsByPermute>> : std::true_type {
};

// One deep rung of N slots for one channel, a group of W frames (step) or
// one period (period) at a time: the sums of rungPass, in the same order,
// with the same prefix, but in pieces, so that all the rungs of a ladder can
// run in one loop. Each rung carries a chain of dependent additions from
// group to group (its prefix): in a pass of its own a rung waits on that
// chain, while in one loop the chains of the four rungs run side by side.
// The slot vectors come
// from the group's old and new slots by one permute each: eight-wide, the
// two broadcast loads per slot of the other form kept the load pipes busier
// than the additions kept the add pipes. A group's inputs stay in registers
// from one rung to the next, and the rings as wide as the vector or half as
// wide are held in registers too (the last group's inputs are their slots).
template <class V, int32_t N>
struct RungStep {
    static constexpr int32_t W = V::W;
    static_assert((N & (N - 1)) == 0 && (N % W == 0 || N * 2 == W), "power-of-two rungs, at least half the width");
    double* const ring;
    const int32_t pos0;  // ladder position of the first group
    V carried;           // N > W: the prefix; otherwise the last group's inputs

    FERNQUILL_HOT RungStep(double* slots, int32_t position) noexcept : ring(slots), pos0(position)
    {
        if constexpr (N > W) {
            carried = V::zero();
            const int32_t firstSlot = pos0 & (N - 1);
            for (int32_t k = 0; k < firstSlot; ++k) {
                carried = V::add(carried, V::bcast(ring + k));
            }
        } else if constexpr (N == W) {
            carried = V::load(ring);
        } else {
            carried = V::loadHigh(ring);
        }
    }

    // The rung's outputs for the group at frame i whose inputs are in[0..W-1].
    FERNQUILL_HOT V step(const double* in, int32_t i) noexcept
    {
        const V x = V::load(in);
        if constexpr (N > W) {
            const int32_t p0 = (pos0 + i) & (N - 1);
            if (p0 == 0) {
                carried = V::zero();
            }
            const V old = V::load(ring + p0);
            V acc = groupSlots(in, x, old);
            for (int32_t k = p0 + W; k < N; ++k) {
                acc = V::add(acc, V::bcast(ring + k));
            }
            V::store(ring + p0, x);
            return V::mul(acc, V::set1(1.0 / N));
        } else {
            (void)i;
            return stepAt<0>(in);
        }
    }

    // The same for the rungs no wider than the vector, whose rings are held
    // in registers (the last group's inputs): no slot offset to track.
    template <int32_t kP0>
    FERNQUILL_HOT V stepAt(const double* in) noexcept
    {
        static_assert(N <= W, "the longer rungs go through step or period");
        (void)kP0;
        const V x = V::load(in);
        V acc = V::zero();
        if constexpr (N == W) {
            acc = V::add(acc, V::bcast(in));
            forEachIndex<W - 1>([&](auto m) __attribute__((always_inline)) {
                acc = V::add(acc, V::template slotFrom<m.value + 1>(carried, x));
            });
        } else {
            forEachIndex<N>([&](auto k) __attribute__((always_inline)) {
                acc = V::add(acc, V::template halfRingSlotFrom<k.value>(carried, x));
            });
        }
        carried = x;
        return V::mul(acc, V::set1(1.0 / N));
    }

    // The rung over one period of P frames (a whole number of its passes,
    // the first at slot 0), from in to out (which may be the same). For
    // N > W the groups' chains of additions are emitted interleaved, one
    // addition of each group in turn, rather than each group's chain whole
    // (the first group of a 32-slot pass adds all 32 slots in a row), so the
    // processor meets the independent chains side by side; measured a
    // little faster than the group-at-a-time form. A group's prefix is its predecessor's last lane
    // after that group's own slots, so group q starts at round p0 (its first
    // slot). Old slots of a later pass are the earlier pass's inputs, read
    // from in; every output is stored after all inputs are read.
    template <int32_t P>
    FERNQUILL_HOT void period(const double* in, double* out) noexcept
    {
        static_assert(P % N == 0 && P % W == 0, "whole passes and groups");
        constexpr int32_t G = P / W;
        if constexpr (N > W) {
            constexpr int32_t kPassGroups = N / W;
            V x[G];
            V old[G];
            V acc[G];
            V next[G];
            forEachIndex<G>([&](auto q) __attribute__((always_inline)) {
                constexpr int32_t kQ = q.value;
                x[kQ] = V::load(in + kQ * W);
                if constexpr (kQ < kPassGroups) {
                    old[kQ] = V::load(ring + kQ * W);
                } else {
                    old[kQ] = x[kQ - kPassGroups];
                }
            });
            forEachIndex<N>([&](auto r) __attribute__((always_inline)) {
                forEachIndex<G>([&](auto q) __attribute__((always_inline)) {
                    constexpr int32_t kQ = q.value;
                    constexpr int32_t p0 = kQ * W % N;
                    constexpr int32_t kPass = kQ * W / N;
                    constexpr int32_t kA = r.value - p0;  // this group's addition of the round
                    if constexpr (kA == 0) {
                        if constexpr (p0 == 0) {
                            acc[kQ] = V::add(V::zero(), V::bcast(in + kQ * W));
                        } else {
                            acc[kQ] = V::add(next[kQ], V::bcast(in + kQ * W));
                        }
                    } else if constexpr (kA > 0 && kA < W) {
                        acc[kQ] = V::add(acc[kQ], V::template slotFrom<kA>(old[kQ], x[kQ]));
                    } else if constexpr (kA >= W && kA < N - p0) {
                        constexpr int32_t k = p0 + kA;  // an old slot above the group
                        if constexpr (kPass == 0) {
                            acc[kQ] = V::add(acc[kQ], V::bcast(ring + k));
                        } else {
                            acc[kQ] = V::add(acc[kQ], V::bcast(in + (kPass - 1) * N + k));
                        }
                    }
                    if constexpr (kA == W - 1 && p0 + W < N) {
                        next[kQ + 1] = V::template laneEverywhere<W - 1>(acc[kQ]);
                    }
                });
            });
            const V scale = V::set1(1.0 / N);
            forEachIndex<G>([&](auto q) __attribute__((always_inline)) {
                V::store(out + q.value * W, V::mul(acc[q.value], scale));
            });
            forEachIndex<kPassGroups>([&](auto k) __attribute__((always_inline)) {
                V::store(ring + k.value * W, x[G - kPassGroups + k.value]);
            });
            carried = V::zero();
        } else {
            forEachIndex<G>([&](auto q) __attribute__((always_inline)) {
                V::store(out + q.value * W, stepAt<q.value * W>(in + q.value * W));
            });
        }
    }

    // As in rungPass: the prefix, then the group's slots (each lane its own
    // mix of old and new); the next group's prefix from the last lane. Every
    // lane sees the new value of the group's first slot: a broadcast, which
    // the addition takes from memory, in place of a permute.
    FERNQUILL_HOT V groupSlots(const double* in, V x, V old) noexcept
    {
        V acc = V::add(carried, V::bcast(in));
        forEachIndex<W - 1>([&](auto m) __attribute__((always_inline)) {
            acc = V::add(acc, V::template slotFrom<m.value + 1>(old, x));
        });
        carried = V::template laneEverywhere<W - 1>(acc);
        return acc;
    }

    // The rings held in registers back to the state.
    FERNQUILL_HOT void finish() noexcept
    {
        if constexpr (N == W) {
            V::store(ring, carried);
        } else if constexpr (N < W) {
            V::storeHigh(ring, carried);
        }
    }
};

// A ladder's deep rungs in one loop, skewed: step t runs the first rung
// over period t, the second over period t - 1 (the first rung's outputs of
// the step before), and so on, a period being one pass of the longest rung
// (RungStep::period), so that each step holds the independent chains of
// every rung rather than one period's rungs waiting on each other. Each rung
// reads the period its predecessor stored a step before (rung 0 reads src)
// and stores to dst; a period's inputs are read before its outputs are
// stored, so in place is safe. Groups before the first period's start and
// after the last whole period go through every rung in turn.
template <class V, int32_t kDeep, size_t... K>
FERNQUILL_HOT void chainedDeepLadder(RingSet& rings, const double* srcL, const double* srcR, double* dstL, double* dstR,
                                     int32_t pos0, int32_t frames, std::index_sequence<K...>) noexcept
{
    constexpr int32_t W = V::W;
    constexpr int32_t kFirst = kDeepRungCount - kDeep;
    constexpr int32_t kPeriod = kRungSizes[kFirst] > W ? kRungSizes[kFirst] : W;
    std::tuple<RungStep<V, kRungSizes[kFirst + K]>...> left{
        RungStep<V, kRungSizes[kFirst + K]>(ringSlots(rings, kRungSizes[kFirst + K], 0), pos0)...};
    std::tuple<RungStep<V, kRungSizes[kFirst + K]>...> right{
        RungStep<V, kRungSizes[kFirst + K]>(ringSlots(rings, kRungSizes[kFirst + K], 1), pos0)...};
    const auto group = [&](int32_t i) __attribute__((always_inline))
    {
        forEachIndex<kDeep>([&](auto k) __attribute__((always_inline)) {
            constexpr int32_t kK = k.value;
            const V l = std::get<kK>(left).step((kK == 0 ? srcL : dstL) + i, i);
            const V r = std::get<kK>(right).step((kK == 0 ? srcR : dstR) + i, i);
            V::store(dstL + i, l);
            V::store(dstR + i, r);
        });
    };
    int32_t i = 0;
    for (; i < frames && ((pos0 + i) & (kPeriod - 1)) != 0; i += W) {
        group(i);
    }
    const int32_t periods = (frames - i) / kPeriod;
    const int32_t start = i;
    for (int32_t t = 0; t < periods + kDeep - 1; ++t) {
        forEachIndex<kDeep>([&](auto k) __attribute__((always_inline)) {
            constexpr int32_t kK = k.value;
            const int32_t pi = t - kK;
            if (pi >= 0 && pi < periods) {
                const int32_t at = start + pi * kPeriod;
                std::get<kK>(left).template period<kPeriod>((kK == 0 ? srcL : dstL) + at, dstL + at);
                std::get<kK>(right).template period<kPeriod>((kK == 0 ? srcR : dstR) + at, dstR + at);
            }
        });
    }
    for (i = start + periods * kPeriod; i < frames; i += W) {
        group(i);
    }
    (std::get<K>(left).finish(), ...);
    (std::get<K>(right).finish(), ...);
}

// Whether V runs a whole chunk's deep rungs in segment rows (below).
template <class V, class = void>
struct SegmentRows : std::false_type {
};
template <class V>
struct SegmentRows<V, std::enable_if_t<V::kSegmentRows>> : std::true_type {
};

// The segment form of the deep rungs, for a chunk of kSegmentFrames frames
// whose first frame is at ladder position 0: each channel's chunk is four
// segments of one ladder cycle, and row r (one vector) holds the frame at
// position r of every segment of both channels. In the group forms above
// the lanes are consecutive frames, so every lane adds as many slots as the
// group's first frame needs; across segments every lane of a row is at the
// same slot, so row r of a rung of N slots adds just what the reference's
// order needs after the carried prefix:
//
//   prefix(r) = prefix(r - 1) + x(r)   ((0 + x(r)) where the pass starts)
//   sum(r)    = prefix(r) + old(c + 1) + ... + old(N - 1),   c = r mod N
//
// where old(s) is row r - c - N + s of the same segment or, in the first
// pass of a segment, the last pass of the segment before (the ring for the
// chunk's first). That is about a quarter fewer additions than the groups
// of frames take and no slot permutes, for one transpose in and one out per
// ladder. Built on the FMA rows, two, four and eight frames wide
// (V::kSegmentRows), from the depth kSegmentRowsMinDeep gives.
constexpr int32_t kSegmentRowCount = kLadderCycle;
constexpr int32_t kSegmentFrames = 4 * kLadderCycle;
// Doubles per row: the four segments of each channel, left then right.
constexpr int32_t kSegmentRowWidth = 8;

// One row as the vectors of V hold it: one eight-wide vector, the left and
// the right half in two four-wide ones, or four two-wide ones.
template <class V>
struct SegmentRow {
    static constexpr int32_t kParts = kSegmentRowWidth / V::W;
    static_assert(kParts * V::W == kSegmentRowWidth, "a row in whole vectors");
    V part[kParts];

    FERNQUILL_HOT static SegmentRow zero() noexcept
    {
        SegmentRow r;
        for (int32_t q = 0; q < kParts; ++q) {
            r.part[q] = V::zero();
        }
        return r;
    }
    FERNQUILL_HOT static SegmentRow load(const double* p) noexcept
    {
        SegmentRow r;
        for (int32_t q = 0; q < kParts; ++q) {
            r.part[q] = V::load(p + q * V::W);
        }
        return r;
    }
    FERNQUILL_HOT static void store(double* p, const SegmentRow& r) noexcept
    {
        for (int32_t q = 0; q < kParts; ++q) {
            V::store(p + q * V::W, r.part[q]);
        }
    }
    // a + b; with kOnMultiplyPipes, as a * 1 + b on the multiply pipes (see
    // V::addOnMultiplyPipes): the same bits.
    template <bool kOnMultiplyPipes>
    FERNQUILL_HOT static SegmentRow add(const SegmentRow& a, const SegmentRow& b) noexcept
    {
        SegmentRow r;
        for (int32_t q = 0; q < kParts; ++q) {
            if constexpr (kOnMultiplyPipes) {
                r.part[q] = V::addOnMultiplyPipes(a.part[q], b.part[q]);
            } else {
                r.part[q] = V::add(a.part[q], b.part[q]);
            }
        }
        return r;
    }
    FERNQUILL_HOT static SegmentRow mul(const SegmentRow& a, V b) noexcept
    {
        SegmentRow r;
        for (int32_t q = 0; q < kParts; ++q) {
            r.part[q] = V::mul(a.part[q], b);
        }
        return r;
    }
    // The same row of each lane's previous segment, the ring's values
    // standing for the segment before the chunk's first.
    FERNQUILL_HOT static SegmentRow previousSegments(const SegmentRow& cur, double histL, double histR) noexcept
    {
        SegmentRow r;
        if constexpr (kParts == 1) {
            r.part[0] = V::previousSegments(cur.part[0], histL, histR);
        } else if constexpr (kParts == 2) {
            r.part[0] = V::previousSegment(cur.part[0], histL);
            r.part[1] = V::previousSegment(cur.part[1], histR);
        } else {
            // Two segments a vector: a channel's second vector takes its
            // first segment's lane from the vector before it.
            r.part[0] = V::shiftIn(V::set1(histL), cur.part[0]);
            r.part[1] = V::shiftIn(cur.part[0], cur.part[1]);
            r.part[2] = V::shiftIn(V::set1(histR), cur.part[2]);
            r.part[3] = V::shiftIn(cur.part[2], cur.part[3]);
        }
        return r;
    }
};

// The chunk's segments, left then right, each from its first frame.
template <class P>
struct Segments {
    P start[kSegmentRowWidth];
    Segments(P l, P r) noexcept
    {
        for (int32_t k = 0; k < 4; ++k) {
            start[k] = l + k * kLadderCycle;
            start[k + 4] = r + k * kLadderCycle;
        }
    }
};

template <class V>
FERNQUILL_HOT void framesToSegmentRows(const double* l, const double* r, double* rows) noexcept
{
    constexpr int32_t W = V::W;
    const Segments<const double*> seg(l, r);
    for (int32_t r0 = 0; r0 < kSegmentRowCount; r0 += W) {
        for (int32_t q = 0; q < kSegmentRowWidth; q += W) {
            const double* src[W];
            for (int32_t i = 0; i < W; ++i) {
                src[i] = seg.start[q + i] + r0;
            }
            V m[W];
            V::transposeFrom(src, m);
            for (int32_t j = 0; j < W; ++j) {
                V::store(rows + (r0 + j) * kSegmentRowWidth + q, m[j]);
            }
        }
    }
}

template <class V>
FERNQUILL_HOT void segmentRowsToFrames(const double* rows, double* l, double* r) noexcept
{
    constexpr int32_t W = V::W;
    const Segments<double*> seg(l, r);
    for (int32_t r0 = 0; r0 < kSegmentRowCount; r0 += W) {
        for (int32_t q = 0; q < kSegmentRowWidth; q += W) {
            const double* src[W];
            for (int32_t i = 0; i < W; ++i) {
                src[i] = rows + (r0 + i) * kSegmentRowWidth + q;
            }
            V m[W];
            V::transposeFrom(src, m);
            for (int32_t j = 0; j < W; ++j) {
                V::store(seg.start[q + j] + r0, m[j]);
            }
        }
    }
}

// The last segments' values of `count` rows, to the rings.
template <class V>
FERNQUILL_HOT void lastSegmentsToRings(const double* rows, int32_t count, double* ringL, double* ringR) noexcept
{
    if constexpr (V::W == kSegmentRowWidth) {
        V::lastSegments(rows, count, ringL, ringR);
    } else {
        for (int32_t s = 0; s < count; ++s) {
            ringL[s] = rows[s * kSegmentRowWidth + 3];
            ringR[s] = rows[s * kSegmentRowWidth + 7];
        }
    }
}

// One rung of N slots over the rows x, its averages to the rows y.
template <class V, int32_t N>
FERNQUILL_HOT void segmentRung(const double* ringL, const double* ringR, const double* x, double* y) noexcept
{
    using Row = SegmentRow<V>;
    constexpr int32_t RW = kSegmentRowWidth;
    constexpr int32_t kLastPass = kSegmentRowCount - N;
    // The last pass of each lane's previous segment.
    alignas(64) double old[N * RW];
    for (int32_t s = 0; s < N; ++s) {
        Row::store(old + s * RW, Row::previousSegments(Row::load(x + (kLastPass + s) * RW), ringL[s], ringR[s]));
    }
    const V scale = V::set1(1.0 / N);
    // The rows' sums on all four pipes: odd rows' additions on the multiply
    // pipes (see addOnMultiplyPipes), even rows' on the add pipes.
    const auto addTo = [](auto j, const Row& sum, const Row& slot) __attribute__((always_inline))
    {
        return Row::template add<decltype(j)::value % 2 == 1>(sum, slot);
    };
    // Rows in tiles of T: each step of a tile's sums adds one slot to every
    // row that takes it, and the rows' chains are independent, so a tile of
    // as many rows as a pass has (up to 16 eight-wide; 4 four-wide and 2
    // two-wide, where a row is two or four of the sixteen registers: more
    // rows spill, measured 11 % slower four-wide) keeps more additions in
    // flight than their latency holds up.
    constexpr int32_t T = V::W == 2 ? 2 : V::W == 4 ? 4 : N >= 16 ? 16 : V::W;
    Row prefix = Row::zero();
    for (int32_t r0 = 0; r0 < kSegmentRowCount; r0 += T) {
        Row acc[T];
        if constexpr (N >= T) {
            const int32_t c0 = r0 & (N - 1);
            const int32_t base = r0 - c0;
            const double* const slots = base >= N ? x + (base - N) * RW : old;
            if (c0 == 0) {
                prefix = Row::zero();
            }
            forEachIndex<T>([&](auto j) __attribute__((always_inline)) {
                prefix = Row::template add<false>(prefix, Row::load(x + (r0 + j.value) * RW));
                acc[j.value] = prefix;
            });
            // Row j needs the old slots above c0 + j: the next T - 1 slots
            // for a shrinking set of rows, then every row the rest.
            forEachIndex<T - 1>([&](auto k) __attribute__((always_inline)) {
                const Row slot = Row::load(slots + (c0 + 1 + k.value) * RW);
                forEachIndex<T>([&](auto j) __attribute__((always_inline)) {
                    if constexpr (j.value <= k.value) {
                        acc[j.value] = addTo(j, acc[j.value], slot);
                    }
                });
            });
            for (int32_t s = c0 + T; s < N; ++s) {
                const Row slot = Row::load(slots + s * RW);
                forEachIndex<T>([&](auto j)
                                    __attribute__((always_inline)) { acc[j.value] = addTo(j, acc[j.value], slot); });
            }
        } else {
            forEachIndex<T>([&](auto j) __attribute__((always_inline)) {
                constexpr int32_t c = j.value & (N - 1);
                const int32_t base = r0 + j.value - c;
                const double* const slots = base >= N ? x + (base - N) * RW : old;
                if constexpr (c == 0) {
                    prefix = Row::template add<false>(Row::zero(), Row::load(x + (r0 + j.value) * RW));
                } else {
                    prefix = Row::template add<false>(prefix, Row::load(x + (r0 + j.value) * RW));
                }
                Row sum = prefix;
                for (int32_t s = c + 1; s < N; ++s) {
                    sum = addTo(j, sum, Row::load(slots + s * RW));
                }
                acc[j.value] = sum;
            });
        }
        forEachIndex<T>([&](auto j) __attribute__((always_inline)) {
            Row::store(y + (r0 + j.value) * RW, Row::mul(acc[j.value], scale));
        });
    }
}

template <class V, int32_t kDeep>
FERNQUILL_HOT void segmentDeepLadder(RingSet& rings, const double* srcL, const double* srcR, double* dstL,
                                     double* dstR) noexcept
{
    constexpr int32_t kRowCount = kSegmentRowCount * kSegmentRowWidth;
    // Each rung's inputs in rows of their own: the rings take the last
    // segment's values at the end, when the stores of those rows are long
    // done (a load of one lane of a vector store still in flight waits for
    // it, and here that held up every rung).
    alignas(64) double rows[kDeep + 1][kRowCount];
    framesToSegmentRows<V>(srcL, srcR, rows[0]);
    forEachIndex<kDeep>([&](auto k) __attribute__((always_inline)) {
        constexpr int32_t N = kRungSizes[kDeepRungCount - kDeep + k.value];
        segmentRung<V, N>(ringSlots(rings, N, 0), ringSlots(rings, N, 1), rows[k.value], rows[k.value + 1]);
    });
    segmentRowsToFrames<V>(rows[kDeep], dstL, dstR);
    forEachIndex<kDeep>([&](auto k) __attribute__((always_inline)) {
        constexpr int32_t N = kRungSizes[kDeepRungCount - kDeep + k.value];
        lastSegmentsToRings<V>(rows[k.value] + (kSegmentRowCount - N) * kSegmentRowWidth, N, ringSlots(rings, N, 0),
                               ringSlots(rings, N, 1));
    });
}

// The shallowest ladder the segment rows are used for, counted in deep
// rungs: eight-wide, the 4-slot rung alone (88.2 and 96 kHz) measured 1 to
// 2 % slower in them than in the group form, and two-wide the same, so from
// depth 8; four-wide, where each group's sum is one chain and its slots are
// blends of broadcasts, 1 to 4 % faster, so from depth 4.
template <class V>
constexpr int32_t kSegmentRowsMinDeep = V::W == 4 ? 1 : 2;

// One ladder's deep rungs over a run of frames, both channels side by side:
// the first rung reads src, the others work in place on dst.
template <class V, int32_t kDeep>
inline void deepLadder(RingSet& rings, const double* srcL, const double* srcR, double* dstL, double* dstR, int32_t pos0,
                       int32_t frames) noexcept
{
    if constexpr (SegmentRows<V>::value && kDeep >= kSegmentRowsMinDeep<V>) {
        if (frames == kSegmentFrames && (pos0 & (kLadderCycle - 1)) == 0) {
            segmentDeepLadder<V, kDeep>(rings, srcL, srcR, dstL, dstR);
            return;
        }
    }
    if constexpr (SlotsByPermute<V>::value) {
        chainedDeepLadder<V, kDeep>(rings, srcL, srcR, dstL, dstR, pos0, frames, std::make_index_sequence<kDeep>{});
    } else {
        forEachDeepRung<kDeep>([&](auto rung) {
            constexpr int32_t N = kRungSizes[rung.value];
            constexpr bool kFirst = rung.value == kDeepRungCount - kDeep;
            double* const ring[2] = {ringSlots(rings, N, 0), ringSlots(rings, N, 1)};
            const double* const src[2] = {kFirst ? srcL : dstL, kFirst ? srcR : dstR};
            double* const dst[2] = {dstL, dstR};
            rungPass<V, N, 2>(ring, src, dst, pos0, frames);
        });
    }
}

}  // namespace
}  // namespace fernquill::kernel
