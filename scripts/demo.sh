#!/usr/bin/env bash
# The main job: install what is missing, build the plug-in and the
# command-line host, and run Fernquill the way a host does on a generated
# demo signal, with its defaults and with a hotter Input. Writes its results
# to ${DEMO_DIR:-out/demo}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The build's own output is long; the demo shows one line that counts up on
# a terminal, and the end of the log if the build fails.
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
show_progress() {
    local line
    if [ -t 1 ]; then
        while IFS= read -r line; do
            if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
                printf '\rdemo: building... %3d%%' "${BASH_REMATCH[1]}"
            fi
        done
        printf '\r\033[K'
    else
        cat >/dev/null
    fi
}
echo "demo: building Fernquill and vst2host (about a minute on a fresh clone)"
started=$SECONDS
set +e
bash scripts/build.sh 2>&1 | tee "$build_log" | show_progress
build_status=${PIPESTATUS[0]}
set -e
if [ "$build_status" -ne 0 ]; then
    echo "demo: the build failed; the end of its output:" >&2
    tail -n 40 "$build_log" >&2
    exit "$build_status"
fi
echo "demo: built in $((SECONDS - started)) s"

build=${BUILD_DIR:-build}
out=${DEMO_DIR:-out/demo}
mkdir -p "$out"
plugin="$build/plugin/Fernquill.so"
host="$build/vst2host/vst2host"

rate=48000 seconds=6
"$build/tools/demo_signal" --rate "$rate" --seconds "$seconds" "$out/demo-in.wav"
echo "== info"
"$host" info "$plugin"
echo "== render, defaults"
"$host" render "$plugin" "$out/demo-in.wav" "$out/demo-default.wav"
echo "== render, Input 0.35"
"$host" render "$plugin" "$out/demo-in.wav" "$out/demo-hot.wav" --param Input=0.35
echo "== analyze, Input 0.35"
"$host" analyze "$plugin" --out "$out/demo-hot.png" --param Input=0.35
written=(demo-in.wav demo-default.wav demo-hot.wav demo-hot.png)

# The LV2 face through a real LV2 host: the same samples as the VST 2.4
# render above. lv2apply needs an absolute LV2_PATH.
if command -v lv2apply >/dev/null; then
    echo "== LV2, lv2apply, Input 0.35"
    LV2_PATH="$(realpath "$build/lv2")" lv2apply -i "$out/demo-in.wav" -o "$out/demo-hot-lv2.wav" \
        -c input 0.35 urn:tallowmere:fernquill
    written+=(demo-hot-lv2.wav)
    # Both are 32-bit float WAVs whose sample data ends the file.
    bytes=$((rate * seconds * 2 * 4))
    if cmp -s <(tail -c "$bytes" "$out/demo-hot.wav") <(tail -c "$bytes" "$out/demo-hot-lv2.wav"); then
        echo "the LV2 render has the same samples as the VST 2.4 render, bit for bit"
    else
        echo "demo: the LV2 render differs from the VST 2.4 render" >&2
        exit 1
    fi
fi
if [ -f "$build/clap/Fernquill.clap" ] && dpkg -L qtractor >/dev/null 2>&1; then
    echo "== CLAP and VST 2.4, Qtractor's plug-in scanner"
    bash tests/clap/qtractor_scan.sh "$(realpath "$build/clap/Fernquill.clap")" \
        "$(realpath "$build/plugin/Fernquill.so")" | grep '|'
fi
bundle=$build/vst3/Fernquill.vst3
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ -d "$bundle" ] && [ -x "$scanner" ]; then
    echo "== VST 3, Ardour's VST 3 scanner"
    # A home of its own: the scanner writes its cache there, not into the user's.
    home=$(mktemp -d)
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache LD_LIBRARY_PATH=/usr/lib/ardour7 \
        "$scanner" -v -f "$(realpath "$bundle")" 2>&1 | grep -o '<VST3Info [^>]*' | tr -s ' ' |
        grep -o 'name="[^"]*"\|category="[^"]*"\|n_inputs="[^"]*"\|n_outputs="[^"]*"' | paste -sd' '
    rm -rf "$home"
fi
echo
echo "Wrote:"
for f in "${written[@]}"; do
    echo "  $(realpath "$out/$f")"
done
