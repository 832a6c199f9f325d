#!/usr/bin/env bash
# Receivers for the Windows serial port tests under Wine: the native simulator plays each on a
# pseudo-terminal that its --link makes a Wine COM port ($WINEPREFIX/dosdevices/comN), so a
# test opens \\.\COMN. CTest runs this natively, as the fixture around serial_port_windows_test.
#   serial_sim_fixture.sh start <state folder> <kalvor-sim> <PORT>=<simulator options>...
#   serial_sim_fixture.sh stop <state folder>
# start also writes <state folder>/replay.bin, the bytes that a `--replay @REPLAY@` plays,
# and <state folder>/ready once every port is there; stop ends the simulators it started.
set -euo pipefail

action=$1
state=$2
shift 2

stop() {
  local pids=()
  for pid_file in "$state"/*.pid; do
    [ -e "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    # Only a simulator this fixture started (the number may have been reused since).
    if grep -qs kalvor-sim "/proc/$pid/cmdline"; then
      kill "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  rm -rf "$state"
}

case "$action" in
  stop) stop ;;
  start)
    : "${WINEPREFIX:?the Wine prefix whose COM ports the simulators play on}"
    sim=$1
    shift
    stop
    mkdir -p "$state"
    # Every byte value, and two sentences of different seconds so the replay comes in two bursts.
    up="" down=""
    for i in {0..255}; do
      printf -v byte '\\%03o' "$i"
      up+=$byte
      printf -v byte '\\%03o' $((255 - i))
      down+=$byte
    done
    printf "\$GPZDA,120000.00,01,06,2025,00,00*67\r\n$up\r\n\$GPZDA,120001.00,01,06,2025,00,00*66\r\n$down" \
      > "$state/replay.bin"
    for entry in "$@"; do
      port=${entry%%=*}
      read -r -a options <<< "${entry#*=}"
      options=("${options[@]//@REPLAY@/$state/replay.bin}")
      link="$WINEPREFIX/dosdevices/${port,,}"
      "$sim" --link "$link" "${options[@]}" > "$state/$port.out" 2> "$state/$port.err" < /dev/null &
      echo $! > "$state/$port.pid"
      for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
      if ! [ -L "$link" ]; then
        echo "serial_sim_fixture: no simulator on $port: $(cat "$state/$port.err")" >&2
        exit 1
      fi
    done
    touch "$state/ready"
    ;;
  *) echo "usage: $0 start|stop <state folder> ..." >&2; exit 2 ;;
esac
