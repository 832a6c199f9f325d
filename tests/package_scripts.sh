#!/usr/bin/env bash
# The Debian packages' maintainer scripts on a folder of their own ($DPKG_ROOT), with the
# system's commands they call (groupdel, systemd's helpers) replaced by ones that only record.
#   package_scripts.sh kalvor SOURCE_DIR [CHRONY_ROOT]
#     kalvor's (clockd/deb/): a removal or purge while chrony.conf names /run/kalvor keeps the
#     folder made at boot (an entry in /etc/tmpfiles.d) and names the lines to remove, so that
#     chronyd still starts; without such a line the purge leaves nothing behind; a later
#     install takes that entry back. With chronyd: an install over the former manual setup
#     says to install kalvor-chrony.
#   package_scripts.sh debs BIN_DIR
#     the packages cpack -G DEB makes from the build: kalvor, and kalvor-chrony for all
#     architectures depending on chrony and on that very kalvor, holding chrony's conf.d entry
#     (a conffile) and the drop-in, which kalvor no longer holds; no file in both.
#   package_scripts.sh chrony BIN_DIR [CHRONY_ROOT]
#     kalvor-chrony's, as the build made them (BIN_DIR/clockd/chrony/deb/), with the real
#     chronyd's check of the configuration: chrony is restarted only when chronyd accepts it;
#     a configuration that does not read conf.d and the former manual setup's lines are named;
#     a purge restarts chrony and removes a socket left behind; a removal restarts nothing.
# CHRONY_ROOT holds usr/sbin/chronyd (scripts/install-deps unpacks it into .deps/chrony); the
# system's own is used when it has none. The chrony cases are skipped without it (exit code
# 77). chronyd is only ever run with -x (the stub refuses anything else), which never touches
# the clock.
set -euo pipefail
mode=$1 dir=$2 chrony_root=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/stubs
mkdir "$stubs"
for command in getent groupadd groupdel chgrp systemctl systemd-tmpfiles deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$work" >"$stubs/$command"
  chmod +x "$stubs/$command"
done
chronyd=$chrony_root/usr/sbin/chronyd
[ -x "$chronyd" ] || chronyd=$(command -v chronyd || true)
if [ -n "$chronyd" ]; then
  printf '#!/bin/sh\ncase " $* " in *" -x "*) ;; *) echo "chronyd without -x refused by the test" >&2; exit 1 ;; esac\nexec "%s" "$@"\n' \
    "$chronyd" >"$stubs/chronyd"
  chmod +x "$stubs/chronyd"
fi
export PATH=$stubs:$PATH
for command in groupdel chgrp systemctl; do
  [ "$(command -v "$command")" = "$stubs/$command" ] || { echo "FAIL: $command is not the stub"; exit 1; }
done

fail() { echo "FAIL: $case: $*"; for f in "$work"/out "$work"/calls; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
if [ "$mode" = debs ]; then
  case=debs
  (cd "$work" && cpack -G DEB -B "$work/out-debs" --config "$dir/CPackConfig.cmake") >"$work/out" 2>&1 ||
    fail "cpack -G DEB failed"
  kalvor=$(ls "$work"/out-debs/kalvor_*.deb) chrony=$(ls "$work"/out-debs/kalvor-chrony_*_all.deb) ||
    fail "not both packages: $(ls "$work/out-debs")"
  version=$(dpkg-deb -f "$kalvor" Version)
  [ "$(dpkg-deb -f "$chrony" Depends)" = "chrony, kalvor (= $version)" ] ||
    fail "kalvor-chrony depends on: $(dpkg-deb -f "$chrony" Depends)"
  [ "$(dpkg-deb -f "$chrony" Architecture)" = all ] || fail "kalvor-chrony is not for all architectures"
  [ "$(dpkg-deb -f "$chrony" Version)" = "$version" ] || fail "the versions differ"
  files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort; }
  files_of "$kalvor" >"$work/kalvor.files"
  files_of "$chrony" >"$work/chrony.files"
  [ "$(cat "$work/chrony.files")" = "/etc/chrony/conf.d/kalvor.conf
/usr/lib/systemd/system/chrony.service.d/kalvor.conf" ] || fail "kalvor-chrony holds: $(cat "$work/chrony.files")"
  [ "$(dpkg-deb --ctrl-tarfile "$chrony" | tar -xO ./conffiles)" = /etc/chrony/conf.d/kalvor.conf ] ||
    fail "chrony's conf.d entry is not a conffile"
  for f in postinst postrm; do
    dpkg-deb --ctrl-tarfile "$chrony" | tar -t | grep -qx "./$f" || fail "kalvor-chrony has no $f"
  done
  [ -z "$(comm -12 "$work/kalvor.files" "$work/chrony.files")" ] || fail "in both: $(comm -12 "$work/kalvor.files" "$work/chrony.files")"
  ! grep -q chrony "$work/kalvor.files" || fail "kalvor holds: $(grep chrony "$work/kalvor.files")"
  grep -qx /usr/sbin/kalvor-clockd "$work/kalvor.files" && grep -qx /usr/bin/kalvor "$work/kalvor.files" ||
    fail "kalvor lacks its programs"
  echo "ok: $(basename "$kalvor") ($(wc -l <"$work/kalvor.files") files) and $(basename "$chrony")"
  exit 0
fi

if [ "$mode" = chrony ]; then
  scripts=$dir/clockd/chrony/deb
  [ -f "$scripts/postinst" ] || { echo "FAIL: no $scripts/postinst (configure the build)"; exit 1; }
  [ -n "$chronyd" ] || { echo "skipped: no chronyd (scripts/install-deps)"; exit 77; }
  socket=$(sed -n 's/^socket=//p' "$scripts/postinst")
  # A system with chrony and the package unpacked: chrony.conf is LINES (CONFDIR replaced by
  # its confdir line), conf.d/kalvor.conf the package's; systemd runs unless told otherwise.
  chrony_system() {  # chrony_system LINES [no-systemd]
    root=$work/root
    rm -rf "$root" "$work/calls"
    : >"$work/out"
    mkdir -p "$root/etc/chrony/conf.d" "$root/run"
    [ "${2:-}" = no-systemd ] || mkdir -p "$root/run/systemd/system"
    printf '%s\n' "${1//CONFDIR/confdir $root/etc/chrony/conf.d}" >"$root/etc/chrony/chrony.conf"
    cp "$dir/clockd/chrony/refclock.conf" "$root/etc/chrony/conf.d/kalvor.conf"
  }
  code=0
  run_code() { code=0; DPKG_ROOT=$root sh "$scripts/$1" "$2" >>"$work/out" 2>&1 || code=$?; }
  called() { grep -qxF "$1" "$work/calls" 2>/dev/null; }
  said() { grep -qF -- "$1" "$work/out"; }
  debian='pool 2.debian.pool.ntp.org iburst
CONFDIR
makestep 1 3'
  former='refclock SOCK /run/kalvor/chrony.sock refid GPS offset 0.0 delay 0.2 noselect'
  restart='deb-systemd-invoke try-restart chrony.service'

  # The package's own reference clock, as Debian's chrony.conf reads it: accepted, then chrony
  # restarted; nothing said.
  case=accepted
  chrony_system "$debian"
  run_code postinst configure
  [ $code = 0 ] || fail "exit code $code"
  called "systemctl --system daemon-reload" || fail "systemd was not told of the drop-in"
  called "$restart" || fail "chrony was not restarted"
  [ ! -s "$work/out" ] || fail "something was said"
  "$stubs/chronyd" -x -p -f "$root/etc/chrony/chrony.conf" 2>&1 | grep -q "^refclock SOCK $socket " ||
    fail "chronyd does not read the package's reference clock on $socket"

  # chronyd refuses the configuration (whatever the file): no restart, chronyd's reason, and
  # the step fails. The same with the package's file mended badly by hand.
  for case in refused-chrony-conf refused-own-file; do
    chrony_system "$debian"
    if [ $case = refused-chrony-conf ]; then
      printf 'refclock PPS\n' >>"$root/etc/chrony/chrony.conf"
      reason="Could not parse refclock directive at line 4 in file $root/etc/chrony/chrony.conf"
    else
      printf 'refclok SOCK %s\n' "$socket" >>"$root/etc/chrony/conf.d/kalvor.conf"
      reason="Invalid directive at line $(wc -l <"$root/etc/chrony/conf.d/kalvor.conf") in file $root/etc/chrony/conf.d/kalvor.conf"
    fi
    run_code postinst configure
    [ $code != 0 ] || fail "the configuration was taken"
    ! called "$restart" || fail "chrony was restarted on a configuration chronyd refuses"
    said "  $reason" || fail "chronyd's reason is not named"
    said "then run: sudo dpkg --configure -a" || fail "what to do next is not said"
  done

  # A chrony.conf without confdir never reads the package's file: said, with the line to add.
  case=no-confdir
  chrony_system 'pool 2.debian.pool.ntp.org iburst'
  run_code postinst configure
  [ $code = 0 ] || fail "exit code $code"
  said "chronyd does not read /etc/chrony/conf.d/kalvor.conf" || fail "not said"
  said "  confdir /etc/chrony/conf.d" || fail "the line to add is not named"
  # ... but an admin who took the reference clock out of the package's file is not told so.
  case=own-file-emptied
  chrony_system 'pool 2.debian.pool.ntp.org iburst'
  sed -i 's/^refclock/#refclock/' "$root/etc/chrony/conf.d/kalvor.conf"
  run_code postinst configure
  [ $code = 0 ] && [ ! -s "$work/out" ] || fail "exit code $code, or something was said"

  # The former manual setup's line: named, with what to remove; chrony still restarted.
  case=former-setup
  chrony_system "$debian
$former"
  run_code postinst configure
  [ $code = 0 ] || fail "exit code $code"
  said "  $former" || fail "the former line is not named"
  said "'/run/kalvor/chrony.sock rw,' from" || fail "the AppArmor line is not named"
  called "$restart" || fail "chrony was not restarted"

  # chronyd accepts the configuration but chrony does not start again: said, and the step fails.
  case=restart-fails
  chrony_system "$debian"
  printf '#!/bin/sh\necho "deb-systemd-invoke $*" >>"%s/calls"\nexit 1\n' "$work" >"$stubs/deb-systemd-invoke"
  run_code postinst configure
  printf '#!/bin/sh\necho "deb-systemd-invoke $*" >>"%s/calls"\n' "$work" >"$stubs/deb-systemd-invoke"
  [ $code != 0 ] || fail "a chrony that did not start again passed"
  said "chrony did not start again: see journalctl -u chrony" || fail "not said"

  # Without systemd (a chroot, dpkg --root): the check, but nothing restarted.
  case=no-systemd
  chrony_system "$debian" no-systemd
  run_code postinst configure
  [ $code = 0 ] && [ ! -e "$work/calls" ] || fail "exit code $code; calls: $(cat "$work/calls" 2>/dev/null)"

  # A removal keeps the configuration (and chronyd its socket): nothing restarted. A purge
  # restarts chrony and removes a socket left behind, but never follows a link there.
  for case in remove purge purge-link; do
    chrony_system "$debian"
    rm -f "$root/etc/chrony/conf.d/kalvor.conf" "$work/other.sock"  # dpkg removes the file before postrm purge
    if [ $case = purge-link ]; then
      python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(sys.argv[1])' "$work/other.sock"
      ln -s "$work/other.sock" "$root$socket"
    else
      python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).bind(sys.argv[1])' "$root$socket"
    fi
    run_code postrm "${case%-link}"
    [ $code = 0 ] || fail "exit code $code"
    called "systemctl --system daemon-reload" || fail "systemd was not told that the drop-in went"
    case $case in
      remove)
        ! called "$restart" || fail "chrony was restarted"
        [ -S "$root$socket" ] || fail "chronyd's socket was removed" ;;
      purge)
        called "$restart" || fail "chrony was not restarted"
        [ ! -e "$root$socket" ] || fail "the socket was left" ;;
      purge-link) [ -L "$root$socket" ] || fail "the link was removed" ;;
    esac
  done
  echo "ok: chrony restarted only on a configuration chronyd accepts; a purge takes it all back"
  exit 0
fi

scripts=$dir/clockd/deb
# A system as the package leaves it, with chrony.conf holding LINE.
system() {  # system LINE
  root=$work/root
  rm -rf "$root" "$work/calls"
  mkdir -p "$root/run/kalvor" "$root/etc/chrony/conf.d"
  printf 'pool 2.debian.pool.ntp.org iburst\n%s\nmakestep 1 3\n' "$1" >"$root/etc/chrony/chrony.conf"
}
run() {  # run SCRIPT ARGUMENT
  DPKG_ROOT=$root sh "$scripts/$1" "$2" >>"$work/out" 2>&1 || fail "$1 $2 failed"
}
refclock='refclock SOCK /run/kalvor/chrony.sock refid GPS offset 0.0 delay 0.2 noselect'
entry_of() { cat "$root/etc/tmpfiles.d/kalvor.conf" 2>/dev/null | grep -v '^#' || true; }

for case in purge-named remove-then-purge-named purge-commented purge-without-line; do
  : >"$work/out"
  case $case in
    purge-named) system "$refclock"; run postrm purge ;;
    remove-then-purge-named)
      system "$refclock"
      run postrm remove
      [ "$(entry_of)" = "d /run/kalvor 0750 root kalvor -" ] || fail "after the removal the entry is: $(entry_of)"
      run postrm purge ;;
    purge-commented) system "# $refclock"; run postrm purge ;;
    purge-without-line) system ""; run postrm purge ;;
  esac
  grep -qx 'groupdel kalvor' "$work/calls" || fail "the group was not removed"
  case $case in
    *-named)
      [ -d "$root/run/kalvor" ] || fail "the folder chrony needs is gone"
      [ "$(entry_of)" = "d /run/kalvor 0750 root root -" ] || fail "the entry is: $(entry_of)"
      grep -qF "  $root/etc/chrony/chrony.conf:2:$refclock" "$work/out" || fail "the line to remove is not named"
      grep -qF "then remove $root/etc/tmpfiles.d/kalvor.conf." "$work/out" || fail "the entry to remove is not named"
      [ "$(grep -c "which chronyd needs to start" "$work/out")" = 1 ] || fail "not said exactly once"
      ;;
    *)
      [ ! -e "$root/run/kalvor" ] || fail "the folder was left"
      [ ! -e "$root/etc/tmpfiles.d/kalvor.conf" ] || fail "an entry was left"
      [ ! -s "$work/out" ] || fail "something was said"
      ;;
  esac
done

# A later install takes back the entry it left, never the admin's own.
case=reinstall
system "$refclock"
run postrm purge
run postinst configure
[ ! -e "$root/etc/tmpfiles.d/kalvor.conf" ] || fail "the entry left for chrony is still there"
case=admins-own-entry
system "$refclock"
mkdir -p "$root/etc/tmpfiles.d"
echo 'd /run/kalvor 0755 root root -' >"$root/etc/tmpfiles.d/kalvor.conf"
run postrm purge
run postinst configure
[ "$(cat "$root/etc/tmpfiles.d/kalvor.conf")" = 'd /run/kalvor 0755 root root -' ] || fail "the admin's entry changed"

# An install over the former manual setup says to install kalvor-chrony, unless it is there.
if [ -n "$chronyd" ]; then
  for case in former-setup former-setup-with-kalvor-chrony; do
    system "$refclock"
    : >"$work/out"
    [ $case = former-setup ] || echo "refclock SOCK /run/chrony.kalvor.sock refid GPS" >"$root/etc/chrony/conf.d/kalvor.conf"
    run postinst configure
    if [ $case = former-setup ]; then
      grep -qF "socket of the package kalvor-chrony: install it." "$work/out" || fail "kalvor-chrony is not named"
    else
      [ ! -s "$work/out" ] || fail "something was said"
    fi
  done
fi
echo "ok: the folder stays for chrony while chrony.conf names it, and goes with the last line"
