#!/usr/bin/env bash
# Runs the tray icon's tests on an X display with a tray: Xvfb, and trayer as the X tray host
# (the system tray protocol with XEmbed icons, as many desktops speak it); the tests drive the
# icon's menu with xdotool. Skips (77) where trayer or xdotool is not installed.
#   tray_end_to_end.sh TEST_PROGRAM [gtest options...]
set -euo pipefail
program=$1
shift
for tool in Xvfb trayer xdotool; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
work=$(mktemp -d)
xvfb="" tray=""
cleanup() {
  for pid in $tray $xvfb; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A white tray at the top right, as wide as its icons ask.
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent true --alpha 0 --tint 0xffffff >"$work/trayer.log" 2>&1 &
tray=$!
for _ in $(seq 50); do
  xdotool search --classname trayer >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3  # trayer owns the tray's selection once its window is up
export QT_QPA_PLATFORM=xcb
"$program" "$@"
