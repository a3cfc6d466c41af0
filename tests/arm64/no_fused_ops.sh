#!/usr/bin/env bash
# The arm64 build's floating-point rule, checked where it lands. GCC for
# AArch64 contracts a product and a sum into one fused multiply-add unless it
# is told not to, and a fused operation rounds once where the signal path
# rounds twice: the sound would change. So:
#   1. the compiler, given a product and a sum, does fuse them without
#      -ffp-contract=off and does not with it (the trap is real, and the
#      check below would see it);
#   2. every compile of the tree carries -ffp-contract=off as its last
#      -ffp-contract option (compile_commands.json);
#   3. no object of the shipped code (signal core, product, the VST 2.4,
#      LV2, CLAP and VST 3 faces, vst2host) holds a fused instruction:
#      fmadd, fmsub, fnmadd, fnmsub or their vector forms fmla and fmls.
# Usage: no_fused_ops.sh <build dir> <C++ compiler> <objdump>
set -euo pipefail
build=$1 cxx=$2 objdump=$3
fused='[[:space:]](fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)[[:space:]]'
# The number of fused instructions in an object. Not grep -q: it would stop
# reading early, objdump would die of the broken pipe, and under pipefail
# the pipeline would fail whatever grep found.
fusedIn() {
    "$objdump" -d "$1" | grep -Ec "$fused" || true
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'double f(double a, double b, double c) { return a * b + c; }\n' >"$work/probe.cpp"
"$cxx" -O2 -c "$work/probe.cpp" -o "$work/default.o"
"$cxx" -O2 -ffp-contract=off -c "$work/probe.cpp" -o "$work/off.o"
if [ "$(fusedIn "$work/default.o")" -eq 0 ]; then
    echo "the compiler did not fuse a * b + c by default: this check would prove nothing" >&2
    exit 1
fi
if [ "$(fusedIn "$work/off.o")" -ne 0 ]; then
    echo "the compiler fuses a * b + c even with -ffp-contract=off" >&2
    exit 1
fi
echo "$cxx fuses a * b + c by default and not with -ffp-contract=off"

commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "no $commands (CMAKE_EXPORT_COMPILE_COMMANDS)" >&2; exit 1; }
python3 - "$commands" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
bad = []
for e in entries:
    args = e.get("arguments") or shlex.split(e["command"])
    contract = [a for a in args if a.startswith("-ffp-contract=")]
    if not contract or contract[-1] != "-ffp-contract=off":
        bad.append(e["file"])
if bad:
    sys.exit("compiled without -ffp-contract=off last: " + ", ".join(bad))
print(f"all {len(entries)} compiles carry -ffp-contract=off")
PY

objects=()
for dir in dsp plugin vst2 clap vst3 vst2host; do
    [ -d "$build/$dir" ] || continue
    while IFS= read -r -d '' o; do
        objects+=("$o")
    done < <(find "$build/$dir" -name '*.o' -print0)
done
[ ${#objects[@]} -gt 0 ] || { echo "no objects of the shipped code under $build" >&2; exit 1; }
# Every face the build configured is among them, so that a face whose
# objects land elsewhere cannot slip past the check unseen.
for face in dsp plugin/vst2 plugin/lv2 plugin/clap plugin/vst3; do
    [ -d "$build/$face" ] || continue
    seen=0
    for o in "${objects[@]}"; do
        [[ $o != "$build/$face/"* ]] || { seen=1; break; }
    done
    [ "$seen" = 1 ] || { echo "no objects of $face among those checked" >&2; exit 1; }
done
found=0
for o in "${objects[@]}"; do
    if [ "$(fusedIn "$o")" -ne 0 ]; then
        echo "$(fusedIn "$o") fused operations in ${o#"$build"/}:" >&2
        "$objdump" -d "$o" | grep -E "$fused" | head -n 5 >&2 || true
        found=1
    fi
done
[ "$found" = 0 ] || exit 1
echo "no fused operation in the ${#objects[@]} objects of the shipped code"
