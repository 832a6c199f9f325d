#!/usr/bin/env bash
# The spread of the clock's error on a jittered receiver: kalvor-sim with --jitter (uniform, on
# each burst's send time) feeds three Kalvors at once for MINUTES minutes, each with the OFFSET
# that --calibrate suggests for that stream:
#   SAMPLES=1   a dry run; a setting's error is what it would set less the clock then (--log)
#   SAMPLES=8   the same, each setting from the median of the last 8 readings
#   chrony      OUTPUT=CHRONY into chronyd -x (it never touches the clock), which steers a
#               clock of its own: its error is chronyc -c tracking's system time, sampled
#               every 10 s after the first two minutes
#   10 Hz       SAMPLES=1 on a receiver that sends ten bursts a second (time fields .00, .10,
#               ...), calibrated on its own stream: as right as the 1 Hz row, or the fraction
#               of the second is lost somewhere
# The machine's clock is the truth for all three (the simulator names its seconds). Prints
# p5, p95, their span and the worst |error| in ms per row, as a Markdown table.
#   bench/spread.sh BIN_DIR CHRONY_ROOT [MINUTES [JITTER_MS]]
set -euo pipefail
bin=$1 root=$2 minutes=${3:-10} jitter=${4:-20}
lateness=300 baud=38400
chronyd=$root/usr/sbin/chronyd chronyc=$root/usr/bin/chronyc
[ -x "$chronyd" ] || { echo "spread: no chronyd in $root (scripts/install-deps)" >&2; exit 1; }
no_clock=(setpriv --bounding-set=-sys_time)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen TZ=UTC LC_ALL=C.UTF-8
say() { echo "spread: $*" >&2; }

sim() {  # sim NAME [RATE]: a jittered receiver on $work/NAME.gps, RATE bursts a second
  "${no_clock[@]}" "$bin/kalvor-sim" --link "$work/$1.gps" --lateness "$lateness" \
    --jitter "$jitter" --baud "$baud" --rate "${2:-1}" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$work/$1.gps" ] && return; sleep 0.1; done
  say "the simulator made no terminal"; exit 1
}
ini() {  # ini NAME OFFSET [extra lines]
  printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=%s\nMAXSTEP=0\nBAUD=%s\n%s[PORTS]\nCOM1=%s\n' \
    "$2" "$baud" "${3:-}" "$work/$1.gps" >"$work/$1.ini"
}

say "calibrating on the jittered streams, 1 Hz and 10 Hz (60 s)"
sim calibrate
sim calibrate10 10
ini calibrate 0
ini calibrate10 0
for name in calibrate calibrate10; do
  "${no_clock[@]}" "$bin/kalvor" --calibrate --seconds 60 --settings "$work/$name.ini" >"$work/$name.out" 2>&1 &
  pids+=($!)
done
wait "${pids[-1]}" "${pids[-2]}" || true
offset=$(sed -n 's/^suggested OFFSET=//p' "$work/calibrate.out")
offset10=$(sed -n 's/^suggested OFFSET=//p' "$work/calibrate10.out")
[ -n "$offset" ] || { cat "$work/calibrate.out" >&2; exit 1; }
[ -n "$offset10" ] || { cat "$work/calibrate10.out" >&2; exit 1; }
say "suggested OFFSET=$offset (1 Hz), $offset10 (10 Hz)"

cat >"$work/chrony.conf" <<CONF
refclock SOCK $work/chrony.sock refid GPS poll 3
cmdport 0
bindcmdaddress $work/chronyd.sock
pidfile $work/chronyd.pid
CONF
"${no_clock[@]}" "$chronyd" -x -d -u root -f "$work/chrony.conf" >"$work/chronyd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/chrony.sock" ] && break; sleep 0.1; done

for samples in 1 8; do
  sim "s$samples"
  ini "s$samples" "$offset" "SAMPLES=$samples"$'\n'
  "${no_clock[@]}" "$bin/kalvor" --dry-run --connect --log --settings "$work/s$samples.ini" \
    >/dev/null 2>"$work/s$samples.log" &
  pids+=($!)
done
sim s10 10
ini s10 "$offset10" "SAMPLES=1"$'\n'
"${no_clock[@]}" "$bin/kalvor" --dry-run --connect --log --settings "$work/s10.ini" >/dev/null 2>"$work/s10.log" &
pids+=($!)
sim chrony
ini chrony "$offset" "OUTPUT=CHRONY"$'\n'"CHRONYSOCK=$work/chrony.sock"$'\n'
"${no_clock[@]}" "$bin/kalvor" --connect --settings "$work/chrony.ini" >/dev/null 2>&1 &
pids+=($!)

say "measuring for $minutes minutes (chrony from minute 2)"
end=$(( $(date +%s) + minutes * 60 ))
warm=$(( $(date +%s) + 120 ))
: >"$work/chrony.ms"
while [ "$(date +%s)" -lt "$end" ]; do
  sleep 10
  [ "$(date +%s)" -ge "$warm" ] || continue
  # The fifth field: the correction chronyd still owes its clock (positive: the clock is
  # slow), so the clock's error is its negative.
  "$chronyc" -h "$work/chronyd.sock" -c tracking 2>/dev/null |
    awk -F, '$2 == "GPS" { printf "%.3f\n", -$5 * 1000 }' >>"$work/chrony.ms" || true
done

# A setting's error in ms from its --log line ("clock was 0.012 s behind": the setting is
# 12 ms later than the clock).
for samples in 1 8 10; do
  sed -n 's/.* clock: would set .*; clock was \([0-9.]*\) s \(behind\|ahead\).*/\1 \2/p' "$work/s$samples.log" |
    awk '{ ms = $1 * 1000; if ($2 == "ahead") ms = -ms; print ms } ' >"$work/s$samples.ms"
  grep -q 'clock was exactly right' "$work/s$samples.log" &&
    grep -c 'clock was exactly right' "$work/s$samples.log" | awk '{ for (i = 0; i < $1; i++) print 0 }' >>"$work/s$samples.ms"
done

row() {  # row LABEL FILE
  sort -g "$2" | awk -v label="$1" '
    { v[NR] = $1; a = $1 < 0 ? -$1 : $1; if (a > worst) worst = a }
    END {
      if (NR == 0) { printf "| %s | 0 | – | – | – | – |\n", label; exit }
      lo = v[int(0.05 * (NR - 1)) + 1]; hi = v[int(0.95 * (NR - 1)) + 1]
      printf "| %s | %d | %+.1f | %+.1f | %.1f | %.1f |\n", label, NR, lo, hi, hi - lo, worst
    }'
}
echo "Jitter ±$jitter ms uniform on the send time, lateness $lateness ms, $baud bit/s, interval 1000 ms,"
echo "OFFSET=$offset (10 Hz: $offset10) from --calibrate; $minutes minutes; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| Clock kept by | readings | p5 (ms) | p95 (ms) | p5–p95 (ms) | worst abs (ms) |"
echo "|---|---|---|---|---|---|"
row "Kalvor, SAMPLES=1" "$work/s1.ms"
row "Kalvor, SAMPLES=8" "$work/s8.ms"
row "chronyd fed by Kalvor (every 10 s)" "$work/chrony.ms"
row "Kalvor, SAMPLES=1, a 10 Hz receiver" "$work/s10.ms"
