#!/usr/bin/env bash
# The Debian package's maintainer scripts (clockd/deb/) on a folder of their own ($DPKG_ROOT),
# with the system's commands they call (groupdel, systemd's helpers) replaced by ones that only
# record: a removal or purge while chrony.conf names /run/kalvor keeps the folder made at boot
# (an entry in /etc/tmpfiles.d) and names the lines to remove, so that chronyd still starts;
# without such a line the purge leaves nothing behind; a later install takes that entry back.
#   package_scripts.sh SOURCE_DIR
set -euo pipefail
scripts=$1/clockd/deb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/stubs
mkdir "$stubs"
for command in getent groupadd groupdel chgrp systemctl systemd-tmpfiles deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$work" >"$stubs/$command"
  chmod +x "$stubs/$command"
done
export PATH=$stubs:$PATH
for command in groupdel chgrp systemctl; do
  [ "$(command -v "$command")" = "$stubs/$command" ] || { echo "FAIL: $command is not the stub"; exit 1; }
done

fail() { echo "FAIL: $case: $*"; for f in "$work"/out "$work"/calls; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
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
echo "ok: the folder stays for chrony while chrony.conf names it, and goes with the last line"
