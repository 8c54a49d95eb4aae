#!/usr/bin/env bash
# Runs the window tests under wine on a virtual screen with a window
# manager, in a wine prefix of their own: wine ties a prefix's desktop to
# the screen of the first program that needs one, and the other tests run
# without a screen.
#   window_test.sh PATH/TO/win32_window_tests.exe [GTEST OPTIONS...]
set -euo pipefail
tests=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
source "$here/wine_desktop.sh"
trap wine_desktop_stop EXIT
wine_desktop_start 1024x768
wine "$tests" "$@"
