#!/usr/bin/env bash
# Takes the pictures of the Windows program in docs/win32-*.png: the real
# blevox.exe, with the icon its resources hold, under wine on a virtual
# screen of its own with a window manager, driven with the keyboard as a
# user would, in the sample folder C:\models of a fresh wine prefix.
#   scripts/screenshots-win32.sh            (builds in build/windows, the windows preset)
#   BUILD_DIR=build/other scripts/screenshots-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh --test
build=${BUILD_DIR:-build/windows}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows -B "$build" >/dev/null
fi
cmake --build "$build" --target blevox
blevox=$(realpath "$build/win32/blevox.exe")
mkdir -p docs

source win32/wine_desktop.sh
trap wine_desktop_stop EXIT
wine_desktop_start 800x600

models="$(wine_desktop_c)/models"
# A model with two references, one without any (already converted), and a
# read-only one, as files copied from a disc are; names in Chinese,
# Japanese and Korean, which sort after the Latin ones.
sample() {
  rm -rf "$models"
  mkdir -p "$models/aircraft" "$models/vehicles" "$models/모형"
  printf 'MDL1 body wing.0AF tail prop.1AF end\n' >"$models/biplane.mdl"
  printf 'MDL1 gear.0af\n' >"$models/GEAR.MDL"
  printf 'MDL1 roof.0AF door.2AF\n' >"$models/hangar.mdl"
  printf 'MDL1 win0.BMP\n' >"$models/wing.mdl"
  printf 'MDL1 tail.0AF\n' >"$models/飛行機 ひこうき.mdl"
}
# shoot NAME [WINDOW-NAME] KEY...: starts the program in the sample folder,
# presses the keys, waits for WINDOW-NAME if given, and keeps the part of
# the screen that holds the windows.
shoot() {
  local name=$1 wait_for=$2
  shift 2
  (cd "$models" && exec wine "$blevox") >>"$wine_desktop_work/blevox.log" 2>&1 &
  local app=$!
  local main
  main=$(timeout 60 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts' 2>/dev/null | head -n1) || true
  [ -n "$main" ] || { echo "screenshots: the main window did not appear"; cat "$wine_desktop_work/blevox.log"; exit 1; }
  # The keys go where a user's would only once the window has the keyboard.
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ] && break
    sleep 0.3
  done
  sleep 0.5
  if [ $# -gt 0 ]; then xdotool key --delay 150 "$@"; fi
  if [ -n "$wait_for" ]; then
    timeout 30 xdotool search --sync --onlyvisible --name "$wait_for" >/dev/null 2>&1 \
      || { echo "screenshots: '$wait_for' did not appear for $name"; exit 1; }
  fi
  sleep 1.5
  import -window root "$wine_desktop_work/$name.png"
  kill "$app" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  # Every picture the same size, cut round the main window where its
  # notices open.
  convert "$wine_desktop_work/$name.png" -crop 440x340+180+130 +repage "$root/docs/win32-$name.png"
  echo "docs/win32-$name.png"
}

sample
shoot main "" Tab Down
sample
shoot high "" Tab Return
sample
shoot txtdun "" Tab Down Return
sample
shoot nobmp "" Tab Down Down Down Down Return
sample
chmod a-w "$models/hangar.mdl"
shoot failure "" Tab Down Down Down Return
# The wait notice stays up as long as the conversion runs: a large file
# that is all hole takes seconds to read and costs no disk.
sample
truncate -s 48G "$models/terrain.mdl"
shoot texpwt 'PLEASE WAIT' Tab Down Down Down Down Return
rm -rf "$models"
