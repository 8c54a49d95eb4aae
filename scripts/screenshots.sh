#!/usr/bin/env bash
# Takes the screenshots in docs/: each window on a virtual screen with a
# window manager, cut to the part of the screen that holds the windows.
#   BUILD_DIR=build/screenshots scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/screenshots}
scripts/setup.sh --test
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target blevox gallery
gallery=$PWD/$build/qt/gallery
mkdir -p docs

display=""
for n in $(seq 77 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
export DISPLAY=$display
Xvfb "$DISPLAY" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
trap 'kill $xvfb $wm 2>/dev/null || true' EXIT
sleep 1
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

work=$(mktemp -d)
mkdir -p "$work/models/aircraft" "$work/models/vehicles"
for f in biplane.mdl GEAR.MDL hangar.mdl propeller.mdl; do printf 'x' >"$work/models/$f"; done
for which in main high texpwt nobmp txtdun failure; do
  (cd "$work/models" && exec "$gallery" "$which") &
  app=$!
  sleep 1.5
  import -window root "docs/$which.png"
  convert "docs/$which.png" -crop 440x340+180+130 +repage "docs/$which.png"
  kill $app; wait $app 2>/dev/null || true
done
rm -rf "$work"
