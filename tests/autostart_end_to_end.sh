#!/usr/bin/env bash
# kalvor --autostart on|off from copies that are not installed, in folders whose names a
# desktop entry must quote and escape: the entry's Exec names that copy by its absolute path,
# written as the desktop entry rules want it; off removes it once, then says there was nothing.
#   autostart_end_to_end.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
entry=$XDG_CONFIG_HOME/autostart/kalvor.desktop

# folder name | Exec as written in the entry (after "Exec=$work/")
cases=(
  'tools|tools/kalvor --connect'
  'my tools|"WORK/my tools/kalvor" --connect'
  'a"b$c`d\e%f|"WORK/a\\"b\\$c\\`d\\\\e%%f/kalvor" --connect'
)
for row in "${cases[@]}"; do
  folder=${row%%|*} expected=${row#*|}
  if [[ $expected == \"* ]]; then expected=${expected/WORK/$work}; else expected=$work/$expected; fi
  mkdir -p "$work/$folder"
  cp "$bin/kalvor" "$work/$folder/kalvor"
  out=$("$work/$folder/kalvor" --autostart on) || { echo "FAIL: $folder: --autostart on failed: $out"; exit 1; }
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec_line" = "$expected" ] || { echo "FAIL: $folder: Exec=$exec_line, expected Exec=$expected"; exit 1; }
  case $out in
    "Kalvor starts at login ("*" --connect): $entry") ;;
    *) echo "FAIL: $folder: said \"$out\""; exit 1 ;;
  esac
  out=$("$work/$folder/kalvor" --autostart off)
  [ "$out" = "Kalvor no longer starts at login: $entry removed." ] || { echo "FAIL: off said \"$out\""; exit 1; }
  out=$("$work/$folder/kalvor" --autostart off)
  [ "$out" = "Kalvor did not start at login: there was no $entry to remove." ] ||
    { echo "FAIL: off again said \"$out\""; exit 1; }
  rm -rf "${work:?}/$folder"
done
echo "ok: each copy recorded by its own path"
