#!/usr/bin/env bash
# Draws Kalvor's Windows icon from its SVG: one .ico with the sizes Windows asks for (16 to 48
# for the title bar, the task bar and Explorer at 100 % to 200 %, 256 for large views).
#   make_icon.sh <kalvor.svg> <kalvor.ico> <work folder>
set -euo pipefail
svg=$1 ico=$2 work=$3
mkdir -p "$work"
pngs=()
for size in 16 20 24 32 40 48 64 256; do
  rsvg-convert --width "$size" --height "$size" "$svg" --output "$work/kalvor-$size.png"
  pngs+=("$work/kalvor-$size.png")
done
# The large size stays PNG inside the icon (as Windows Vista and later take it); the rest are
# bitmaps, which every reader of icons understands.
icotool --create --output "$ico" "${pngs[@]:0:7}" --raw="${pngs[7]}"
