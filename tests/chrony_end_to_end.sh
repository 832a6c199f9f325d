#!/usr/bin/env bash
# Kalvor feeding a real chronyd: two simulated receivers whose GGA line feeds come LATENESS ms
# after the second, two windows (offscreen, not dry runs) with OFFSET=OFFSET_MS, one through
# chrony's SOCK reference clock (OUTPUT=CHRONY), one through the NTP shared memory
# (OUTPUT=SHM, unit 2). Both windows start before chronyd: each must say that nobody is there
# ("chrony is not listening on <path>.", "no time service has created ... unit 2."), and carry
# on by themselves once chronyd runs. chronyd must then take samples from both (each source
# reached, and at least three samples in its statistics: which source it selects is its own
# choice, and under load two tight sources may well not be combined), and judge this
# computer's clock fast by the readings' lateness less the offset, within 25 ms.
#   chrony_end_to_end.sh feed|unit BIN_DIR CHRONY_ROOT
# Cases:
#   feed  as above
#   unit  the chrony install component (the package kalvor-chrony) staged with Debian's
#         chrony.service: systemd-analyze verify takes Kalvor's drop-in for it without a
#         remark; chronyd started on a configuration that reads the staged conf.d binds the
#         reference clock's socket as root before it becomes nobody, and the drop-in's command
#         hands it to a group (0660) as it would to kalvor
# CHRONY_ROOT holds usr/sbin/chronyd and usr/bin/chronyc (scripts/install-deps unpacks them
# into .deps/chrony); the system's own are used when it has none. Without either: skipped
# (exit code 77). chronyd runs with -x (it never touches the clock) and this script refuses to
# run where it could set the clock at all.
set -euo pipefail
case=$1 bin=$2 root=$3
lateness=300 offset_ms=200 unit=2

source "$(dirname "$0")/chrony_fixture.sh"
chrony_guard "$root"
key=$(printf '0x%x' $((0x4E545030 + unit)))
if [ "$case" = feed ] && ipcs -m | grep -qi "^$key "; then echo "skipped: NTP unit $unit is in use on this machine"; exit 77; fi

work=$(mktemp -d)
chmod 700 "$work"
pids=()
chronyd_pid=""
cleanup() {
  for pid in "${pids[@]}" $chronyd_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $chronyd_pid; do wait "$pid" 2>/dev/null || true; done
  # chronyd leaves the segment it made behind; it was not there before this run.
  if [ "$case" = feed ] && [ -n "$chronyd_pid" ]; then ipcrm -M "$key" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

sock=$work/chrony.sock

if [ "$case" = unit ]; then
  stage=$work/root
  DESTDIR=$stage cmake --install "$bin" --component chrony --prefix /usr >"$work/install.log"
  units=$stage/usr/lib/systemd/system
  dropin=$units/chrony.service.d/kalvor.conf
  refclock=$stage/etc/chrony/conf.d/kalvor.conf
  [ -f "$dropin" ] || fail "no chrony.service.d/kalvor.conf staged"
  [ -f "$refclock" ] || fail "no /etc/chrony/conf.d/kalvor.conf staged"
  socket=$(sed -n 's/^refclock SOCK \([^ ]*\) .*/\1/p' "$refclock")
  [ -n "$socket" ] || fail "no refclock SOCK line in the staged conf.d/kalvor.conf"
  service=$root/lib/systemd/system/chrony.service
  [ -f "$service" ] || service=/lib/systemd/system/chrony.service
  [ -f "$service" ] || { echo "skipped: no chrony.service"; exit 77; }
  cp -an /usr/lib/systemd/system/. "$units/"
  cp "$service" "$units/chrony.service"
  mkdir -p "$stage/usr/sbin"
  cp "$chronyd" "$stage/usr/sbin/chronyd"
  (cd "$work" && systemd-analyze verify --man=no --root="$stage" "$units/chrony.service") \
    >"$work/verify.log" 2>&1 || fail "systemd-analyze verify failed"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify had remarks"
  # The drop-in's command and the reference clock, on a socket in a folder of this test, and
  # a group of this test.
  command=$(sed -n "s/^ExecStartPost=-+\/bin\/sh -c '\(.*\)'$/\1/p" "$dropin")
  [ -n "$command" ] || fail "no ExecStartPost=-+/bin/sh -c '...' in the drop-in"
  [[ $command == *"$socket"* ]] || fail "the drop-in does not hand over $socket: $command"
  run=$work/run
  mkdir -m 0755 "$run" "$work/conf.d"
  chmod 755 "$work"
  here=$run/${socket##*/}
  command=${command//$socket/$here}
  command=${command//chgrp kalvor/chgrp nogroup}
  sed "s|$socket|$here|" "$refclock" >"$work/conf.d/kalvor.conf"
  printf 'confdir %s/conf.d\ncmdport 0\npidfile %s/chronyd.pid\n' "$work" "$run" >"$work/chrony.conf"
  setpriv --bounding-set=-sys_time "$chronyd" -x -d -u nobody -f "$work/chrony.conf" >"$work/chronyd.log" 2>&1 &
  chronyd_pid=$!
  wait_for 10 test -S "$here" || fail "chronyd made no socket"
  [ "$(stat -c %U "$here")" = root ] || fail "chronyd did not bind the socket as root"
  [ $(( 0$(stat -c %a "$here") & 2 )) = 0 ] || fail "chronyd's socket is writable by others: $(stat -c %a "$here")"
  sh -c "$command" || fail "the drop-in's command failed"
  got=$(stat -c '%a %U %G' "$here")
  [ "$got" = "660 root nogroup" ] || fail "the socket is $got after the drop-in's command"
  echo "ok: the drop-in verifies and hands chronyd's socket to the group ($got)"
  exit 0
fi

# A receiver and a window for each door.
start_pair() {  # start_pair NAME [KEY=VALUE lines]
  local name=$1 extra=$2
  "$bin/kalvor-sim" --link "$work/$name.gps" --lateness "$lateness" --baud 230400 \
    >"$work/$name-sim.err" 2>&1 &
  pids+=($!)
  wait_for 5 test -e "$work/$name.gps" || fail "the simulator made no terminal"
  printf '[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=%s\nMAXSTEP=0\nBAUD=230400\n%s[PORTS]\nCOM1=%s\n' \
    "$offset_ms" "$extra" "$work/$name.gps" >"$work/$name.ini"
  QT_QPA_PLATFORM=offscreen "$bin/kalvor" --connect --log --settings "$work/$name.ini" \
    >"$work/$name.out" 2>"$work/$name.log" &
  pids+=($!)
}
start_pair sock "OUTPUT=CHRONY"$'\n'"CHRONYSOCK=$sock"$'\n'
start_pair shm "OUTPUT=SHM"$'\n'"SHMUNIT=$unit"$'\n'

wait_for 20 grep -qF "status: chrony is not listening on $sock." "$work/sock.log" ||
  fail "the window fed to chrony never said that chrony is not there"
wait_for 20 grep -qF "status: no time service has created the shared memory segment of NTP unit $unit." "$work/shm.log" ||
  fail "the window fed to the shared memory never said that nobody made it"

# Readings come every other second (a cycle, then the interval): a poll of 4 s holds two. The
# delay is README's: it widens each source's error so that chronyd finds a majority.
cat >"$work/chrony.conf" <<CONF
refclock SOCK $sock refid GPS poll 2 filter 2 delay 0.2
refclock SHM $unit:perm=0600 refid SHM poll 2 filter 2 delay 0.2
cmdport 0
bindcmdaddress $work/chronyd.sock
pidfile $work/chronyd.pid
CONF
setpriv --bounding-set=-sys_time "$chronyd" -x -d -u root -f "$work/chrony.conf" >"$work/chronyd.log" 2>&1 &
chronyd_pid=$!
wait_for 10 test -S "$sock" || fail "chronyd made no socket"

# Until chronyd has taken samples from both doors and follows one of them.
samples=3
wait_for 90 chrony_sampled "$samples" || fail "chronyd took no $samples samples from both GPS and SHM, or follows neither"
grep -Eq ' clock: sent to chrony .*; clock was' "$work/sock.log" || fail "no reading sent to chrony in the trace"
grep -Eq ' clock: written to NTP shared memory unit 2 ' "$work/shm.log" || fail "no reading written to the shared memory in the trace"

# chronyc -c tracking: the fifth field is the correction (positive: the clock is slow).
correction=$(cut -d, -f5 "$work/tracking.txt")
expected=$(( offset_ms - lateness ))  # ms: the clock is fast by lateness less offset
awk -v c="$correction" -v e="$expected" 'BEGIN { d = c * 1000 - e; exit !(d < 25 && d > -25) }' ||
  fail "chronyd finds the clock off by $correction s, expected $expected ms within 25 ms"
"$chronyc" -h "$work/chronyd.sock" sources
"$chronyc" -h "$work/chronyd.sock" sourcestats
echo "ok: chronyd took samples from GPS and SHM and follows $(cut -d, -f2 "$work/tracking.txt"); correction $correction s (expected $expected ms)"
