#!/usr/bin/env bash
# kalvor --calibrate against kalvor-sim: the last line must be "suggested OFFSET=<ms>" with
# LOW <= ms <= HIGH, the exit code 0, and the settings file untouched.
#   calibrate_end_to_end.sh BIN_DIR LOW HIGH [kalvor-sim options...]
set -euo pipefail
bin=$1 low=$2 high=$3
shift 3

. "$(dirname "$0")/sim_on_pty.sh"
start_simulator "$bin" "$@"

printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" >"$work/kalvor.ini"
cp "$work/kalvor.ini" "$work/before.ini"
status=0
"$bin/kalvor" --calibrate --seconds 8 --settings "$work/kalvor.ini" >"$work/out" 2>"$work/err" || status=$?
cat "$work/out"
[ "$status" -eq 0 ] || { echo "exit code $status"; cat "$work/err"; exit 1; }
last=$(tail -n 1 "$work/out")
case "$last" in
  "suggested OFFSET="*) ms=${last#suggested OFFSET=} ;;
  *) echo "the last line is \"$last\""; exit 1 ;;
esac
if [ "$ms" -lt "$low" ] || [ "$ms" -gt "$high" ]; then
  echo "suggested $ms ms, expected $low to $high"; exit 1
fi
cmp -s "$work/kalvor.ini" "$work/before.ini" || { echo "the settings file changed"; exit 1; }
echo "ok: suggested $ms ms"
