#!/usr/bin/env bash
# One end-to-end run: kalvor-sim plays a receiver on a pseudo-terminal, Kalvor (dry run,
# offscreen) connects to it through a settings file of its own and must take exactly the
# expected time, or never set one and show the expected status text.
#   end_to_end.sh BIN_DIR EXPECTED [kalvor-sim options...]
# EXPECTED is "YYYY-MM-DD hh:mm:ss.mmm", or "never:SECONDS:STATUS TEXT".
set -euo pipefail
bin=$1 expected=$2
shift 2

work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/kalvor-sim" --link "$work/gps" "$@" >"$work/sim.out" &
sim=$!
for _ in $(seq 50); do [ -e "$work/gps" ] && break; sleep 0.1; done
[ -e "$work/gps" ] || { echo "the simulator made no terminal"; exit 1; }

printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" >"$work/kalvor.ini"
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
    if [ "$got" != "would set $expected" ]; then
      echo "expected \"would set $expected\", got \"$got\"; the log was:"; cat "$work/log"; exit 1
    fi
    ;;
esac
echo "ok: $expected"
