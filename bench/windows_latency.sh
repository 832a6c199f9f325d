#!/usr/bin/env bash
# The Windows window's latency under Wine: from the GGA's line feed written to the serial line
# to the window's clock setter being called (a setter that only stamps; nothing is set).
#   bench/windows_latency.sh [--cycles N] [--warmup N] [--hidden] [--pause-us N] [--build DIR]
#                            [--native-build DIR]
#     --cycles N         cycles counted (default 1000)
#     --warmup N         cycles before them, not counted (default 20)
#     --hidden           the window is not shown, so nothing is painted (to see what painting costs)
#     --pause-us N       the pause before the GGA's last chunk (default its line time, 2083 µs)
#     --build DIR        the mingw-w64 cross build with the window's side and the Wine prefix
#                        (default build-bench-windows/ of this checkout)
#     --native-build DIR the native build with the writer (default build-bench-windows-sim/)
# Installs what is missing with scripts/install-deps --windows, configures and builds both
# folders (Release, tests off), starts its own Wine session (Xvfb, one wine server; the prefix
# is made on the first run, which takes a minute) and runs, without the right to set the clock,
# the native writer kalvor-bench-win-writer, which plays the receiver on a pseudo-terminal that
# is Wine's COM31 and drives kalvor-bench-win-latency.exe (bench/windows/). Everything it started
# is ended when it exits. Build output goes to standard error; standard output gets key=value
# lines: win_p50_us, win_p99_us, win_max_us, win_min_us (µs), win_cycles; the same split in
# win_serial_* (line feed written -> Wine's serial read returned) and win_window_* (that read ->
# setter); the clock check (win_clock_checks, win_clock_inside, win_clock_bracket_us,
# win_clock_counter_mhz, win_monotonic_minus_raw_us); and the pieces of the window's way timed
# alone (win_probe_*). See bench/README.md, row 1w. Exits non-zero without the latency figures
# when the two clocks disagree or a cycle ended without its setting.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=1000 warmup=20 hidden=() pause=() build=build-bench-windows native=build-bench-windows-sim
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --hidden) hidden=(--hidden); shift ;;
    --pause-us) pause=(--pause-us "$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --native-build) native=$2; shift 2 ;;
    *) echo "usage: $0 [--cycles N] [--warmup N] [--hidden] [--pause-us N] [--build DIR] [--native-build DIR]" >&2; exit 2 ;;
  esac
done

{
  scripts/install-deps --windows
  cmake -S . -B "$native" -G Ninja -DKALVOR_QT=OFF -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$native" -j 2 --target kalvor-bench-win-writer
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKALVOR_QT=OFF \
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j 2 --target kalvor-bench-win-latency
} >&2

# Xvfb, the Wine server and the prefix; ended on exit (scripts/lib/wine-session).
. scripts/lib/wine-session
wine_session_start "$build"
work=$(mktemp -d "$PWD/$build/latency.XXXXXX")
port=com31
writer_pid=""
cleanup() {
  if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
  rm -f "$WINEPREFIX/dosdevices/$port"
  rm -rf "$work"
  wine_session_end
}
trap cleanup EXIT

# A Unix path as the Windows program names it (Wine's drive Z: is the root).
dos() { printf 'Z:%s' "${1//\//\\}"; }
exe="$build/bench/kalvor-bench-win-latency.exe"
# Wine's background services started now, before anything is timed.
no_clock wine "$exe" >/dev/null 2>&1 || true

no_clock "$native/bench/kalvor-bench-win-writer" --link "$WINEPREFIX/dosdevices/$port" \
  --port "${port^^}" --cycles "$cycles" --warmup "$warmup" "${pause[@]}" -- wine "$exe" "$(dos "$work")" "${hidden[@]}" &
writer_pid=$!
status=0
wait "$writer_pid" || status=$?
writer_pid=""
exit $status
