#!/usr/bin/env bash
# One end-to-end run: kalvor-sim plays a receiver on a pseudo-terminal, Kalvor (dry run,
# offscreen) connects to it through a settings file of its own and must take exactly the
# expected time, or never set one and show the expected status text. The machine's zone is
# the caller's TZ (CTest sets one per case).
#   end_to_end.sh BIN_DIR EXPECTED [--setting KEY=VALUE]... [kalvor-sim options...]
# EXPECTED is what follows "would set ": "<local> (UTC <utc>)", both "YYYY-MM-DD hh:mm:ss.mmm",
# several such separated by "|" when any one of them will do, or "never:SECONDS:STATUS TEXT". Each --setting adds a line to the settings' [KALVOR] section.
set -euo pipefail
bin=$1 expected=$2
shift 2
settings=""
while [ "${1:-}" = "--setting" ]; do
  settings+="$2"$'\n'
  shift 2
done

. "$(dirname "$0")/sim_on_pty.sh"
start_simulator "$bin" "$@"

# No step limit (MAXSTEP=0): the streams name fixed dates, years away from the machine's clock.
printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\nMAXSTEP=0\n%s[PORTS]\nCOM1=%s\n' \
  "$settings" "$work/gps" >"$work/kalvor.ini"
run_kalvor() {
  timeout "$1" "$bin/kalvor" --dry-run --connect --exit-after 1 --log \
    --settings "$work/kalvor.ini" >"$work/out" 2>"$work/log" || true
}

case "$expected" in
  never:*)
    rest=${expected#never:}
    seconds=${rest%%:*} status=${rest#*:}
    run_kalvor "$seconds"
    if grep -q 'would set' "$work/out"; then
      echo "expected no setting, got: $(cat "$work/out")"; exit 1
    fi
    if ! grep -qF "status: $status" "$work/log"; then
      echo "expected the status \"$status\"; the log was:"; cat "$work/log"; exit 1
    fi
    ;;
  *)
    run_kalvor 20
    got=$(grep -m1 'would set' "$work/out" || true)
    matched=""
    IFS='|' read -r -a choices <<<"$expected"
    for choice in "${choices[@]}"; do
      [ "$got" = "would set $choice" ] && matched=$choice
    done
    if [ -z "$matched" ]; then
      echo "expected \"would set $expected\", got \"$got\"; the log was:"; cat "$work/log"; exit 1
    fi
    # The trace names the same instant.
    if ! grep -qF " clock: would set $matched; " "$work/log"; then
      echo "the --log line does not name \"$matched\"; the log was:"; cat "$work/log"; exit 1
    fi
    ;;
esac
echo "ok ($TZ): $expected"
