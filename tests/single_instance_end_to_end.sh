#!/usr/bin/env bash
# One window per settings file, end to end (offscreen, dry run): a second start with the same
# settings file brings the first window to the front and ends with 0 at once, the first one
# notes the request in its log; a start with another settings file opens its own window.
#   single_instance_end_to_end.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
first=""
other=""
cleanup() {
  for pid in $first $other; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

"$bin/kalvor" --dry-run --log --settings "$work/kalvor.ini" >/dev/null 2>"$work/first.log" &
first=$!
# Up once its lock is taken and its socket listens (the second start waits for it as well).
for _ in $(seq 50); do [ -e "$work/kalvor.ini.lock" ] && break; sleep 0.1; done

start=$(date +%s%N)
status=0
timeout 10 "$bin/kalvor" --dry-run --settings "$work/kalvor.ini" >"$work/second.out" 2>&1 || status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" = 0 ] || { echo "second start: exit $status"; cat "$work/second.out"; exit 1; }
grep -q "already runs with $work/kalvor.ini; that window was brought to the front" "$work/second.out" ||
  { echo "second start said:"; cat "$work/second.out"; exit 1; }
for _ in $(seq 50); do grep -q "window: brought to the front by another start" "$work/first.log" && break; sleep 0.1; done
grep -q "window: brought to the front by another start" "$work/first.log" ||
  { echo "the first window's log:"; cat "$work/first.log"; exit 1; }
kill -0 "$first" || { echo "the first window ended"; exit 1; }
echo "second start ended in $elapsed_ms ms"

# Another settings file: a window of its own, still running after a second.
"$bin/kalvor" --dry-run --settings "$work/other.ini" >/dev/null 2>&1 &
other=$!
sleep 1
kill -0 "$other" || { echo "the window of another settings file ended"; exit 1; }
echo ok
