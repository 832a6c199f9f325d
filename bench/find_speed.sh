#!/usr/bin/env bash
# Time to find a receiver's line speed from a cold start: kalvor-sim plays a live receiver at
# RATE bit/s that garbles the line for a reader at any other rate (--strict-baud); Kalvor
# starts with --dry-run --connect and no BAUD in its settings, searches the speed (1.2 s at
# each rate, 38400 and 9600 before 4800) and sets the clock once. Per run: ms from Kalvor's
# exec to the --log line that names the speed, and to the first would-be setting. The phase of
# the receiver's second against the start decides where in its range a run falls, so the runs
# are spread over the second. Nothing here is a test; it sets no clock.
#   bench/find_speed.sh BIN_DIR [RATE] [RUNS]     (defaults 4800 and 10)
set -euo pipefail
bin=$1 rate=${2:-4800} runs=${3:-10}
export QT_QPA_PLATFORM=offscreen
no_clock=(setpriv --bounding-set=-sys_time)

# $work, and the simulator on $work/gps, both gone at exit.
. "$(dirname "$0")/../tests/sim_on_pty.sh"
start_simulator "$bin" --strict-baud --baud "$rate"
printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" >"$work/kalvor.ini"

ms_of() { date -d "$1" +%s%3N; }  # a --log stamp ("2025-06-01 12:00:00.123") in ms since 1970
found=() set=()
for run in $(seq "$runs"); do
  # Start at a different point of the receiver's second each time.
  sleep "0.$(( (run * 37) % 100 ))"
  start=$(date +%s%3N)
  "${no_clock[@]}" timeout 30 "$bin/kalvor" --dry-run --connect --exit-after 1 --log \
    --settings "$work/kalvor.ini" >/dev/null 2>"$work/log" || true
  line=$(grep -m1 " port: COM1: $rate bit/s" "$work/log" || true)
  setting=$(grep -m1 " clock: would set " "$work/log" || true)
  [ -n "$line" ] && [ -n "$setting" ] || { echo "run $run: no speed or no setting"; cat "$work/log"; exit 1; }
  found+=($(( $(ms_of "${line:0:23}") - start )))
  set+=($(( $(ms_of "${setting:0:23}") - start )))
  echo "run $run: speed found after ${found[-1]} ms, clock set after ${set[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }
range() { printf '%s\n' "$@" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print lo "–" hi}'; }
echo "$rate bit/s, $runs runs: speed found after $(median "${found[@]}") ms [$(range "${found[@]}")]," \
     "clock set after $(median "${set[@]}") ms [$(range "${set[@]}")]"
