# What the chronyd -x end-to-end scripts share; sourced after `set -euo pipefail`.
#   chrony_guard ROOT   refuses to run where the clock could be set (exit 1), finds chronyd and
#                       chronyc (ROOT's, as scripts/install-deps unpacks them, else the system's)
#                       and skips (exit 77) without them or without root
#   fail TEXT           says why, shows the tail of $work's logs, exit 1
#   wait_for S CMD...   runs CMD every 0.25 s until it succeeds, at most S seconds
#   chrony_sampled N    chronyd (its command socket in $work) has reached the sources GPS and
#                       SHM with at least N samples each, and follows one of them

chrony_guard() {
  local root=$1 set mask
  for set in CapEff CapBnd; do
    mask=$(sed -n "s/^$set:[[:space:]]*//p" /proc/self/status)
    if [ -z "$mask" ] || [ $(( (16#$mask >> 25) & 1 )) -ne 0 ]; then
      echo "FAIL: this run may set the clock ($set=$mask): run it without CAP_SYS_TIME"; exit 1
    fi
  done
  chronyd=$root/usr/sbin/chronyd chronyc=$root/usr/bin/chronyc
  if [ ! -x "$chronyd" ]; then chronyd=$(command -v chronyd || echo /usr/sbin/chronyd); fi
  if [ ! -x "$chronyc" ]; then chronyc=$(command -v chronyc || echo /usr/bin/chronyc); fi
  if [ ! -x "$chronyd" ] || [ ! -x "$chronyc" ]; then echo "skipped: no chronyd (scripts/install-deps)"; exit 77; fi
  if [ "$(id -u)" != 0 ]; then echo "skipped: chronyd needs root to start"; exit 77; fi
}

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$work"/*.err "$work"/*.txt; do [ -s "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done
  exit 1
}

wait_for() {  # wait_for SECONDS COMMAND...
  local seconds=$1; shift
  for _ in $(seq $((seconds * 4))); do "$@" && return 0; sleep 0.25; done
  return 1
}

chrony_accepted() {  # chrony_accepted NAME N: reached, and at least N samples in its statistics
  awk -F, -v name="$1" '$3 == name && $6 != "0" { found = 1 } END { exit !found }' "$work/sources.txt" &&
    awk -F, -v name="$1" -v least="$2" '$1 == name && $2 >= least { found = 1 } END { exit !found }' \
      "$work/sourcestats.txt"
}

chrony_sampled() {  # chrony_sampled N
  "$chronyc" -h "$work/chronyd.sock" -c sources >"$work/sources.txt" 2>&1 &&
    "$chronyc" -h "$work/chronyd.sock" -c sourcestats >"$work/sourcestats.txt" 2>&1 &&
    "$chronyc" -h "$work/chronyd.sock" -c tracking >"$work/tracking.txt" 2>&1 || return 1
  chrony_accepted GPS "$1" && chrony_accepted SHM "$1" && grep -Eq '^[0-9A-F]+,(GPS|SHM),' "$work/tracking.txt"
}
