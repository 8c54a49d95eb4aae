#!/usr/bin/env bash
# Renders the hicolor PNG sizes from blevox.svg. They are kept in the
# repository so that building and installing need no SVG renderer; the
# package test renders them again and fails when they no longer match.
#   render.sh [OUTPUT_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
for size in 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/blevox.svg" -o "$out/blevox-$size.png"
done
