#!/usr/bin/env bash
# Takes the screenshots of the Windows program in docs/win32-*.png: each
# window under wine on a virtual screen with a window manager, cut to the
# part of the screen that holds the windows.
#   screenshots-win32.sh            (builds in build/windows, the windows preset)
#   BUILD_DIR=build/other screenshots-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh --test
build=${BUILD_DIR:-build/windows}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBLEVOX_QT=OFF -DBLEVOX_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target gallery
gallery=$(realpath "$build/win32/gallery.exe")
mkdir -p docs

source win32/wine_desktop.sh
trap wine_desktop_stop EXIT
wine_desktop_start 800x600

models="$(wine_desktop_c)/models"
mkdir -p "$models/aircraft" "$models/vehicles"
for f in biplane.mdl GEAR.MDL hangar.mdl propeller.mdl; do printf 'x' >"$models/$f"; done
for which in main high texpwt nobmp txtdun failure; do
  arg=$which
  [ "$which" = main ] && arg=""
  (cd "$models" && exec wine "$gallery" $arg) >/dev/null 2>&1 &
  app=$!
  timeout 30 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts' >/dev/null
  sleep 2
  import -window root "$root/docs/win32-$which.png"
  convert "$root/docs/win32-$which.png" -crop 440x340+180+130 +repage "$root/docs/win32-$which.png"
  kill "$app" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$app" 2>/dev/null || true
done
echo "screenshots in docs/win32-*.png"
