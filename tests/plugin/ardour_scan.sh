#!/usr/bin/env bash
# Ardour's own VST scanner loads the library in a separate process, as the
# DAW does, and must find one effect with our identity. The scanner writes a
# cache, and Ardour's libraries may write configuration: both get a private
# home under CACHE, so a user's is never touched.
set -euo pipefail
lib=$1
cache=$2
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [ ! -x "$scanner" ]; then
    echo "Ardour's VST scanner is not installed" >&2
    exit 77
fi
rm -rf "$cache" && mkdir -p "$cache/home"
out=$(HOME="$cache/home" XDG_CONFIG_HOME="$cache/home/.config" XDG_DATA_HOME="$cache/home/.local/share" \
    XDG_CACHE_HOME="$cache" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 100 "$scanner" -f -v "$lib" 2>&1)
echo "$out"
info=$(grep -c '<VST2Info ' <<<"$out" || true)
[ "$info" = 1 ] || { echo "expected one plug-in, found $info" >&2; exit 1; }
for field in 'id="1920366643"' 'name="Fernquill"' 'creator="tallowmere"' 'category="Effect"' \
             'n_inputs="2"' 'n_outputs="2"' 'is_instrument="0"'; do
    grep -q "$field" <<<"$out" || { echo "scan lacks $field" >&2; exit 1; }
done
