#!/usr/bin/env bash
# Kalvor builds side by side, for deciding whether a change costs anything: in each round
#   - CPU while connected: every build's kalvor (--dry-run --connect, its window on one Xvfb
#     through Qt's X plugin, as users have it) on a simulated 1 Hz receiver of its own, and
#     gpsd on another, all measured over the same window of time (ms of CPU per s);
#   - latency from the GGA's line feed to the clock setter: every build's kalvor-bench-latency
#     in turns on the same Xvfb (bench/latency.cpp), Kalvor's path only counted; the samples
#     of all rounds are pooled per build (p50, p95, p99 by nearest rank).
# Prints one table: the median over the rounds of the CPU figure with its range, the pooled
# latencies, and each build's CPU over the first build's.
#
#   bench/compare_builds.sh [--rounds N] [--cpu-seconds N] [--cycles N] [--history NAME]... NAME=BUILD ...
#
# --history NAME: that build's window opens its history window (Alt+H on the window, through
# xdotool) once it has made its first setting, and keeps it open while its CPU is measured. The
# same BUILD may come under two names, with and without it.
#
# BUILD is a build folder configured with -DKALVOR_BUILD_BENCH=ON (Release) in which the
# targets kalvor, kalvor-sim, kalvor-bench-latency and kalvor-bench-cpu-time are built; the
# first build's simulator plays every receiver. Needs Xvfb and gpsd (scripts/install-deps
# --bench). Nothing here may set the clock: every program runs with CAP_SYS_TIME dropped and
# Kalvor with --dry-run. A benchmark, not a test: nothing fails on a figure.
set -euo pipefail

rounds=3
cpu_seconds=60
cycles=300
builds=()
declare -A with_history=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift ;;
    --history) with_history[$2]=1; shift ;;
    --cpu-seconds) cpu_seconds=$2; shift ;;
    --cycles) cycles=$2; shift ;;
    *=*) builds+=("$1") ;;
    *) echo "usage: bench/compare_builds.sh [--rounds N] [--cpu-seconds N] [--cycles N] [--history NAME]... NAME=BUILD ..." >&2; exit 2 ;;
  esac
  shift
done
[ ${#builds[@]} -ge 1 ] || { echo "compare_builds: name at least one NAME=BUILD" >&2; exit 2; }

declare -A dir
names=()
for entry in "${builds[@]}"; do
  name=${entry%%=*}
  folder=$(cd "${entry#*=}" && pwd)
  for program in kalvor kalvor-sim bench/kalvor-bench-latency bench/kalvor-bench-cpu-time; do
    [ -x "$folder/$program" ] || { echo "compare_builds: $folder/$program is missing" >&2; exit 2; }
  done
  dir[$name]=$folder
  names+=("$name")
done
first=${names[0]}
sim=${dir[$first]}/kalvor-sim
cpu_time=${dir[$first]}/bench/kalvor-bench-cpu-time

no_clock=(setpriv --bounding-set=-sys_time)
work=$(mktemp -d)
pids=()
stop_all() {  # ends the programs started here, by their ids
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
say() { echo "compare_builds: $*" >&2; }
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
cpu_ns() { "$cpu_time" "$1" | awk '{print $2}'; }

# A virtual X display of its own for each round (started into pids, so ended with the round),
# on a number well away from the low ones that other programs' displays take on a shared
# machine, and checked to answer before anyone uses it. -noreset: an X server resets whenever
# its last client leaves, and refuses connections meanwhile; Kalvor's look at the display
# before Qt connects is such a client (a desktop's window manager never leaves).
start_display() {
  local number
  for number in $(shuf -i 60-99); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
  done
  "${no_clock[@]}" Xvfb ":$number" -noreset -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$number"
  wait_for 10 xdpyinfo >/dev/null 2>&1 || { say "Xvfb did not start on $DISPLAY"; exit 1; }
}
export QT_QPA_PLATFORM=xcb

declare -A cpu
for round in $(seq 1 "$rounds"); do
  say "round $round of $rounds: CPU while connected, ${#names[@]} builds and gpsd for $cpu_seconds s"
  round_dir=$work/round$round
  mkdir -p "$round_dir"
  start_display
  declare -A pid=()
  for name in "${names[@]}" gpsd; do
    "${no_clock[@]}" "$sim" --link "$round_dir/gps-$name" --close-grace never >/dev/null &
    pids+=($!)
  done
  for name in "${names[@]}" gpsd; do
    wait_for 10 test -L "$round_dir/gps-$name" || { say "the simulator for $name did not start"; exit 1; }
  done
  start_kalvor() {  # start_kalvor NAME: its kalvor, connected, on its own receiver
    printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' \
      "$round_dir/gps-$1" >"$round_dir/$1.ini"
    "${no_clock[@]}" "${dir[$1]}/kalvor" --dry-run --connect --settings "$round_dir/$1.ini" \
      >"$round_dir/$1.out" 2>"$round_dir/$1.err" &
    pid[$1]=$!
    pids+=($!)
  }
  for name in "${names[@]}"; do start_kalvor "$name"; done
  gpsd_device=$(readlink -f "$round_dir/gps-gpsd")
  chown nobody "$gpsd_device"
  "${no_clock[@]}" --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    gpsd -N -n -b -S $((29570 + round)) "$gpsd_device" >"$round_dir/gpsd.log" 2>&1 &
  pid[gpsd]=$!
  pids+=($!)
  # Should a window still miss the X server at its start ("cannot open display"), it is
  # started again, twice at most.
  for name in "${names[@]}"; do
    for attempt in 1 2 3; do
      wait_for 30 grep -q "would set" "$round_dir/$name.out" && break
      if [ "$attempt" -lt 3 ] && ! kill -0 "${pid[$name]}" 2>/dev/null; then
        say "$name ended at its start ($(head -c 100 "$round_dir/$name.err")); starting it again"
        start_kalvor "$name"
        continue
      fi
      say "$name made no setting in 30 s; its standard error, then the X server's:"
      tail -n 20 "$round_dir/$name.err" "$work/xvfb.log" >&2
      exit 1
    done
  done
  # The history windows asked for: Alt+H on the main window opens it.
  for name in "${!with_history[@]}"; do
    window=$(xdotool search --sync --pid "${pid[$name]}" --name '^Kalvor$' | head -1)
    xdotool windowfocus --sync "$window" key alt+h
    wait_for 10 sh -c "xdotool search --pid ${pid[$name]} --name 'History' >/dev/null" ||
      { say "$name's history window did not open"; exit 1; }
  done
  sleep 2  # gpsd has taken the stream as NMEA by now
  declare -A ns0=()
  for name in "${names[@]}" gpsd; do ns0[$name]=$(cpu_ns "${pid[$name]}"); done
  start=$(date +%s.%N)
  sleep "$cpu_seconds"
  end=$(date +%s.%N)
  for name in "${names[@]}" gpsd; do
    ns=$(($(cpu_ns "${pid[$name]}") - ns0[$name]))
    cpu[$name@$round]=$(awk -v ns="$ns" -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", ns / 1e6 / (b - a) }')
    say "  $name: ${cpu[$name@$round]} ms/s"
  done
  for name in "${names[@]}" gpsd; do kill "${pid[$name]}" 2>/dev/null || true; done
  for name in "${names[@]}" gpsd; do wait "${pid[$name]}" 2>/dev/null || true; done

  say "round $round of $rounds: latency, $cycles cycles of each build in turns"
  for name in "${names[@]}"; do
    "${no_clock[@]}" "${dir[$name]}/bench/kalvor-bench-latency" --cycles "$cycles" --block 100 \
      --samples "$round_dir/$name.latency" >"$round_dir/$name.latency.kv" ||
      { say "$name's latency run failed"; exit 1; }
    cat "$round_dir/$name.latency" >>"$work/$name.samples"
  done
  stop_all
done

values() { local key=$1 r; for r in $(seq 1 "$rounds"); do echo "${cpu[$key@$r]}"; done; }
median_range() {  # "median [lo–hi]" of the rounds' figures
  values "$1" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f [%.3f–%.3f]", m, v[1], v[NR] }'
}
median() { values "$1" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
percentiles() {  # p50 p95 p99 in ms of a samples file (µs a line), nearest rank
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    split("0.50 0.95 0.99", q, " ")
    for (i = 1; i <= 3; ++i) { r = int(q[i] * NR); if (r < q[i] * NR) ++r; if (r < 1) r = 1
      printf "%s%.3f", (i > 1 ? " | " : ""), v[r] / 1000 } }'
}

echo "$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$rounds rounds: CPU over $cpu_seconds s each (median [range]); latency pooled over $((rounds * cycles)) cycles per build"
echo
echo "| Build | CPU connected (ms/s) | vs $first | vs gpsd | latency p50 | p95 | p99 (ms) |"
echo "|---|---|---|---|---|---|---|"
gpsd_median=$(median gpsd)
first_median=$(median "$first")
for name in "${names[@]}"; do
  m=$(median "$name")
  echo "| $name | $(median_range "$name") | $(awk -v a="$m" -v b="$first_median" 'BEGIN { printf "%.2f", a / b }') | $(awk -v a="$m" -v b="$gpsd_median" 'BEGIN { printf "%.2f", a / b }') | $(percentiles "$work/$name.samples") |"
done
echo "| gpsd | $(median_range gpsd) | | 1.00 | | | |"
