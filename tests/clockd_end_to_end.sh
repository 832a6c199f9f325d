#!/usr/bin/env bash
# The real kalvor-clockd, run here without the right to set the clock (the script refuses to
# run otherwise), on sockets in a scratch folder:
#   clockd_end_to_end.sh <case> <build folder> <clock_service_probe>
# The cases permission and activation need root (to see the service give it up): they skip
# (exit code 77) without it.
# Cases:
#   window      kalvor-clockd --socket ... --group root in the foreground, and the real window
#               (not a dry run) on a simulated receiver with --clock-service: the service
#               answers "Operation not permitted", the window's --log says the setting went
#               "set through the clock service" and its status line shows the service's reason
#               without the advice for a user's missing right; the service logs the window's
#               uid and pid.
#   permission  a socket folder that others may write is refused; the same service: started as
#               root it runs as nobody with no capability left and no way to gain one; a client
#               that is neither root nor in the socket's group is refused by the socket (with
#               the advice to join the group); SIGTERM ends the service with exit code 0.
#   activation  systemd-socket-activate hands kalvor-clockd its socket at the first client; the
#               client is answered, and the service ends by itself once idle (--idle-exit 1).
#   units       the clockd install component staged into a DESTDIR with the system's own units:
#               systemd-analyze verify --root on both units, and systemd-analyze security
#               --offline on the service (exposure at most 2.0); the tmpfiles entry.
set -euo pipefail
case=$1 bin=$2 probe=$3

# Nothing here may set the clock: CAP_SYS_TIME (bit 25) must be out of reach for good.
for set in CapEff CapBnd; do
  mask=$(sed -n "s/^$set:[[:space:]]*//p" /proc/self/status)
  if [ -z "$mask" ] || [ $(( (16#$mask >> 25) & 1 )) -ne 0 ]; then
    echo "FAIL: this run may set the clock ($set=$mask): run it without CAP_SYS_TIME"; exit 1
  fi
done

if [ "$(id -u)" != 0 ] && { [ "$case" = permission ] || [ "$case" = activation ]; }; then
  echo "skipped: needs root"; exit 77
fi

. "$(dirname "$0")/sim_on_pty.sh"  # $work, start_simulator, the simulator's clean-up
clockd_pid=""
end_clockd() {
  if [ -n "$clockd_pid" ]; then kill "$clockd_pid" 2>/dev/null || true; wait "$clockd_pid" 2>/dev/null || true; fi
  clockd_pid=""
}
trap 'end_clockd; cleanup' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$work"/*.err; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local seconds=$1; shift
  for _ in $(seq $((seconds * 20))); do "$@" && return 0; sleep 0.05; done
  return 1
}
# A field of a process's status ("Uid", "CapEff", ...).
status_of() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" | tr -s '\t ' ' '; }
sock=$work/clock.sock
chmod 711 "$work"  # the socket's own mode decides who may connect

start_clockd() {  # the service in the foreground on $sock, group root
  "$bin/kalvor-clockd" --socket "$sock" --group root "$@" 2>"$work/clockd.log" &
  clockd_pid=$!
  wait_for 5 test -S "$sock" || fail "kalvor-clockd made no socket"
}

case "$case" in
  window)
    start_clockd
    start_simulator "$bin" --wait-reader
    printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=%s\n' "$work/gps" >"$work/kalvor.ini"
    code=0
    QT_QPA_PLATFORM=offscreen "$bin/kalvor" --connect --exit-after 1 --log \
      --clock-service "$sock" --settings "$work/kalvor.ini" >"$work/kalvor.out" 2>"$work/kalvor.log" &
    kalvor_pid=$!
    wait_for 30 bash -c "! kill -0 $kalvor_pid 2>/dev/null" || kill "$kalvor_pid"
    wait "$kalvor_pid" || code=$?
    [ "$code" = 0 ] || fail "kalvor ended with exit code $code"
    grep -Eq ' clock: set through the clock service [0-9-]{10} .*; failed: Operation not permitted$' "$work/kalvor.log" ||
      fail "the trace does not show the setting going through the clock service"
    grep -qx '.* status: Clock could not be set: Operation not permitted' "$work/kalvor.log" ||
      fail "the status line does not show the service's reason alone"
    grep -Eq "^uid 0 pid $kalvor_pid: [0-9-]{10} [0-9:.]{12} UTC, 0\.[0-9]{6} s old: not set: Operation not permitted$" "$work/clockd.log" ||
      fail "the service did not log the setting with the window's uid and pid"
    echo "ok: $(grep -m1 ' clock: ' "$work/kalvor.log")"
    ;;
  permission)
    # A socket folder that others may write is refused at the start, naming the folder.
    mkdir "$work/open" && chmod 0777 "$work/open"
    code=0
    "$bin/kalvor-clockd" --socket "$work/open/clock.sock" --group root 2>"$work/open.err" || code=$?
    [ "$code" = 1 ] || fail "a socket in a folder others may write: exit code $code"
    grep -qF "cannot serve $work/open: folder that others may write" "$work/open.err" ||
      fail "the refusal of a folder others may write does not name it"
    [ ! -e "$work/open/clock.sock" ] || fail "a socket was made in a folder others may write"
    start_clockd
    wait_for 5 grep -q '^serving ' "$work/clockd.log" || fail "kalvor-clockd did not start serving"
    # Started as root: now nobody, with no capability left and none to gain.
    [ "$(status_of "$clockd_pid" Uid)" = "65534 65534 65534 65534" ] || fail "runs as uid $(status_of "$clockd_pid" Uid)"
    [ "$(status_of "$clockd_pid" Groups)" = "" ] || fail "keeps the groups $(status_of "$clockd_pid" Groups)"
    for set in CapEff CapPrm CapInh CapAmb; do
      [ "$(status_of "$clockd_pid" "$set")" = 0000000000000000 ] || fail "$set=$(status_of "$clockd_pid" "$set")"
    done
    # Its bounding set: at most CAP_SYS_TIME (which this run does not have to give).
    bounding=$(status_of "$clockd_pid" CapBnd)
    [ $(( 16#$bounding & ~(1 << 25) )) -eq 0 ] || fail "CapBnd=$bounding"
    [ "$(status_of "$clockd_pid" NoNewPrivs)" = 1 ] || fail "new privileges may be gained"
    grep -q '^serving .* (uid 65534, gid 65534, CAP_SYS_TIME not held)$' "$work/clockd.log" ||
      fail "the service does not say who it runs as"

    # A copy in the scratch folder, so that nobody can run it wherever the build lives.
    install -m 755 "$probe" "$work/probe"
    answer=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/probe" "$sock" || true)
    [ "$answer" = "not permitted: Permission denied (add yourself to the kalvor group, or install the clock service)" ] ||
      fail "a client outside the group got: $answer"
    answer=$("$probe" "$sock" || true)
    [ "$answer" = "refused: Operation not permitted" ] || fail "root's request got: $answer"

    kill -TERM "$clockd_pid"
    code=0
    wait "$clockd_pid" || code=$?
    clockd_pid=""
    [ "$code" = 0 ] || fail "SIGTERM ended the service with exit code $code"
    echo "ok: nobody without capabilities; outsiders refused by the socket; SIGTERM ends it"
    ;;
  activation)
    systemd-socket-activate -l "$sock" "$bin/kalvor-clockd" --idle-exit 1 2>"$work/clockd.log" &
    clockd_pid=$!
    wait_for 5 test -S "$sock" || fail "systemd-socket-activate made no socket"
    grep -q '^serving' "$work/clockd.log" && fail "the service started before its first client"
    answer=$("$probe" "$sock" || true)
    [ "$answer" = "refused: Operation not permitted" ] || fail "the first client got: $answer"
    grep -q '^serving the socket from systemd (uid 65534, ' "$work/clockd.log" || fail "not started on the handed-over socket"
    wait_for 10 bash -c "! kill -0 $clockd_pid 2>/dev/null" || fail "the service did not end when idle"
    code=0
    wait "$clockd_pid" || code=$?
    clockd_pid=""
    [ "$code" = 0 ] || fail "the idle service ended with exit code $code"
    grep -q '^ending$' "$work/clockd.log" || fail "no word of the idle end"
    echo "ok: activated at the first client, answered it, ended once idle"
    ;;
  units)
    root=$work/root
    DESTDIR=$root cmake --install "$bin" --component clockd --prefix /usr >"$work/install.log"
    units=$root/usr/lib/systemd/system
    [ -x "$root/usr/sbin/kalvor-clockd" ] || fail "no /usr/sbin/kalvor-clockd staged"
    grep -qx 'ExecStart=/usr/sbin/kalvor-clockd' "$units/kalvor-clockd.service" || fail "the service names another program"
    grep -qx 'd /run/kalvor 0750 root kalvor -' "$root/usr/lib/tmpfiles.d/kalvor.conf" || fail "no runtime folder entry"
    # The targets and services our units name come from the system's own units.
    cp -an /usr/lib/systemd/system/. "$units/"
    (cd "$work" && systemd-analyze verify --root="$root" "$units/kalvor-clockd.socket" \
      "$units/kalvor-clockd.service") >"$work/verify.log" 2>&1 || fail "systemd-analyze verify failed"
    [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify had remarks"
    systemd-analyze security --offline=true --root="$root" --threshold=20 kalvor-clockd.service \
      >"$work/security.log" 2>&1 || fail "exposure above 2.0"
    grep 'Overall exposure level' "$work/security.log"
    ;;
  *) echo "usage: $0 window|permission|activation|units <build folder> <probe>" >&2; exit 2 ;;
esac
