#!/usr/bin/env bash
# Runs window tests on a screen of their own, where a window manager draws
# frames: Xvfb at 1280 x 800 with openbox, the window at QT_SCALE_FACTOR=2.
#   framed-screen.sh TEST_PROGRAM GTEST_FILTER
# Both servers are this script's own and end with it.
# shellcheck disable=SC2317 # cleanup and wm_ready are called through trap and await
set -euo pipefail
program=$1
filter=$2

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for a condition; fails naming what did not come.
await() {
  local what=$1
  shift
  local i
  for ((i = 0; i < 200; i++)); do
    if "$@"; then
      return 0
    fi
    sleep 0.1
  done
  echo "framed-screen: $what did not come within 20 s" >&2
  return 1
}

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
if ! await "the X server" test -s "$work/display"; then
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# openbox keeps its cache and settings here, not in the user's home.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window manager is ready when it names its check window on the root
# window (_NET_SUPPORTING_WM_CHECK) and that window names it back.
wm_ready() {
  local id
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$id" ] && xprop -id "$id" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$id"
}
if ! await "openbox" wm_ready; then
  cat "$work/openbox.log" >&2
  exit 1
fi

status=0
SORVANE_FRAMED_SCREEN=1 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$program" --gtest_filter="$filter" || status=$?
exit "$status"
