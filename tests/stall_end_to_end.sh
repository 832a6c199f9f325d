#!/usr/bin/env bash
# A Kalvor that is held up sets nothing stale. The simulator plays a live receiver (this
# machine's time; its bursts start on the second, on a fast line), Kalvor (dry run) adjusts from
# it, and in the middle of a cycle it is held up for 5 s:
#   process  the whole program is stopped (SIGSTOP), as by a debugger or a suspended job: the
#            receiver's bursts wait in the driver meanwhile;
#   display  its X server is stopped, as a hung or locked display holds the window's thread.
# Every setting in the trace must be within 0.5 s of the computer's clock: that separates the
# seconds-scale fault from load noise on a shared machine (the benchmark measures the ms).
#   stall_end_to_end.sh BIN_DIR process|display
set -euo pipefail
bin=$1 how=$2

. "$(dirname "$0")/sim_on_pty.sh"
start_simulator "$bin" --lateness 0 --baud 230400 --close-grace never
printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" >"$work/kalvor.ini"

xvfb=""
kalvor=""
finish() {
  [ -n "$kalvor" ] && kill -CONT "$kalvor" 2>/dev/null && kill "$kalvor" 2>/dev/null
  [ -n "$xvfb" ] && kill -CONT "$xvfb" 2>/dev/null && kill "$xvfb" 2>/dev/null
  cleanup
}
trap finish EXIT

if [ "$how" = display ]; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi

"$bin/kalvor" --dry-run --connect --log="$work/log" --settings "$work/kalvor.ini" >"$work/out" 2>&1 &
kalvor=$!

settings() { grep -c ' clock: would set ' "$work/log" 2>/dev/null || true; }
wanted=1
enough_settings() { [ "$(settings)" -ge "$wanted" ]; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds (run afresh each time)
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.05
  done
}

case "$how" in
  process)
    # The first cycle waits for a second ZDA to confirm its first: the port is open then.
    wait_for 15 grep -q ' status: \$GPZDA' "$work/log" || { echo "no ZDA came"; cat "$work/log"; exit 1; }
    kill -STOP "$kalvor"
    ;;
  display)
    wait_for 15 enough_settings || { echo "no setting came"; cat "$work/log"; exit 1; }
    kill -STOP "$xvfb"
    ;;
esac
wanted=$(($(settings) + 3))
sleep 5
if [ "$how" = process ]; then kill -CONT "$kalvor"; else kill -CONT "$xvfb"; fi
wait_for 20 enough_settings || { echo "no settings after the stall"; cat "$work/log"; exit 1; }

# Each setting: "clock was 0.004 s behind" (or ahead); none may be 0.5 s or more off.
if grep -o 'clock was [0-9]*\.[0-9]* s' "$work/log" | awk '{ if ($3 >= 0.5) bad = 1 } END { exit bad }'; then
  echo "ok ($how): $(settings) settings, none 0.5 s off"
else
  echo "a setting 0.5 s or more off after the stall:"; cat "$work/log"; exit 1
fi
