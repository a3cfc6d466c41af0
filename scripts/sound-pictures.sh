#!/usr/bin/env bash
# Draws the README's pictures of what Fernquill does to a sound, with
# vst2host analyze from the build tree, into docs/sound/:
#
#   transfer.png      the transfer curve at four Input settings
#   response.png      the frequency response at 44.1, 48, 96 and 192 kHz
#   harmonics.png     the harmonic spectrum of a 1 kHz sine at four levels
#   dither-floor.png  the spectrum of a quiet sine with Dry/Wet at 0: the float dither's floor
#
#   bash scripts/sound-pictures.sh [BUILD_DIR]     (default: build)
#
# Needs the build's vst2host and Fernquill.so; installs ImageMagick (convert,
# montage) through scripts/setup.sh if it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh imagemagick
build=${1:-build}
host=$build/vst2host/vst2host
plugin=$build/plugin/Fernquill.so
for f in "$host" "$plugin"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "sound-pictures: $f is missing: build first (bash scripts/build.sh)" >&2; exit 1; }
done
out=docs/sound
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/fernquill-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT

# vst2host draws 1600x760: the transfer curve on the left half (under the
# settings line), the spectrum on the right.
left() { convert "$1" -crop 800x760+0+0 +repage "$2"; }
right() { convert "$1" -crop 800x760+800+0 +repage "$2"; }
grid() {
    local to=$1
    shift
    montage "$@" -tile 2x2 -geometry +0+0 "$work/grid.png"
    convert "$work/grid.png" -resize 75% -strip "$to"
}

panels=()
for input in 0.05 0.1 0.3 1.0; do
    "$host" analyze "$plugin" --param input="$input" --out "$work/in-$input.png" >/dev/null
    left "$work/in-$input.png" "$work/transfer-$input.png"
    panels+=("$work/transfer-$input.png")
done
grid "$out/transfer.png" "${panels[@]}"

"$host" analyze "$plugin" --response --rate 44100 --rate 48000 --rate 96000 --rate 192000 \
    --out "$work/response.png" | sed 's/^/  /'
convert "$work/response.png" -strip "$out/response.png"

panels=()
for level in -24 -12 -6 0; do
    "$host" analyze "$plugin" --level "$level" --out "$work/level$level.png" >/dev/null
    right "$work/level$level.png" "$work/harmonics$level.png"
    panels+=("$work/harmonics$level.png")
done
grid "$out/harmonics.png" "${panels[@]}"

"$host" analyze "$plugin" --param dry/wet=0 --level -60 --out "$work/floor.png" >/dev/null
right "$work/floor.png" "$work/floor-right.png"
convert "$work/floor-right.png" -resize 75% -strip "$out/dither-floor.png"

echo "sound-pictures: wrote $out/transfer.png, response.png, harmonics.png, dither-floor.png"
