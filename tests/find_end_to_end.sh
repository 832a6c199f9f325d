#!/usr/bin/env bash
# kalvor --find end to end, without a display: two simulated devices, of which one talks (at
# 9600 bit/s, garbled at any other rate) and one stays silent, both searched at once; --find
# prints the one that talks with its speed, ends with 0 and leaves the settings file alone.
# The PORTS section maps every other name of the test to nothing, so that no real port of the
# machine is opened.
#   find_end_to_end.sh BIN_DIR
set -euo pipefail
bin=$1

. "$(dirname "$0")/sim_on_pty.sh"
start_simulator "$bin" --strict-baud --baud 9600
# The silent one: an empty line once a second, once it has a reader.
printf '\n' >"$work/blank.nmea"
"$bin/kalvor-sim" --link "$work/quiet" --replay "$work/blank.nmea" --loop >/dev/null &
quiet=$!
trap 'kill $quiet 2>/dev/null; wait $quiet 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do [ -e "$work/quiet" ] && break; sleep 0.1; done

{
  printf '[KALVOR]\nCOMMPORT=4\n[PORTS]\nCOM1=%s\nCOM2=%s\n' "$work/quiet" "$work/gps"
  for n in $(seq 3 100); do echo "COM$n="; done
} >"$work/kalvor.ini"
cp "$work/kalvor.ini" "$work/before.ini"

code=0
start=$(date +%s%N)
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 \
  "$bin/kalvor" --find --settings "$work/kalvor.ini" >"$work/out" 2>"$work/err" || code=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

fail() { echo "$1"; echo "--- out:"; cat "$work/out"; echo "--- err:"; cat "$work/err"; exit 1; }
[ "$code" = 0 ] || fail "exit code $code, expected 0"
grep -qxF "Looking for receivers on COM1 ($work/quiet), COM2 ($work/gps)." "$work/out" ||
  fail "no list of the devices searched"
grep -qxF "COM2 ($work/gps): 9600 bit/s" "$work/out" || fail "the receiver on COM2 was not found"
if grep -q "^COM1 " "$work/out"; then fail "the silent device was reported"; fi
cmp -s "$work/kalvor.ini" "$work/before.ini" || fail "the settings file was changed"
# At once, not one after the other: the silent device's seven rates take 8.4 s, the whole run
# not much more.
[ "$elapsed_ms" -lt 15000 ] || fail "took $elapsed_ms ms"
echo "ok: $(cat "$work/out" | tail -1) in $elapsed_ms ms"
