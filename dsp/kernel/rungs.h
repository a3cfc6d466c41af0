// The rungs of the averaging ladder in vector form: the 2-slot rung from each
// frame's neighbour, the deep rungs (32..4 slots) from their rings in the
// state, with the sum's prefix carried through each pass over a ring.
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

// Whether V builds a slot vector with one two-source permute (slotFrom,
// halfRingSlotFrom) rather than from two broadcasts and a blend. The deep
// rungs add one vector per slot, so each slot vector's cost is paid once
// per slot and frame group; eight-wide, the two broadcast loads of each
// kept the load pipes busier than the additions kept the add pipes.
template <class V, class = void>
struct SlotsByPermute : std::false_type {};
template <class V>
struct SlotsByPermute<V, std::enable_if_t<V::kSlotsByPermute>> : std::true_type {};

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
                x[s] = V::load(in);
                V acc = V::zero();
                forEachIndex<W>([&](auto m) {
                    if constexpr (SlotsByPermute<V>::value) {
                        acc = V::add(acc, V::template slotFrom<m.value>(last[s], x[s]));
                    } else {
                        acc = V::add(acc, V::template fromLane<m.value>(V::template laneEverywhere<m.value>(last[s]),
                                                                        V::bcast(in + m.value)));
                    }
                });
                sum[s] = acc;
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
                if constexpr (SlotsByPermute<V>::value) {
                    const V oldSlots = V::load(old);
                    const V newSlots = V::load(x);
                    forEachIndex<W>([&](auto m) {
                        acc = V::add(acc, V::template slotFrom<m.value>(oldSlots, newSlots));
                    });
                } else {
                    forEachIndex<W>([&](auto m) {
                        acc = V::add(acc,
                                     V::template fromLane<m.value>(V::bcast(old + m.value), V::bcast(x + m.value)));
                    });
                }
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
                if constexpr (SlotsByPermute<V>::value && W / N == 2) {
                    const V oldSlots = V::loadHalf(ring[s]);
                    const V newSlots = V::load(x);
                    forEachIndex<N>([&](auto k) {
                        acc = V::add(acc, V::template halfRingSlotFrom<k.value>(oldSlots, newSlots));
                    });
                } else {
                    forEachIndex<N>([&](auto k) {
                        V slot = V::bcast(ring[s] + k.value);
                        forEachIndex<W / N>([&](auto t) {
                            constexpr int32_t kWriter = k.value + N * t.value;
                            slot = V::template fromLane<kWriter>(slot, V::bcast(x + kWriter));
                        });
                        acc = V::add(acc, slot);
                    });
                }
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

// One ladder's deep rungs over a run of frames, both channels side by side:
// the first rung reads src, the others work in place on dst.
template <class V, int32_t kDeep>
inline void deepLadder(RingSet& rings, const double* srcL, const double* srcR, double* dstL, double* dstR, int32_t pos0,
                       int32_t frames) noexcept
{
    forEachDeepRung<kDeep>([&](auto rung) {
        constexpr int32_t N = kRungSizes[rung.value];
        constexpr bool kFirst = rung.value == kDeepRungCount - kDeep;
        double* const ring[2] = {ringSlots(rings, N, 0), ringSlots(rings, N, 1)};
        const double* const src[2] = {kFirst ? srcL : dstL, kFirst ? srcR : dstR};
        double* const dst[2] = {dstL, dstR};
        rungPass<V, N, 2>(ring, src, dst, pos0, frames);
    });
}

}  // namespace
}  // namespace fernquill::kernel
