#!/usr/bin/env bash
# Renders the hicolor PNG sizes, 16 to 32 px from blevox-small.svg and 48 px
# up from blevox.svg, and packs them all into the Windows icon. They are kept
# in the repository so that building and installing need no SVG renderer;
# the package test renders them again and fails when they no longer match.
#   render.sh [OUTPUT_FOLDER]   (default: here, and win32/blevox.ico)
# Needs rsvg-convert (librsvg2-bin) and convert (imagemagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
ico=$out/blevox.ico
[ $# -gt 0 ] || ico=$here/../../win32/blevox.ico
small=(16 24 32)
large=(48 64 128 256)
pngs=()
for size in "${small[@]}" "${large[@]}"; do
  svg=blevox.svg
  [ "$size" -ge 48 ] || svg=blevox-small.svg
  rsvg-convert -w "$size" -h "$size" "$here/$svg" -o "$out/blevox-$size.png"
  pngs+=("$out/blevox-$size.png")
done
# Windows takes each size as a 32-bit bitmap and the 256 px one as PNG; the
# dates ImageMagick would write into that PNG would change the file at every
# run.
convert "${pngs[@]}" -define png:exclude-chunks=date,time "$ico"
