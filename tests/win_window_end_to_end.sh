#!/usr/bin/env bash
# kalvor.exe end to end under Wine on the X display of scripts/lib/test-windows: the native
# simulator plays a receiver on a pseudo-terminal that is a Wine COM port, xdotool types and
# closes as a user would, and the settings file, the output and the exit code tell the result.
#   win_window_end_to_end.sh <case> <kalvor.exe> <kalvor-sim> <build folder>
# Cases:
#   typing         --dry-run --connect on COM20: the would-set line (the zone's local time and
#                  UTC), Disconnect by the key that presses the focused button, letters, "-",
#                  "+", "." and digits typed into both fields, Ctrl+A, Ctrl+C and Ctrl+V from
#                  one field into the other, Alt+F4; the settings file holds what the key
#                  filters let through, the exit code is 0; the picture of the
#                  window after its setting is saved as <build folder>/window.png.
#   refused-close  a settings file that cannot be written (a folder in its place): Alt+F4
#                  brings the error box and the window stays; Enter, then Alt+F4 again quits
#                  without saving, with exit code 0.
#   dpi144         the same as a first setting of `typing`, at 144 dpi (Wine's LogPixels, put
#                  back afterwards): the picture <build folder>/window-144dpi.png.
#   tray           CLOSETOTRAY=1, --dry-run --connect on COM29: with no X tray host on the display
#                  Wine's explorer shows the notification icons in its own "Wine System Tray"
#                  window, where xdotool clicks ours. Alt+F4 hides the window (the settings
#                  written, the settings going on), a second start shows it again, Alt+F4 and
#                  a left click on the icon likewise; a right click opens the icon's menu, whose
#                  History (its access key) opens the history window and whose Quit ends the
#                  program with exit code 0; --exit-after 1 with the same settings still ends.
#   real-setter    without --dry-run, once this script has made sure that neither it nor its
#                  children can hold CAP_SYS_TIME (and Wine itself refuses any step of half a
#                  second or more): an offset of a minute, so the setting is refused, and the
#                  status line says "Clock could not be set: " with Windows' reason.
#   clock-service  kalvor-clockd.exe --console on a pipe of its own, and the window on COM24 (not a dry
#                  run, the same checks first as real-setter) sending its settings there with
#                  --clock-service: offset 0, a step under half a second that Wine's clock call
#                  accepts (and, like every step, sets nothing on the host), goes "set through
#                  the clock service" and the service logs it with the window's process id and
#                  account; then an offset of a minute, which Wine refuses: the status line shows
#                  the service's reason without the advice for a user's missing right.
#   calibrate      --calibrate --seconds 8 on COM22, a receiver whose GGA line ends about
#                  250 ms after the second at 230400 bit/s: the last line must be "suggested
#                  OFFSET=<ms>" with 230 <= ms <= 270, the exit code 0, the settings unchanged.
#   find           --find over the system's list of serial ports, which lists COM26 and COM27
#                  for the case: a receiver at 9600 bit/s (garbled at any other rate) on
#                  COM26, an empty line a second on COM27; the output names COM26 at 9600
#                  bit/s and not COM27, the exit code is 0, the settings file is unchanged;
#                  started again without a console or a redirection (from a shortcut), the
#                  search ends in a box instead of ending silently; and a dry run so started
#                  says in its caption that its output goes to kalvor.log beside the settings,
#                  where its setting is.
set -euo pipefail
case=$1 kalvor=$2 sim=$3 build=$4
: "${WINEPREFIX:?}" "${DISPLAY:?}"

work=$(mktemp -d)
sim_pid="" kalvor_pid="" main_window="" clockd_pid="" started_pid="" ports=()
cleanup() {
  if [ -n "$kalvor_pid" ]; then kill "$kalvor_pid" 2>/dev/null || true; fi
  if [ -n "$started_pid" ]; then kill "$started_pid" 2>/dev/null || true; fi
  if [ -n "$clockd_pid" ]; then kill "$clockd_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  # Only this case's ports: the cases that do not take the keyboard run side by side.
  for port in "${ports[@]}"; do rm -f "$WINEPREFIX/dosdevices/$port"; done
  if [ "$case" = find ]; then
    if [ -n "${quiet_pid:-}" ]; then kill "$quiet_pid" 2>/dev/null || true; fi
    rm -f "$WINEPREFIX/dosdevices/com26" "$WINEPREFIX/dosdevices/com27"
    for n in 26 27; do
      wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\KalvorTest$n" /f >/dev/null 2>&1 || true
    done
  fi
  if [ "$case" = dpi144 ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/out "$work"/err "$work"/log; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
# A Unix path as the Windows program names it (Wine's drive Z: is the root).
dos() { printf 'Z:%s' "${1//\//\\}"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The window's X window (the first one named Kalvor), once it is shown; the error box is the
# other one of that name.
kalvor_window() { xdotool search --onlyvisible --name '^Kalvor$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(kalvor_window)" ]; }
named_kalvor() { xdotool search --onlyvisible --name '^Kalvor$' 2>/dev/null | wc -l; }
box_shown() { [ "$(named_kalvor)" -ge 2 ]; }
box_gone() { [ "$(named_kalvor)" -eq 1 ]; }
error_box() { xdotool search --onlyvisible --name '^Kalvor$' 2>/dev/null | grep -vx "$main_window" | head -n 1; }
still_running() { kill -0 "$kalvor_pid" 2>/dev/null; }
# Whether the process $1 has ended (a zombie of Wine's counts: nobody waits for it here).
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# The visible X windows whose name matches $1, sorted; none is no failure.
named_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | sort || true; }
ended() { ! still_running; }
# Keys to an X window, focused first (there is no window manager to do it).
keys_to() {
  local window=$1
  shift
  [ -n "$window" ] || fail "no window to type into"
  xdotool windowfocus "$window"
  sleep 0.3
  xdotool "$@"
  sleep 0.3
}
keys() { keys_to "$main_window" "$@"; }
start_receiver() {
  local port=$1
  shift
  ports+=("$port")
  "$sim" --link "$WINEPREFIX/dosdevices/$port" --wait-reader "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  wait_for 5 test -L "$WINEPREFIX/dosdevices/$port" || fail "the simulator made no port $port"
}
start_kalvor() {
  wine "$kalvor" "$@" >"$work/out" 2>"$work/err" &
  kalvor_pid=$!
  wait_for 30 has_window || fail "no window"
  main_window=$(kalvor_window)
}
# Waits for kalvor to end; its exit code in $code.
wait_for_exit() {
  wait_for 20 ended || fail "kalvor did not end"
  code=0
  wait "$kalvor_pid" || code=$?
  kalvor_pid=""
}
# Checks a would-set line: both times, and local minus UTC being the zone's 9 hours (Tokyo).
check_setting() {
  local line=$1 pattern='^would set ([0-9-]{10} [0-9:]{8})\.[0-9]{3} \(UTC ([0-9-]{10} [0-9:]{8})\.[0-9]{3}\)$'
  [[ "$line" =~ $pattern ]] || fail "not a would-set line: \"$line\""
  local local_s utc_s
  local_s=$(date -u -d "${BASH_REMATCH[1]}" +%s)
  utc_s=$(date -u -d "${BASH_REMATCH[2]}" +%s)
  [ $((local_s - utc_s)) -eq 32400 ] || fail "local time is not UTC+9 in Tokyo: $line"
}
setting_value() { sed -n "s/^$1=//p" "$work/kalvor.ini" | tr -d '\r'; }
# CAP_SYS_TIME is bit 25; absent from the effective set and from the bounding set, no program
# started from here can gain it.
no_right_to_set_the_clock() {
  for set in CapEff CapBnd; do
    mask=$(sed -n "s/^$set:[[:space:]]*//p" /proc/self/status)
    [ -n "$mask" ] && [ $(( (16#$mask >> 25) & 1 )) -eq 0 ] ||
      fail "this run may set the clock ($set=$mask): run it without CAP_SYS_TIME"
  done
}

case "$case" in
  typing|dpi144)
    printf '[KALVOR]\r\nCOMMPORT=19\r\nFREQUENCY=1000\r\nOFFSET=0\r\n' >"$work/kalvor.ini"
    start_receiver com20
    picture="$build/window.png"
    extra=()
    if [ "$case" = dpi144 ]; then
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
      picture="$build/window-144dpi.png"
      extra=(--exit-after 1)
    fi
    rm -f "$picture"
    start_kalvor --dry-run --connect --log="$(dos "$work/log")" --settings "$(dos "$work/kalvor.ini")" \
      --screenshot "$(dos "$picture")" "${extra[@]}"
    wait_for 20 grep -q 'would set' "$work/out" || fail "no setting within 20 s"
    check_setting "$(grep -m1 'would set' "$work/out")"
    grep -q ' clock: would set ' "$work/log" || fail "the trace has no setting"
    if [ "$case" = dpi144 ]; then
      wait_for_exit
      [ "$code" = 0 ] || fail "exit code $code"
      wait_for 5 test -s "$picture" || fail "no picture"
      echo "ok: $picture"
      exit 0
    fi
    wait_for 5 test -s "$picture" || fail "no picture after the setting"
    # The focus is on Disconnect after --connect: the space bar presses it.
    keys key space
    wait_for 5 grep -q 'status: COM20 closed\.' "$work/log" || fail "space did not press Disconnect"
    # From Disconnect, now disabled, the focus went on to the offset field.
    keys key End shift+Home
    keys type --delay 50 'a-1.+2b3'
    # Select all and copy: "-123".
    keys key ctrl+a ctrl+c
    # Back to the interval field (the dialog keys select its text on the way in), where the
    # paste keeps what the field takes by typing: "123".
    keys key shift+Tab
    keys key ctrl+v
    keys type --delay 50 'x9-8.+7'
    keys key alt+F4
    wait_for_exit
    [ "$code" = 0 ] || fail "exit code $code"
    [ "$(setting_value OFFSET)" = "-123" ] || fail "OFFSET=$(setting_value OFFSET), not -123"
    [ "$(setting_value FREQUENCY)" = "123987" ] ||
      fail "FREQUENCY=$(setting_value FREQUENCY), not 123987 (pasted 123, typed 987)"
    [ "$(setting_value COMMPORT)" = "19" ] || fail "COMMPORT=$(setting_value COMMPORT), not 19"
    echo "ok: typed -123, copied it, pasted 123 and typed 987, closed with exit code 0; picture $picture"
    ;;
  tray)
    printf '[KALVOR]\r\nCOMMPORT=28\r\nCLOSETOTRAY=1\r\n' >"$work/kalvor.ini"
    start_receiver com29
    start_kalvor --dry-run --connect --log="$(dos "$work/log")" --settings "$(dos "$work/kalvor.ini")"
    wait_for 20 grep -q 'would set' "$work/out" || fail "no setting within 20 s"
    tray=$(named_windows '^Wine System Tray$' | head -n 1)
    [ -n "$tray" ] || fail "Wine shows no tray window"
    hidden() { [ -z "$(kalvor_window)" ]; }
    settings_count() { grep -c 'would set' "$work/out"; }
    # The icon is the tray window's first: its middle at (10, 10).
    click_icon() { xdotool mousemove --window "$tray" 10 10 click "$1"; sleep 0.3; }
    keys key alt+F4
    wait_for 10 hidden || fail "Alt+F4 did not hide the window"
    still_running || fail "Alt+F4 ended the program"
    [ "$(setting_value OFFSET)" = 0 ] && [ "$(setting_value FREQUENCY)" = 1000 ] ||
      fail "hiding did not write the settings: $(tr -d '\r' <"$work/kalvor.ini")"
    [ "$(setting_value CLOSETOTRAY)" = 1 ] || fail "the write lost CLOSETOTRAY"
    count=$(settings_count)
    wait_for 10 eval '[ "$(settings_count)" -gt "$count" ]' || fail "no setting while hidden"
    # A second start shows the hidden window and ends.
    second=0
    wine "$kalvor" --settings "$(dos "$work/kalvor.ini")" >"$work/second" 2>&1 || second=$?
    [ "$second" = 0 ] || fail "the second start ended with $second"
    grep -q 'already runs' "$work/second" || fail "the second start did not hand over: $(cat "$work/second")"
    wait_for 10 has_window || fail "the second start did not show the hidden window"
    main_window=$(kalvor_window)
    keys key alt+F4
    wait_for 10 hidden || fail "Alt+F4 did not hide the window again"
    click_icon 1
    wait_for 10 has_window || fail "a left click on the icon did not show the window"
    main_window=$(kalvor_window)
    keys key alt+F4
    wait_for 10 hidden || fail "Alt+F4 did not hide the window a third time"
    # The menu: a window without a name; History by its access key.
    menu_open() { xdotool search --onlyvisible --pid "$kalvor_pid" --name '^$' 2>/dev/null | grep -q .; }
    click_icon 3
    wait_for 10 menu_open || fail "a right click on the icon opened no menu"
    xdotool key h
    wait_for 10 eval '[ -n "$(named_windows "^Kalvor — History$")" ]' || fail "History opened no window"
    click_icon 3
    wait_for 10 menu_open || fail "the second right click opened no menu"
    xdotool key q
    wait_for_exit
    [ "$code" = 0 ] || fail "exit code $code after Quit"
    # --exit-after ends the program for real, CLOSETOTRAY or not.
    start_kalvor --dry-run --connect --exit-after 1 --settings "$(dos "$work/kalvor.ini")"
    wait_for_exit
    [ "$code" = 0 ] || fail "exit code $code after --exit-after 1"
    echo "ok: hidden by Alt+F4 (settings written, settings went on), shown by a second start and by the icon; History and Quit from its menu; --exit-after still ends"
    ;;
  refused-close)
    mkdir "$work/kalvor.ini"  # a folder where the file would be: it cannot be written
    start_kalvor --log="$(dos "$work/log")" --settings "$(dos "$work/kalvor.ini")"
    # Off the port list first: under Wine a drop-down list hands Alt+F4 to its hidden list,
    # which closes nothing (Windows closes the window from any control).
    keys key Tab
    keys key alt+F4
    wait_for 10 box_shown || fail "no error box after the first close"
    still_running || fail "the first close ended the program"
    keys_to "$(error_box)" key Return
    wait_for 10 box_gone || fail "the error box did not go"
    still_running || fail "the program ended with the error box"
    keys key alt+F4
    wait_for_exit
    [ "$code" = 0 ] || fail "exit code $code after the second close"
    [ -d "$work/kalvor.ini" ] || fail "the folder in the settings' place was replaced"
    echo "ok: the first close was refused with the error box, the second quit without saving"
    ;;
  real-setter)
    no_right_to_set_the_clock
    printf '[KALVOR]\r\nCOMMPORT=19\r\nFREQUENCY=1000\r\nOFFSET=60000\r\n' >"$work/kalvor.ini"
    start_receiver com20
    start_kalvor --connect --exit-after 1 --log="$(dos "$work/log")" --settings "$(dos "$work/kalvor.ini")"
    wait_for_exit
    [ "$code" = 0 ] || fail "exit code $code"
    grep -Eq 'status: Clock could not be set: .+' "$work/log" || fail "no refusal on the status line"
    grep -q ' clock: set ' "$work/log" || fail "the trace has no setting"
    echo "ok: $(grep -m1 -o 'Clock could not be set: .*' "$work/log")"
    ;;
  clock-service)
    no_right_to_set_the_clock
    pipe="kalvor-end-to-end-$$"
    wine "$build/kalvor-clockd.exe" --console --pipe "$pipe" >"$work/clockd.out" 2>"$work/clockd.err" &
    clockd_pid=$!
    wait_for 30 grep -q '^serving ' "$work/clockd.err" || fail "kalvor-clockd.exe did not serve: $(cat "$work/clockd.err")"
    start_receiver com24
    for offset in 0 60000; do
      printf '[KALVOR]\r\nCOMMPORT=23\r\nFREQUENCY=1000\r\nOFFSET=%s\r\n' "$offset" >"$work/kalvor.ini"
      rm -f "$work/log"
      start_kalvor --connect --exit-after 1 --log="$(dos "$work/log")" --settings "$(dos "$work/kalvor.ini")" \
        --clock-service "$pipe"
      wait_for_exit
      [ "$code" = 0 ] || fail "exit code $code (offset $offset)"
      line=$(grep -m1 ' clock: ' "$work/log" | tr -d '\r')
      [[ "$line" == *" clock: set through the clock service "* ]] || fail "not through the service: $line"
      if [ "$offset" = 0 ]; then
        [[ "$line" != *"failed"* ]] || fail "the step under half a second failed: $line"
        grep -Eq "^pid [0-9]+ [^ ]+\\\\[^ ]+: [0-9-]{10} [0-9:.]{12} UTC, 0\.[0-9]{6} s old: set" "$work/clockd.err" ||
          fail "the service did not log the setting with the window's process and account: $(cat "$work/clockd.err")"
      else
        [[ "$line" == *"; failed: "* ]] || fail "the step of a minute was not refused: $line"
        status=$(grep ' status: Clock could not be set: ' "$work/log" | tail -n 1 | tr -d '\r')
        [ -n "$status" ] || fail "no refusal on the status line"
        [[ "$status" != *"Kalvor clock users"* ]] || fail "the service's refusal got the advice for a user's right: $status"
      fi
    done
    echo "ok: through the service; then $(grep -m1 -o 'Clock could not be set: .*' "$work/log" | tr -d '\r')"
    ;;
  calibrate)
    printf '[KALVOR]\r\nCOMMPORT=21\r\nFREQUENCY=1000\r\nOFFSET=0\r\n' >"$work/kalvor.ini"
    cp "$work/kalvor.ini" "$work/before.ini"
    start_receiver com22 --lateness 250 --baud 230400
    code=0
    wine "$kalvor" --calibrate --seconds 8 --settings "$(dos "$work/kalvor.ini")" \
      >"$work/out" 2>"$work/err" || code=$?
    tr -d '\r' <"$work/out"
    [ "$code" = 0 ] || fail "exit code $code"
    last=$(tail -n 1 "$work/out" | tr -d '\r')
    [[ "$last" =~ ^suggested\ OFFSET=(-?[0-9]+)$ ]] || fail "the last line is \"$last\""
    ms=${BASH_REMATCH[1]}
    [ "$ms" -ge 230 ] && [ "$ms" -le 270 ] || fail "suggested $ms ms, expected 230 to 270"
    cmp -s "$work/kalvor.ini" "$work/before.ini" || fail "the settings file changed"
    echo "ok: suggested $ms ms"
    ;;
  find)
    # Wine fills the system's list at its start: the two ports join it here, as Windows adds a
    # port that is plugged in. COM1 (a real port of this machine under Wine) is mapped to
    # nothing, so that only the case's ports are opened.
    for n in 26 27; do
      wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\KalvorTest$n" /t REG_SZ \
        /d "COM$n" /f >/dev/null 2>&1 || fail "cannot list COM$n"
    done
    start_receiver com26 --strict-baud --baud 9600
    printf '\n' >"$work/blank.nmea"
    "$sim" --link "$WINEPREFIX/dosdevices/com27" --replay "$work/blank.nmea" --loop >/dev/null 2>&1 &
    quiet_pid=$!
    wait_for 5 test -L "$WINEPREFIX/dosdevices/com27" || fail "the simulator made no port com27"
    printf '[KALVOR]\r\nCOMMPORT=25\r\n[PORTS]\r\nCOM1=\r\n' >"$work/kalvor.ini"
    cp "$work/kalvor.ini" "$work/before.ini"
    code=0
    wine "$kalvor" --find --settings "$(dos "$work/kalvor.ini")" >"$work/out" 2>"$work/err" || code=$?
    tr -d '\r' <"$work/out"
    [ "$code" = 0 ] || fail "exit code $code"
    tr -d '\r' <"$work/out" | grep -qx 'COM26 (\\Device\\KalvorTest26): 9600 bit/s' ||
      fail "COM26 was not found at 9600 bit/s"
    if tr -d '\r' <"$work/out" | grep -q '^COM27 ('; then fail "the silent COM27 was reported"; fi
    cmp -s "$work/kalvor.ini" "$work/before.ini" || fail "the settings file changed"
    # From a shortcut (Wine's start: no console, no standard handles): the search ends in a
    # box, a window named Kalvor of the --find process (the cases beside this one show windows
    # of that name too), and the program waits there; Return closes the box and it ends.
    new_box() {
      local window owner
      for window in $(named_windows '^Kalvor$'); do
        owner=$(xdotool getwindowpid "$window" 2>/dev/null) || continue
        if tr '\0' ' ' <"/proc/$owner/cmdline" 2>/dev/null | grep -q -- '--find'; then
          echo "$window"
          return
        fi
      done
    }
    wine start /unix "$kalvor" --find --settings "$(dos "$work/kalvor.ini")" >/dev/null 2>&1 </dev/null
    wait_for 30 eval '[ -n "$(new_box)" ]' || fail "no box for --find without a console"
    box=$(new_box)
    started_pid=$(xdotool getwindowpid "$box")
    keys_to "$box" key Return
    wait_for 10 gone "$started_pid" || fail "--find did not end after its box"
    # A dry run so started says in its caption where its output goes; it connects to COM26 and
    # closes itself after its first setting (a window killed instead would leave Wine's
    # foreground to nobody, and the cases after this one could not type into theirs).
    caption='^Kalvor — Output goes to .*kalvor\.log$'
    wine start /unix "$kalvor" --dry-run --connect --exit-after 1 --settings "$(dos "$work/kalvor.ini")" \
      >/dev/null 2>&1 </dev/null
    wait_for 30 eval '[ -n "$(named_windows "$caption")" ]' ||
      fail "no caption naming kalvor.log for a dry run without a console"
    started_pid=$(xdotool getwindowpid "$(named_windows "$caption" | head -n 1)")
    wait_for 30 gone "$started_pid" || fail "the dry run without a console did not end after its setting"
    started_pid=""
    grep -q '^would set ' "$work/kalvor.log" || fail "kalvor.log beside the settings has no setting"
    echo "ok: COM26 at 9600 bit/s; without a console a box, and the log in the caption"
    ;;
  *) echo "usage: $0 typing|refused-close|dpi144|tray|real-setter|clock-service|calibrate|find <kalvor.exe> <kalvor-sim> <build folder>" >&2; exit 2 ;;
esac
