#!/usr/bin/env bash
# The main job: install what is missing, build the plug-in and the
# command-line host, and run Fernquill the way a host does on a generated
# demo signal, with its defaults and with a hotter Input. Writes its results
# to ${DEMO_DIR:-out/demo}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
build=${BUILD_DIR:-build}
out=${DEMO_DIR:-out/demo}
mkdir -p "$out"
plugin="$build/plugin/Fernquill.so"
host="$build/vst2host/vst2host"

"$build/tools/demo_signal" "$out/demo-in.wav"
echo "== info"
"$host" info "$plugin"
echo "== render, defaults"
"$host" render "$plugin" "$out/demo-in.wav" "$out/demo-default.wav"
echo "== render, Input 0.35"
"$host" render "$plugin" "$out/demo-in.wav" "$out/demo-hot.wav" --param Input=0.35
echo "== analyze, Input 0.35"
"$host" analyze "$plugin" --out "$out/demo-hot.png" --param Input=0.35
echo
echo "Wrote:"
for f in demo-in.wav demo-default.wav demo-hot.wav demo-hot.png; do
    echo "  $(realpath "$out/$f")"
done
