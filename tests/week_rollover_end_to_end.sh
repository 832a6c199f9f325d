#!/usr/bin/env bash
# A receiver hit by the GPS week rollover, through the real program: kalvor-sim sends today's
# time with its dates WEEKS (1024 or 2048) behind on a pseudo-terminal, and Kalvor (dry run,
# offscreen, the default MAXSTEP) must set today's time at every cycle, the first and the
# ones after it, say the correction once on the status line and at every setting in --log.
# With --far (WEEKS 1024), the stream names a day two years ago: 1024 weeks on it is still
# before the build, so it is moved 2048 weeks, 17 years ahead, far from the computer's clock,
# and nothing is set.
#   week_rollover_end_to_end.sh BIN_DIR WEEKS [--far]
set -euo pipefail
bin=$1 weeks=$2 far=${3:-}

. "$(dirname "$0")/sim_on_pty.sh"
if [ "$far" = --far ]; then
  start_simulator "$bin" --wait-reader --week-rollover "$weeks" \
    --start "$(date -u -d '2 years ago' '+%Y-%m-%d %H:%M:%S')"
else
  start_simulator "$bin" --wait-reader --week-rollover "$weeks"
fi

printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" \
  >"$work/kalvor.ini"
cycles=3
status=0
wait=30
[ "$far" = --far ] && wait=8  # nothing is to come: the refusal is said from the second ZDA on
timeout "$wait" "$bin/kalvor" --dry-run --connect --exit-after "$cycles" --log \
  --settings "$work/kalvor.ini" >"$work/out" 2>"$work/log" || status=$?
fail() { echo "$1; the log was:"; cat "$work/log"; exit 1; }

corrected="status: COM1: the receiver's date is $weeks weeks behind; corrected."
# Far: one cycle more than the stream's own is the smallest that reaches the build.
by_hand="status: COM1: the receiver's date is $((weeks + 1024)) weeks behind; corrected, it is still far from this computer's clock: set the clock once by hand."
if [ "$far" = --far ]; then
  grep -q 'would set' "$work/out" && fail "expected no setting, got: $(cat "$work/out")"
  grep -qF "$by_hand" "$work/log" || fail "expected the status \"${by_hand#status: }\""
  echo "ok: a day two years ago, $weeks weeks behind, far from the clock: nothing set"
  exit 0
fi

[ "$status" = 0 ] || fail "kalvor ended with $status"
# Every setting names the true UTC of today, within a few seconds of this machine's clock.
now=$(date -u +%s)
settings=0
while read -r _ _ _ _ utc_date utc_time; do
  at=$(date -u -d "$utc_date ${utc_time%%.*}" +%s 2>/dev/null || echo 0)
  off=$((now - at))
  [ "${off#-}" -le 30 ] || fail "a setting $off s away from the clock: $utc_date $utc_time"
  settings=$((settings + 1))
done < <(grep 'would set' "$work/out" | sed 's/(UTC //')
[ "$settings" = "$cycles" ] || fail "expected $cycles settings, got $settings: $(cat "$work/out")"
said=$(grep -cF "$corrected" "$work/log" || true)
[ "$said" = 1 ] || fail "the status line said the correction $said times, not once"
traced=$(grep -c "reading: the ZDA's date is $weeks weeks behind: corrected (it named " "$work/log" || true)
[ "$traced" = "$cycles" ] || fail "the trace named the correction $traced times, not $cycles"
echo "ok: $weeks weeks behind, corrected at $cycles cycles"
