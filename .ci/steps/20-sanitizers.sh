#!/usr/bin/env bash
# Sanitized runs: AddressSanitizer with UndefinedBehaviorSanitizer and
# LeakSanitizer over the test suite, ThreadSanitizer over the automation
# test and the VST 3 state hand-over, and valgrind over the host-style load
# tests of the release libraries (VST 2.4, LV2, CLAP and VST 3).
# Tests of the release artifact itself (export table, Ardour's scanner, the
# Windows build) and of third-party plug-ins are left to the plain build.
set -euo pipefail
jobs=$(nproc)
release=${BUILD_DIR:-build}

configure() {
    local dir=$1 flags=$2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNQUILL_BENCH=OFF -DFERNQUILL_WINDOWS=OFF -DFERNQUILL_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
}

echo "-- AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -LE 'artifact|windows|thirdparty' --output-on-failure -j"$jobs"

echo "-- ThreadSanitizer"
configure build-tsan "-fsanitize=thread"
cmake --build build-tsan -j"$jobs" --target automation_tests vst3_face_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/plugin/automation_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/vst3/vst3_face_tests \
    --gtest_filter=Vst3Face.StatesLoadWhileTheAudioThreadProcesses

echo "-- valgrind"
for tests in tests/plugin/host_load_tests tests/lv2/lv2_face_tests tests/clap/clap_face_tests \
    tests/vst3/vst3_face_tests; do
    valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        "$release/$tests" --gtest_brief=1
done
