#!/usr/bin/env bash
# Qtractor's out-of-process plug-in scanner loads each library as the DAW
# does and prints one line per plug-in it could initialise. It must find
# Fernquill once in the CLAP library and once in the VST 2.4 library, with
# two audio inputs and outputs, three parameters and a saved state (EXT).
# The last field of a line comes from an address and changes between runs,
# so it is left out of the comparison.
#   qtractor_scan.sh CLAP_LIBRARY VST_LIBRARY
set -euo pipefail
clap=$1
vst=$2
scanner=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -1 || true)
if [ -z "$scanner" ] || [ ! -x "$scanner" ]; then
    echo "Qtractor's plug-in scanner is not installed" >&2
    exit 77
fi
# A private home: Qt and the scanner may write settings and caches there.
home=$(mktemp -d "${TMPDIR:-/tmp}/fernquill-qtractor-scan.XXXXXX")
trap 'rm -rf "$home"' EXIT
out=$(printf 'CLAP:%s\nVST:%s\n' "$clap" "$vst" |
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
        XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>&1)
echo "$out"
for want in "CLAP|Fernquill|2:2|0:0|3:0|EXT,RT|$clap|0|" "VST|Fernquill|2:2|0:0|3:0|EXT,RT|$vst|0|"; do
    found=$(grep -cF "$want" <<<"$out" || true)
    [ "$found" = 1 ] || { echo "expected one line starting $want, found $found" >&2; exit 1; }
done
lines=$(grep -c '|' <<<"$out" || true)
[ "$lines" = 2 ] || { echo "expected two plug-ins, found $lines" >&2; exit 1; }
