#!/usr/bin/env bash
# The signal core's tests on processors this machine is not: under
# qemu-x86_64 (user mode) with a CPU model without AVX2 (Nehalem), one with
# AVX2 but no FMA (Haswell,-fma), one with both (Haswell: the two-frame FMA
# kernel is for split 256-bit units only), and one that reports AVX2 and its register
# state but not SSE4.1 or SSSE3, which no real chip does and a kernel built
# with -mavx2 would die on. Nothing is forced: each run checks that the
# automatic choice is the kernel that processor can run, and the tests that
# run on the automatic choice (and every kernel the model has, forced) give
# the reference's bits there.
set -euo pipefail
build=${BUILD_DIR:-build}
if ! command -v qemu-x86_64 >/dev/null; then
    echo "qemu-x86_64 is missing: install qemu-user (scripts/setup.sh does)" >&2
    exit 1
fi
unset FERNQUILL_KERNEL

run() {
    local cpu=$1 expected=$2 log
    log=$(mktemp)
    echo "-- -cpu $cpu (expects the $expected kernel)"
    for tests in dsp_tests dsp_fast_path_tests; do
        # TCG warns about model features it does not emulate; they are not ours.
        if ! qemu-x86_64 -cpu "$cpu" "$build/tests/$tests" --gtest_brief=1 >"$log" 2> >(grep -v "TCG doesn't support" >&2); then
            cat "$log" >&2
            echo "$tests failed under -cpu $cpu" >&2
            exit 1
        fi
        grep -E '^\[  (PASSED|SKIPPED) ' "$log" | sed "s/^/   $tests: /"
        if [ "$tests" = dsp_fast_path_tests ] && ! grep -q "; running $expected\$" "$log"; then
            grep "this machine:" "$log" >&2 || true
            echo "under -cpu $cpu the automatic choice is not $expected" >&2
            exit 1
        fi
    done
    rm -f "$log"
}

run Nehalem sse2
run Haswell,-fma avx2
run Haswell avx2-fma
run qemu64,+avx,+avx2,+xsave sse2
