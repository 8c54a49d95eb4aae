#!/usr/bin/env bash
# Installs what building and running need on Debian 12; with --test, also
# what the tests need. Quick when everything is already there. --list
# prints what building and running need, and installs nothing.
#   setup.sh [--test | --list]
set -euo pipefail

# Enough for the release build of both programs and for running the window;
# the package test checks that nothing else is used to build it.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev fonts-liberation
)
case "${1:-}" in
  --list) printf '%s\n' "${packages[@]}"; exit 0 ;;
  --test)
    packages+=(
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang libclang-rt-14-dev clang-tidy clang-format
      xvfb openbox xdotool x11-utils imagemagick
      # the window on a desktop with a screen reader's accessibility bus,
      # and the walk through it as a screen reader reads it
      dbus-daemon at-spi2-core python3-pyatspi
      g++-mingw-w64-x86-64-posix wine wine64 fonts-wine
      # the Windows Installer package: wixl builds it, msitools reads it back
      wixl msitools
      # the package test: shlibdeps for cpack, the package checkers, the
      # man page renderer, the SVG renderer the icons are checked with, and
      # a Wayland compositor that needs no screen, for the window on Wayland
      dpkg-dev lintian desktop-file-utils appstream man-db librsvg2-bin weston
    )
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  [ -n "$p" ] || continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
