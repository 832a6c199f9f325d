#!/usr/bin/env bash
# Run as root, the real program uses no path that another user could change (offscreen, dry
# run). The user nobody owns a folder D and plants in it a link kalvor.ini to root's 0640 file
# and a folder link conf to root's folder: a window closed with --settings D/kalvor.ini or
# D/conf/kalvor.ini writes neither target and leaves no lock beside them, and --log=D/kalvor.log
# (a link to root's log) ends at once with the refusal; each message names D.
#   root_paths_end_to_end.sh BIN_DIR
set -euo pipefail
bin=$1
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit 77; fi
work=$(mktemp -d)
window=""
cleanup() {
  if [ -n "$window" ]; then kill -TERM "$window" 2>/dev/null || true; wait "$window" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
chmod 0755 "$work"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

mkdir -m 0755 "$work/root" "$work/D" "$work/own"
printf 'root:secret\n' >"$work/root/shadow"
chmod 0640 "$work/root/shadow"
printf 'older lines\n' >"$work/root/kalvor.log"
chown nobody:nogroup "$work/D"
as_nobody ln -s "$work/root/shadow" "$work/D/kalvor.ini"
as_nobody ln -s "$work/root" "$work/D/conf"
as_nobody ln -s "$work/root/kalvor.log" "$work/D/kalvor.log"
before=$(cd "$work/root" && ls -A && cat shadow kalvor.log)

refusal="$work/D: folder of another user, not used as root"
for settings in "$work/D/kalvor.ini" "$work/D/conf/kalvor.ini"; do
  "$bin/kalvor" --dry-run --settings "$settings" >/dev/null 2>"$work/err" &
  window=$!
  sleep 2  # up and idle; the close writes the settings
  kill -TERM "$window"
  wait "$window" || true
  window=""
  grep -qF "Cannot write the settings file $settings: $refusal" "$work/err" ||
    { echo "closing with $settings said:"; cat "$work/err"; exit 1; }
done

status=0
timeout 20 "$bin/kalvor" --dry-run --log="$work/D/kalvor.log" --settings "$work/own/kalvor.ini" \
  >/dev/null 2>"$work/err" || status=$?
[ "$status" = 1 ] || { echo "--log through D: exit $status"; cat "$work/err"; exit 1; }
grep -qF "kalvor: cannot write the log file $work/D/kalvor.log: $refusal" "$work/err" ||
  { echo "--log through D said:"; cat "$work/err"; exit 1; }

after=$(cd "$work/root" && ls -A && cat shadow kalvor.log)
[ "$before" = "$after" ] || { printf 'root'"'"'s folder changed:\n%s\n---\n%s\n' "$before" "$after"; exit 1; }
echo ok
