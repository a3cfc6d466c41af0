#!/usr/bin/env bash
# Ardour finds the LV2 bundle in a private LV2_PATH and loads it into a
# headless session: its controls as the table gives them, a control written
# and read back, and the saved session naming the plug-in by its URI.
# Ardour's configuration and caches go to a private home, never the user's.
#   ardour_session.sh LUA_SCRIPT LV2_PATH URI WORK_DIR
set -euo pipefail
script=$1 lv2_path=$2 uri=$3 work=$4
lua=/usr/bin/ardour7-lua
if [ ! -x "$lua" ]; then
    echo "Ardour's Lua session tool is not installed" >&2
    exit 77
fi
rm -rf "$work" && mkdir -p "$work/home"
out=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
      LV2_PATH="$lv2_path" timeout 100 "$lua" "$script" "$work/session" "$uri" 2>&1)
echo "$out"
expect() {
    grep -qxF "$1" <<<"$out" || { echo "Ardour's session lacks: $1" >&2; exit 1; }
}
expect "plugin Fernquill"
expect "control Input 0 1 0.100000001"
expect "control Output 0 1 1"
expect "control Dry/Wet 0 1 1"
expect "set 0.400000006"
grep -q "$uri" "$work/session/fernquill.ardour" || { echo "the saved session does not name $uri" >&2; exit 1; }
