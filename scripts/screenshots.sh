#!/usr/bin/env bash
# Takes screenshots of Fernquill in real host windows under a virtual display
# (Xvfb), into out/screenshots/ (or OUT_DIR):
#
#   jalv.png            jalv's generic controls: the scale points as marks
#   jalv-presets.png    jalv's preset menu with the factory presets
#   jalv-hot-drive.png  the Hot drive preset loaded, a control's tooltip shown
#   ardour-editor.png   Ardour's generic editor: named values, a tooltip
#   ardour-about.png    the same with the plug-in's description opened
#   ardour-presets.png  its preset menu
#   ardour-preset.png   a preset loaded
#
#   bash scripts/screenshots.sh [BUILD_DIR]      (default: build)
#
# Every host runs with a private HOME and XDG folders under the output
# directory, on a JACK server of its own with the dummy driver, so nothing
# of a user's configuration is read or written. Clicks go to fixed places in
# the hosts' windows (there is no window manager): a new host version may
# move them; look at the pictures. Qtractor is not driven: its window needs
# the ALSA sequencer (/dev/snd/seq) to start its engine; where that exists,
# load Fernquill.clap from build/clap by hand to see its dB and % texts.
#
# Installs what is missing of Xvfb, xdotool, ImageMagick, jackd, jalv and
# Ardour 7 through scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh xvfb xdotool imagemagick jackd2 jalv ardour
build=$(realpath "${1:-build}")
out=${OUT_DIR:-out/screenshots}
uri=urn:tallowmere:fernquill
[ -f "$build/lv2/fernquill.lv2/fernquill.ttl" ] || { echo "screenshots: build first (bash scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d "${TMPDIR:-/tmp}/fernquill-screenshots.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LV2_PATH=$build/lv2

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=:$(cat "$work/display")
export JACK_DEFAULT_SERVER=fernquill-screenshots-$$
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jack.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    grep -q "self-connect-mode" "$work/jack.log" 2>/dev/null && break
    sleep 0.1
done
sleep 1

shot() { import -window root "$work/root.png" && convert "$work/root.png" -crop "$2" +repage "$out/$1"; }
click() { xdotool mousemove "$1" "$2" click 1; }

echo "screenshots: jalv"
jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
xdotool search --sync --onlyvisible --name Fernquill >/dev/null
sleep 2
shot jalv.png 640x220+0+0
click 70 12
sleep 1
shot jalv-presets.png 640x240+0+0
kill "$jalv"
jalv.gtk3 -p "$uri:preset:hot-drive" "$uri" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
xdotool search --sync --onlyvisible --name Fernquill >/dev/null
sleep 2
xdotool mousemove 430 57    # over Input's slider
sleep 3
shot jalv-hot-drive.png 720x260+0+0
kill "$jalv"

echo "screenshots: Ardour"
session=$work/session
ardour7-lua scripts/screenshots/ardour_session.lua "$session" mix "$uri" >"$work/ardour-lua.log" 2>&1 ||
    { cat "$work/ardour-lua.log" >&2; exit 1; }
# Ardour's first start asks about its setup; the marker says it has been
# set up, and the engine state starts JACK's dummy driver without asking.
mkdir -p "$XDG_CONFIG_HOME/ardour7"
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cp scripts/screenshots/ardour_config.xml "$XDG_CONFIG_HOME/ardour7/config"
ardour -n -a "$session/mix.ardour" >"$work/ardour.log" 2>&1 &
pids+=($!)
# Ardour's own dialogs (the new engine, the locked-memory limit) are
# unnamed windows; each takes Return. The session's window is "mix - Ardour".
# Without a window manager the keyboard goes where the pointer is.
dialog_centre() {
    local w g
    for w in $(xdotool search --onlyvisible --name '^$' 2>/dev/null); do
        g=$(xdotool getwindowgeometry --shell "$w")
        eval "$g"
        if [ "$WIDTH" -gt 100 ] && [ "$WIDTH" -lt 1400 ] && [ "$HEIGHT" -gt 50 ]; then
            echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
            return
        fi
    done
}
quiet=0
for _ in $(seq 90); do
    centre=$(dialog_centre)
    if [ -n "$centre" ]; then
        xdotool mousemove $centre
        xdotool key Return
        quiet=0
    elif xdotool search --onlyvisible --name '^mix - Ardour$' >/dev/null 2>&1; then
        quiet=$((quiet + 1))
        [ "$quiet" -ge 5 ] && break
    fi
    sleep 1
done
[ "$quiet" -ge 5 ] || { shot ardour-failed.png 1400x900+0+0; tail -20 "$work/ardour.log" >&2; echo "screenshots: Ardour's session window did not open" >&2; exit 1; }
click 1325 72    # the Mix button: the mixer window
sleep 3
# The first plug-in of the first strip: a double click opens its editor.
xdotool mousemove 330 207 click --repeat 2 --delay 80 1
sleep 3
xdotool mousemove 300 204    # over Output's name: its tooltip
sleep 3
shot ardour-editor.png 720x340+140+90
click 156 276    # the Description expander
sleep 2
xdotool mousemove 700 600
sleep 1
shot ardour-about.png 720x340+140+90
click 282 103    # the preset menu
sleep 1
xdotool mousemove 290 180    # onto the menu, away from the button's tooltip
sleep 2
shot ardour-presets.png 720x340+140+90
click 290 198    # "Hot drive" in the menu
sleep 2
xdotool mousemove 700 600
sleep 1
shot ardour-preset.png 720x340+140+90
echo "screenshots: wrote $(cd "$out" && ls *.png | tr '\n' ' ')in $out"
