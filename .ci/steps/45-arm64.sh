#!/usr/bin/env bash
# The arm64 edition, cross-built here and run under qemu-aarch64 (user mode):
#   - the signal core's tests, the kernel table's rows (neon and reference)
#     against the reference, FERNQUILL_KERNEL=reference pinning the per-frame
#     form, the host's FPCR (flush-to-zero and the rest) changing no bit;
#   - the faces' in-process tests (VST 2.4, LV2, CLAP, VST 3);
#   - no fused multiply-add in the shipped objects, -ffp-contract=off on every
#     compile; no method of the neon kernel's vector type out of line;
#   - every face's renders of the fixed scenarios (fernquill_face_renders), on
#     the automatic kernel and on the reference, byte for byte the x86-64
#     build's; and vst2host for arm64 rendering a file through Fernquill.so
#     for arm64 to the x86-64 pair's bytes, also as a flushing host
#     (--flush-denormals, FZ in FPCR);
#   - scripts/package.sh --arch arm64: five lintian-clean arm64 packages
#     whose unpacked libraries (the VST 3 one in the bundle's
#     Contents/aarch64-linux), Turtle and vst2host give the same bytes again.
#     The checks 60-packages.sh adds for amd64 that do not depend on the
#     architecture (the install into an empty root and the purge, the man
#     page, a second build for reproducibility) are not repeated here.
# Left out on arm64: the tests that start real x86-64 hosts (Ardour, Qtractor,
# lv2apply, lv2file, jalv: they cannot load an arm64 library); vst2host's own
# tests, which start the vst2host binary as a child process, and the kernel
# cannot start an arm64 program without binfmt_misc, which CI's container
# lacks (vst2host is run under qemu directly instead); the threaded automation
# test and the VST 3 face's test of states loading while the audio thread
# processes, which spin two threads against each other: under qemu the first
# takes minutes and the second did not end within five (qemu-aarch64 7.2),
# for what the sanitizer step already covers on x86-64, under
# ThreadSanitizer; and the benchmarks, as qemu's timings say nothing about
# an ARM processor.
#
# Installs what it needs from Debian's archive: the cross compilers, and
# vst2host's and the tests' libraries for arm64 beside the native ones
# (multiarch).
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the native build directory}"
native=$(realpath "$BUILD_DIR")
mkdir -p "${ARM64_BUILD_DIR:-build-arm64}"
cross=$(realpath "${ARM64_BUILD_DIR:-build-arm64}")
jobs=${JOBS:-2}
lock_timeout=600

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    # The package lists must now hold arm64 too, whenever the last update ran.
    $sudo apt-get -o DPkg::Lock::Timeout=$lock_timeout update -qq
fi
arm64_libraries=(libsndfile1-dev libebur128-dev libfftw3-dev libcairo2-dev libfontconfig-dev libgtest-dev libgmock-dev)
bash scripts/setup.sh crossbuild-essential-arm64 qemu-user "${arm64_libraries[@]/%/:arm64}"

qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
isArm64() {
    local header
    header=$(aarch64-linux-gnu-readelf -h "$1" 2>/dev/null) || return 1
    [[ $header =~ Machine:\ *AArch64 ]]
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "arm64: $*" >&2
    exit 1
}

echo "-- cross-building for arm64 in $cross"
cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DFERNQUILL_HOST=ON -DFERNQUILL_TESTS=ON -DFERNQUILL_BENCH=OFF -DFERNQUILL_WERROR="${FERNQUILL_WERROR:-ON}" \
    >"$work/configure.log" || { cat "$work/configure.log" >&2; fail "configure failed"; }
tests=(dsp_tests dsp_fast_path_tests arm64_fpcr_tests alloc_tests host_load_tests display_rule_tests
    lv2_face_tests lv2_realtime_tests clap_face_tests clap_realtime_tests vst3_face_tests vst3_realtime_tests)
declare -A left_out=([vst3_face_tests]=Vst3Face.StatesLoadWhileTheAudioThreadProcesses)
cmake --build "$cross" -j"$jobs" --target "${tests[@]}" fernquill_face_renders vst2host >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; fail "the cross build failed"; }
vst3_library=vst3/Fernquill.vst3/Contents/aarch64-linux/Fernquill.so
for f in plugin/Fernquill.so "$vst3_library"; do
    isArm64 "$cross/$f" || fail "$cross/$f is not an arm64 library"
done

echo "-- tests under qemu-aarch64"
unset FERNQUILL_KERNEL
for t in "${tests[@]}"; do
    binary=$(find "$cross/tests" -name "$t" -type f -perm -u+x | head -n 1)
    [ -n "$binary" ] || fail "no $t in $cross"
    filter=()
    [ -z "${left_out[$t]:-}" ] || filter=(--gtest_filter="-${left_out[$t]}")
    if ! (cd "$cross" && "${qemu[@]}" "$binary" --gtest_brief=1 "${filter[@]}" >"$work/$t.log" 2>&1); then
        cat "$work/$t.log" >&2
        fail "$t failed under qemu-aarch64"
    fi
    echo "   $t: $(grep -E '^\[  (PASSED|SKIPPED) ' "$work/$t.log" | tr -s ' ' | tr '\n' ' ')"
done
grep -q "; running neon\$" "$work/dsp_fast_path_tests.log" || fail "the automatic choice on arm64 is not neon"
FERNQUILL_KERNEL=reference "${qemu[@]}" "$cross/tests/dsp_fast_path_tests" --gtest_filter='Dispatch.*' \
    >"$work/pinned.log" 2>&1 || { cat "$work/pinned.log" >&2; fail "FERNQUILL_KERNEL=reference failed"; }
grep -q "; running reference\$" "$work/pinned.log" || fail "FERNQUILL_KERNEL=reference does not pin the reference"
echo "   the automatic choice is neon; FERNQUILL_KERNEL=reference pins the per-frame form"
bash tests/arm64/no_fused_ops.sh "$cross" aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump | sed 's/^/   /'
bash tests/dsp/vector_methods_inline.sh "$cross/dsp" aarch64-linux-gnu-nm | sed 's/^/   /'

echo "-- every face's renders against the x86-64 build's"
"$native/tests/arm64/fernquill_face_renders" "$native/plugin/Fernquill.so" \
    "$native/lv2/fernquill.lv2/fernquill.so" "$native/clap/Fernquill.clap" \
    "$native/vst3/Fernquill.vst3/Contents/x86_64-linux/Fernquill.so" "$work/x86-64.bin" >"$work/x86-64.txt"
# On the automatic kernel, on the reference, and as a host with flush-to-zero
# (FZ) on calls each face.
for run in automatic reference flush-to-zero; do
    kernel="" flush=()
    [ "$run" != reference ] || kernel=reference
    [ "$run" != flush-to-zero ] || flush=(--flush-to-zero)
    FERNQUILL_KERNEL=$kernel "${qemu[@]}" "$cross/tests/arm64/fernquill_face_renders" "${flush[@]}" \
        "$cross/plugin/Fernquill.so" "$cross/lv2/fernquill.lv2/fernquill.so" "$cross/clap/Fernquill.clap" \
        "$cross/$vst3_library" "$work/arm64.bin" >"$work/arm64.txt"
    if ! cmp -s "$work/x86-64.bin" "$work/arm64.bin"; then
        diff "$work/x86-64.txt" "$work/arm64.txt" | head -n 20 >&2 || true
        fail "the arm64 faces render other bytes than the x86-64 ones ($run)"
    fi
    echo "   $(wc -l <"$work/x86-64.txt") scenarios through the VST 2.4, LV2, CLAP and VST 3 faces, byte for byte" \
        "the x86-64 output ($run)"
done

"$native/tools/demo_signal" --rate 48000 --seconds 1 "$work/in.wav" >/dev/null
for args in "--param Input=0.35 --param Dry/Wet=0.7" "--precision 64 --param Input=0.6 --block 77" \
    "--flush-denormals --param Input=0.9 --param Output=1e-39"; do
    read -ra a <<<"$args"
    "$native/vst2host/vst2host" render "$native/plugin/Fernquill.so" "$work/in.wav" "$work/x86-64.wav" "${a[@]}" >/dev/null
    "${qemu[@]}" "$cross/vst2host/vst2host" render "$cross/plugin/Fernquill.so" "$work/in.wav" "$work/arm64.wav" \
        "${a[@]}" >/dev/null
    cmp "$work/x86-64.wav" "$work/arm64.wav" || fail "vst2host and Fernquill.so for arm64 render other bytes ($args)"
done
echo "   vst2host and Fernquill.so for arm64 render the x86-64 pair's files (3 settings, one flushing)"

echo "-- the arm64 packages"
bash scripts/setup.sh lintian
DIST_DIR=$work/dist JOBS=$jobs bash scripts/package.sh --arch arm64 >"$work/package.log" 2>&1 ||
    { tail -n 40 "$work/package.log" >&2; fail "scripts/package.sh --arch arm64 failed"; }
debs=("$work"/dist/*_arm64.deb)
[ ${#debs[@]} -eq 5 ] || fail "expected 5 arm64 packages, got ${#debs[@]}"
lintian --fail-on error,warning --display-info "$work"/dist/fernquill_*_arm64.changes
unpacked=$work/unpacked
for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$(basename "$deb") is not Architecture: arm64"
    dpkg-deb -x "$deb" "$unpacked"
done
lib=$unpacked/usr/lib
packaged_vst3=$lib/vst3/Fernquill.vst3/Contents/aarch64-linux/Fernquill.so
for f in "$lib/vst/Fernquill.so" "$lib/lv2/fernquill.lv2/fernquill.so" "$lib/clap/Fernquill.clap" "$packaged_vst3" \
    "$unpacked/usr/bin/vst2host"; do
    isArm64 "$f" || fail "${f#"$unpacked"} is not an arm64 binary"
done
# The bundle holds the arm64 library and nothing for another processor.
bundle_files=$(cd "$lib/vst3" && find Fernquill.vst3 -type f)
[ "$bundle_files" = Fernquill.vst3/Contents/aarch64-linux/Fernquill.so ] ||
    fail "the arm64 VST 3 bundle holds other files than its arm64 library: $bundle_files"
for ttl in manifest.ttl fernquill.ttl; do
    cmp "$lib/lv2/fernquill.lv2/$ttl" "$native/lv2/fernquill.lv2/$ttl" || fail "the arm64 bundle's $ttl is not the x86-64 one"
done
"${qemu[@]}" "$cross/tests/arm64/fernquill_face_renders" "$lib/vst/Fernquill.so" "$lib/lv2/fernquill.lv2/fernquill.so" \
    "$lib/clap/Fernquill.clap" "$packaged_vst3" "$work/packaged.bin" >/dev/null
cmp -s "$work/x86-64.bin" "$work/packaged.bin" || fail "the packaged arm64 faces render other bytes than the x86-64 ones"
"$native/vst2host/vst2host" render "$native/plugin/Fernquill.so" "$work/in.wav" "$work/x86-64.wav" --param Input=0.35 >/dev/null
"${qemu[@]}" "$unpacked/usr/bin/vst2host" render "$lib/vst/Fernquill.so" "$work/in.wav" "$work/packaged.wav" \
    --param Input=0.35 >/dev/null
cmp "$work/x86-64.wav" "$work/packaged.wav" || fail "the packaged arm64 vst2host and Fernquill.so render other bytes"
echo "   5 packages, lintian clean; unpacked, every face and the packaged vst2host render the x86-64 bytes"
echo "arm64: all checks passed"
