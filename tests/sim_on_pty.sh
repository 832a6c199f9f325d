# Sourced by the end-to-end scripts: a scratch folder $work, and start_simulator, which runs
# BIN/kalvor-sim with the given options on the pseudo-terminal $work/gps (its output in
# $work/sim.out) and waits until the terminal is there. The folder and the simulator go at exit.
work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# start_simulator BIN_DIR [kalvor-sim options...]
start_simulator() {
  "$1/kalvor-sim" --link "$work/gps" "${@:2}" >"$work/sim.out" &
  sim=$!
  for _ in $(seq 50); do [ -e "$work/gps" ] && break; sleep 0.1; done
  [ -e "$work/gps" ] || { echo "the simulator made no terminal"; exit 1; }
}
