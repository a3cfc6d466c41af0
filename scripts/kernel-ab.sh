#!/bin/bash
# One kernel row of two source trees, timed against each other in one
# process (bench/kernel_ab.cpp): both trees' unit of that row are compiled
# here with the row's flags, each with its namespace renamed, and linked
# beside this checkout's built signal library. Checks first that the two
# render the same bits.
#
#   scripts/kernel-ab.sh [--row avx512|avx2-fma|fma128|avx2|sse2] TREE_A TREE_B [ROUNDS]
#   FERNQUILL_AB_ANY_BITS=1 times trees that render different bits too (to
#   study what a piece of work costs by taking it out); the run still fails.
#   FERNQUILL_AB_RATES=96000,192000 times those rates instead of 44.1 and
#   705.6 kHz; FERNQUILL_AB_FRAMES=128,256 those block lengths instead of
#   512 and 64 frames.
#   e.g. git worktree add /tmp/before HEAD~1
#        taskset -c 7 scripts/kernel-ab.sh /tmp/before .
#
# Needs a Release build of this checkout in $BUILD_DIR (default build).
set -euo pipefail

row=avx512
if [ "${1:-}" = "--row" ]; then
    row=$2
    shift 2
fi
if [ $# -lt 2 ]; then
    echo "usage: scripts/kernel-ab.sh [--row NAME] TREE_A TREE_B [ROUNDS]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
lib=$build/dsp/libfernquill_dsp.a
if [ ! -f "$lib" ]; then
    echo "kernel-ab: no $lib; build this checkout first (scripts/build.sh)" >&2
    exit 1
fi

avx2="-mavx2 -fno-tree-loop-distribution"
case $row in
avx512)
    unit=block_kernel_avx512.cpp ns=avx512 needs="avx2 fma f16c avx512f avx512dq avx512bw avx512vl"
    flags="$avx2 -mfma -mf16c -mavx512f -mavx512dq -mavx512bw -mavx512vl"
    ;;
avx2-fma) unit=block_kernel_avx2_fma.cpp ns=avx2fma needs="avx2 fma" flags="$avx2 -mfma" ;;
fma128) unit=block_kernel_fma128.cpp ns=fma128 needs="avx2 fma" flags="$avx2 -mfma" ;;
avx2) unit=block_kernel_avx2.cpp ns=avx2 needs="avx2" flags="$avx2" ;;
sse2) unit=block_kernel_sse2.cpp ns=sse2 needs="sse2" flags="" ;;
*)
    echo "kernel-ab: no row '$row' (avx512, avx2-fma, fma128, avx2, sse2)" >&2
    exit 2
    ;;
esac
cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
for f in $needs; do
    case $cpu_flags in
    *" $f "*) ;;
    *)
        echo "kernel-ab: this processor has no $f, which the $row row needs" >&2
        exit 1
        ;;
    esac
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
common="-O3 -DNDEBUG -std=c++17 -ffp-contract=off -fno-fast-math -w"
side=a
for tree in "$1" "$2"; do
    if [ ! -f "$tree/dsp/$unit" ]; then
        echo "kernel-ab: $tree/dsp/$unit is missing" >&2
        exit 1
    fi
    # shellcheck disable=SC2086  # the flags are words
    g++ $common $flags "-D$ns=kernel_$side" -I"$tree" -c "$tree/dsp/$unit" -o "$out/$side.o"
    side=b
done
g++ -O2 -std=c++17 -ffp-contract=off -I"$here" "$here/bench/kernel_ab.cpp" "$out/a.o" "$out/b.o" "$lib" \
    -o "$out/kernel_ab"
echo "row $row: A = $1, B = $2"
"$out/kernel_ab" "${3:-2000}"
