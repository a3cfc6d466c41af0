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
#   ardour-search.png   the plug-in selector finding it by its kind, "dist"
#   qtractor-clap.png   Qtractor's controls for the CLAP edition: dB and % texts
#   qtractor-clap-about.png  its About tab: the description
#   qtractor-lv2-presets.png the LV2 edition's preset menu in Qtractor
#
#   bash scripts/screenshots.sh [BUILD_DIR]      (default: build)
#
# Every host runs with a private HOME and XDG folders under the output
# directory, on a JACK server of its own with the dummy driver, so nothing
# of a user's configuration is read or written. Clicks go to fixed places in
# the hosts' windows (there is no window manager): a new host version may
# move them; look at the pictures. Qtractor will not start its engine
# without the ALSA sequencer, which containers and many virtual machines
# lack: where /dev/snd/seq is missing it runs with a stand-in for it
# (scripts/alsa-seq-standin.c), which leaves it without MIDI.
#
# Installs what is missing of Xvfb, xdotool, ImageMagick, jackd, jalv and
# Ardour 7 through scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh xvfb xdotool imagemagick jackd2 jalv ardour qtractor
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
# The build's bundle, and the LV2 standard's own description of the plug-in
# classes, from which hosts name a plug-in's kind (Ardour's tags).
mkdir -p "$work/lv2"
ln -s "$build/lv2/fernquill.lv2" "$work/lv2/fernquill.lv2"
[ -d /usr/lib/lv2/core.lv2 ] && ln -s /usr/lib/lv2/core.lv2 "$work/lv2/core.lv2"
export LV2_PATH=$work/lv2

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

echo "screenshots: Qtractor"
qtractor_env=(CLAP_PATH="$build/clap")
if [ ! -e /dev/snd/seq ]; then
    cc -O2 -shared -fPIC -o "$work/alsa-seq-standin.so" scripts/alsa-seq-standin.c
    qtractor_env+=(LD_PRELOAD="$work/alsa-seq-standin.so")
fi
# Qtractor saves its new session's backups in the folder it starts in.
(cd "$work" && exec env "${qtractor_env[@]}" qtractor) >"$work/qtractor.log" 2>&1 &
qtractor=$!
pids+=($qtractor)
# window NAME_REGEX: the visible window of that name, waited for up to 30 s.
window() {
    local w
    for _ in $(seq 60); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.5
    done
    shot qtractor-failed.png 1400x900+0+0
    echo "screenshots: no Qtractor window named $1 (see qtractor-failed.png)" >&2
    return 1
}
# at NAME_REGEX DX DY: a click inside that window.
at() {
    local w
    w=$(window "$1") || exit 1
    eval "$(xdotool getwindowgeometry --shell "$w")"
    click $((X + $2)) $((Y + $3))
    sleep 1
}
window '^Untitled' >/dev/null || exit 1
sleep 3
# qtractor_track N TYPE_KEYS X Y: a new audio track N with Fernquill of the
# format that TYPE_KEYS pick in the plug-in dialog's list of formats
# ((Any), LADSPA, DSSI, VST2, CLAP, LV2); its controls' window is moved to
# X,Y.
qtractor_track() {
    at '^Untitled' 98 9      # the Track menu
    at '^Untitled' 140 29    # Add Track...
    at '^Track' 36 152       # Audio
    at '^Track' 97 21        # the Plugins tab
    at '^Track' 390 56       # Add...
    at '^Plugins' 458 14     # the list of formats
    xdotool key Escape $2
    sleep 2
    at '^Plugins' 198 14     # the search field, which keeps its last text
    xdotool key ctrl+a
    xdotool type Fernquill
    sleep 1
    at '^Plugins' 35 56      # the first plug-in found
    at '^Plugins' 371 238    # OK
    local form
    form=$(window "^Fernquill - Track $1") || exit 1
    xdotool windowmove "$form" "$3" "$4"
    sleep 1
    at '^Track' 320 266      # OK: the track starts running
    sleep 2
}
drag() { xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 20)) "$2" sleep 0.3 mousemove "$3" "$2" sleep 0.3 mouseup 1; }
qtractor_track 1 'End Up' 880 120
drag 999 205 1290                # Input to its top: +20 dB
drag 1270 298 1130               # Dry/Wet down from 100 %
xdotool mousemove 700 700
sleep 2
shot qtractor-clap.png 480x240+880+120
at '^Fernquill - Track 1' 94 44  # the About tab
xdotool mousemove 700 700
sleep 1
shot qtractor-clap-about.png 480x240+880+120
qtractor_track 2 End 880 420
sleep 2
at '^Fernquill - Track 2' 152 15 # the preset menu's arrow
sleep 2
shot qtractor-lv2-presets.png 480x240+880+420
# Asked to end, Qtractor asks about saving its session; nothing is kept.
{ kill -KILL "$qtractor" && wait "$qtractor"; } 2>/dev/null || true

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
# The plug-in selector, searching for "dist": Ardour searches names and
# tags, and takes an LV2 plug-in's tags from its class.
xdotool mousemove 330 240 click 3    # the strip's processor box: its menu
sleep 1
xdotool mousemove 384 399    # New Plugin
sleep 1
xdotool mousemove 600 399 mousemove 650 417 click 1    # Plugin Selector...
sleep 3
click 714 480    # No: the VST plug-ins need no scan for this
sleep 4
click 490 571    # the search field
xdotool type dist
sleep 2
shot ardour-search.png 830x70+300+170
click 964 780    # Close
sleep 2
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
