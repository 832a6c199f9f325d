#!/usr/bin/env bash
# The install rules against what the demo builds: every file that `cmake --install` takes from
# the build folder and that the build makes must be made by the target kalvor-programs (the
# demo builds only that target, and README's install follows it); then the install itself, into
# a staging folder, must put the three programs in place.
#   install_tree.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every quoted path under the build folder in the install scripts' file(INSTALL ...) lines.
find "$bin" -name cmake_install.cmake -exec grep -h '^ *file(INSTALL ' {} + |
  grep -o "\"$bin/[^\"]*\"" | tr -d '"' | sort -u >"$work/installed"
[ -s "$work/installed" ] || { echo "FAIL: no installed file from $bin found in the install scripts"; exit 1; }

# What the target needs: its own inputs (ninja's query) and theirs, all the way down.
{ ninja -C "$bin" -t query kalvor-programs | sed -n 's/^    //p' &&
  ninja -C "$bin" -t inputs kalvor-programs; } >"$work/made" 2>"$work/ninja.err" ||
  { echo "FAIL: no target kalvor-programs"; cat "$work/ninja.err"; exit 1; }
status=0
while read -r path; do
  relative=${path#"$bin"/}
  # Files the configuration wrote (the copyright file) need no build.
  ninja -C "$bin" -t query "$relative" >/dev/null 2>&1 || continue
  if ! grep -qxF "$relative" "$work/made"; then
    echo "FAIL: $relative is installed but not made by kalvor-programs (the demo's build)"
    status=1
  fi
done <"$work/installed"
[ "$status" -eq 0 ] || exit 1

DESTDIR=$work/root cmake --install "$bin" --prefix /usr >"$work/install.log" 2>&1 ||
  { echo "FAIL: cmake --install failed"; cat "$work/install.log"; exit 1; }
for program in usr/bin/kalvor usr/bin/kalvor-sim usr/sbin/kalvor-clockd; do
  [ -x "$work/root/$program" ] || { echo "FAIL: $program not installed"; exit 1; }
done
echo "ok: $(wc -l <"$work/installed") files installed from the build, all made by kalvor-programs"
