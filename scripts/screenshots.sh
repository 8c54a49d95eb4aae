#!/usr/bin/env bash
# Takes the pictures of the Linux program in docs/*.png: the real `blevox`,
# with the icon it sets itself, on a virtual screen of its own with a window
# manager, driven with the keyboard as a user would. The sample folder is
# /home/ann/models, on a file system of its own in a private mount
# namespace, so no picture shows a temporary folder's name and nothing of
# the machine's /home is touched or shown. Needs root or user namespaces.
# File names in Chinese, Japanese and Korean use the package's CJK font.
#   scripts/screenshots.sh            (builds in build/screenshots)
#   BUILD_DIR=build/other scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD

# --- Inside the private mount namespace: the sample folder and the pictures.
if [ "${1:-}" = --in-namespace ]; then
  blevox=$2 work=$3
  mount -t tmpfs -o mode=755 blevox-pictures /home
  models=/home/ann/models
  # A model with two references, one without any (already converted), and
  # one on a read-only file system, as on a disc or a share; names in
  # Chinese, Japanese and Korean, which sort after the Latin ones.
  sample() {
    rm -rf /home/ann
    mkdir -p "$models/aircraft" "$models/vehicles" "$models/모형"
    printf 'MDL1 body wing.0AF tail prop.1AF end\n' >"$models/biplane.mdl"
    printf 'MDL1 gear.0af\n' >"$models/GEAR.MDL"
    printf 'MDL1 roof.0AF door.2AF\n' >"$models/hangar.mdl"
    printf 'MDL1 win0.BMP\n' >"$models/wing.mdl"
    printf 'MDL1 tail.0AF\n' >"$models/飛行機 ひこうき.mdl"
  }
  # shoot NAME [WINDOW-NAME] KEY...: starts the program in the sample
  # folder, presses the keys, waits for WINDOW-NAME if given, and keeps the
  # part of the screen that holds the windows.
  shoot() {
    local name=$1 wait_for=$2
    shift 2
    (cd "$models" && exec "$blevox") >"$work/blevox-$name.log" 2>&1 &
    local app=$!
    local main
    main=$(timeout 20 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts' | head -n1) || true
    [ -n "$main" ] || { echo "screenshots: the main window did not appear"; cat "$work/blevox-$name.log"; exit 1; }
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    sleep 0.7
    if [ $# -gt 0 ]; then xdotool key --delay 150 "$@"; fi
    if [ -n "$wait_for" ]; then
      timeout 20 xdotool search --sync --onlyvisible --name "$wait_for" >/dev/null \
        || { echo "screenshots: '$wait_for' did not appear for $name"; exit 1; }
    fi
    sleep 1
    import -window root "$work/$name.png"
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    # Every picture the same size, cut round the main window where its
    # notices open.
    convert "$work/$name.png" -crop 440x340+180+130 +repage "$work/docs/$name.png"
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
  mount --bind "$models/hangar.mdl" "$models/hangar.mdl"
  mount -o remount,bind,ro "$models/hangar.mdl"
  shoot failure "" Tab Down Down Down Return
  umount "$models/hangar.mdl"
  # The wait notice stays up as long as the conversion runs: a large file
  # that is all hole takes seconds to read and costs no memory or disk.
  sample
  truncate -s 48G "$models/terrain.mdl"
  shoot texpwt 'PLEASE WAIT' Tab Down Down Down Down Return
  rm -rf /home/ann
  exit 0
fi

build=${BUILD_DIR:-build/screenshots}
scripts/setup.sh --test
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target blevox
mkdir -p docs

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The program runs from here: /home is covered in the namespace, and the
# build may live under it.
cp "$build/qt/blevox" "$work/blevox"
mkdir "$work/docs"

# Names in Chinese, Japanese and Korean are drawn in the CJK font the
# Debian package recommends, found through fontconfig as on a desktop that
# has it. Where this machine has no CJK font, the package's font is
# unpacked into the build folder and added to fontconfig's folders for the
# pictures alone.
use_cjk_font() {
  [ -z "$(fc-list :lang=ja family)" ] || return 0
  local fonts
  fonts=$(realpath -m "$1")/fonts
  if [ ! -d "$fonts/usr/share/fonts" ]; then
    mkdir -p "$fonts"
    (cd "$fonts" && apt-get download fonts-noto-cjk >/dev/null 2>&1 && dpkg-deb -x fonts-noto-cjk_*.deb . && rm -f ./*.deb) ||
      echo "screenshots: no CJK font; such names show as boxes" >&2
  fi
  cat >"$2/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$fonts/usr/share/fonts</dir>
  <cachedir>$2/fontconfig-cache</cachedir>
</fontconfig>
CONF
  export FONTCONFIG_FILE=$2/fonts.conf
}
use_cjk_font "$build" "$work"

xvfb_start "$work" 800x600
pids+=("$xvfb_pid")
export DISPLAY=$xvfb_display
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

# A private mount namespace: as root, or else as root of a user namespace.
if unshare --mount true 2>/dev/null; then
  unshare --mount "$root/scripts/screenshots.sh" --in-namespace "$work/blevox" "$work"
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  unshare --user --map-root-user --mount "$root/scripts/screenshots.sh" --in-namespace "$work/blevox" "$work"
else
  echo "screenshots: needs root or user namespaces (unshare) for the sample folder /home/ann/models" >&2
  exit 1
fi
for picture in "$work"/docs/*.png; do
  cp "$picture" docs/
  echo "docs/${picture##*/}"
done
