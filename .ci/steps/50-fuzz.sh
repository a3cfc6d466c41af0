#!/usr/bin/env bash
# Fuzzes the plug-in's four faces for about FUZZ_SECONDS in all (90 by
# default, shared equally) from each one's committed seed corpus, with
# AddressSanitizer and UndefinedBehaviorSanitizer: one VST 2.4 instance
# through random host requests, and LV2, CLAP and VST 3 instances through
# random host behaviour. Any crash or sanitizer report fails CI.
set -euo pipefail
targets=4
seconds=$(( ${FUZZ_SECONDS:-90} / targets ))
[ "$seconds" -ge 1 ] || seconds=1
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFERNQUILL_FUZZ=ON -DFERNQUILL_TESTS=OFF -DFERNQUILL_BENCH=OFF \
    -DFERNQUILL_HOST=OFF -DFERNQUILL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target instance_fuzz lv2_fuzz clap_fuzz vst3_fuzz

fuzz() {
    local target=$1 corpus=$2
    local work rc=0
    work=$(mktemp -d)
    cp "$corpus"/* "$work/"
    echo "-- $target"
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
        -artifact_prefix="$work/" -print_final_stats=1 "$work" >"$work/log" 2>&1 || rc=$?
    grep -E 'stat::number_of_executed_units|^Done|ERROR|runtime error' "$work/log" || true
    if [ "$rc" -ne 0 ] || ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
        tail -40 "$work/log" >&2
        echo "fuzzing $target found a failure:" >&2
        ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null >&2
        exit 1
    fi
    rm -rf "$work"
}

fuzz instance_fuzz fuzz/corpus
fuzz lv2_fuzz fuzz/corpus-lv2
fuzz clap_fuzz fuzz/corpus-clap
fuzz vst3_fuzz fuzz/corpus-vst3
