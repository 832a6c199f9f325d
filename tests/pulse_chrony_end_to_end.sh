#!/usr/bin/env bash
# Settings from the receiver's pulse reach a real chronyd as full samples: the pulse's moment
# and the second it marks. pulse_feed_probe plays a receiver in real time, its pulse placed where
# this computer's clock reads each second less SLOW ms, its sentences 300 ± 50 ms after the pulse
# and the offset field at 200 ms, down the reading path to chrony's SOCK door and the NTP shared
# memory (unit 3, or 1 or 0 when it is taken). chronyd (-x: it never touches the clock) must take samples from both and
# judge this computer's clock slow by SLOW ms within 5 ms: neither the sentences' lateness, their
# wobble nor the offset field shows.
#   pulse_chrony_end_to_end.sh PROBE CHRONY_ROOT
# Skipped (77) without chronyd, without root, or when the unit is in use on this machine.
set -euo pipefail
probe=$1 root=$2
slow_ms=50 run_s=60

source "$(dirname "$0")/chrony_fixture.sh"
chrony_guard "$root"
# The first unit nobody uses on this machine (chrony_end_to_end.sh takes unit 2).
unit="" key=""
for u in 3 1 0; do
  k=$(printf '0x%x' $((0x4E545030 + u)))
  if ! ipcs -m | grep -qi "^$k "; then unit=$u key=$k; break; fi
done
if [ -z "$unit" ]; then echo "skipped: NTP units 3, 1 and 0 are in use on this machine"; exit 77; fi

work=$(mktemp -d)
chmod 700 "$work"
chronyd_pid="" probe_pid=""
cleanup() {
  for pid in $probe_pid $chronyd_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $probe_pid $chronyd_pid; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$chronyd_pid" ]; then ipcrm -M "$key" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

sock=$work/chrony.sock
cat >"$work/chrony.conf" <<CONF
refclock SOCK $sock refid GPS poll 2 filter 2
refclock SHM $unit:perm=0600 refid SHM poll 2 filter 2
cmdport 0
bindcmdaddress $work/chronyd.sock
pidfile $work/chronyd.pid
CONF
setpriv --bounding-set=-sys_time "$chronyd" -x -d -u root -f "$work/chrony.conf" >"$work/chronyd.log" 2>&1 &
chronyd_pid=$!
wait_for 10 test -S "$sock" || fail "chronyd made no socket"
wait_for 10 sh -c "ipcs -m | grep -qi '^$key '" || fail "chronyd made no segment for unit $unit"

"$probe" "$sock" "$unit" "$run_s" "$slow_ms" >"$work/probe.log" 2>&1 &
probe_pid=$!

samples=4
wait_for $((run_s - 5)) chrony_sampled "$samples" || fail "chronyd took no $samples samples from both GPS and SHM, or follows neither"
grep -q '^sock: pulse ' "$work/probe.log" || fail "no setting from the pulse through the SOCK door"
grep -q '^shm: pulse ' "$work/probe.log" || fail "no setting from the pulse through the shared memory"
! grep -q 'failed' "$work/probe.log" || fail "a door failed"

# chronyc -c tracking: the fifth field is the correction (positive: the clock is slow).
correction=$(cut -d, -f5 "$work/tracking.txt")
awk -v c="$correction" -v e="$slow_ms" 'BEGIN { d = c * 1000 - e; exit !(d < 5 && d > -5) }' ||
  fail "chronyd finds the clock off by $correction s, expected $slow_ms ms within 5 ms"
"$chronyc" -h "$work/chronyd.sock" sourcestats
echo "ok: chronyd follows $(cut -d, -f2 "$work/tracking.txt") from the pulse; correction $correction s (expected $slow_ms ms)"
