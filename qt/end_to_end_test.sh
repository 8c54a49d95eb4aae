#!/usr/bin/env bash
# Starts the real program on a virtual screen with a window manager and
# converts a file the way a person would with the keyboard: Tab to the file
# list, an arrow key to select, Enter. Then checks the file's bytes, that the
# outcome notice is on screen, that Alt+F4 ends the program, and that Enter
# on the focused EXIT does too.
# Then a failure notice, whose text is copied by keyboard and by mouse as
# another program pastes it.
#   end_to_end_test.sh PATH/TO/blevox PATH/TO/clipboard_text [SCREENSHOT.png]
set -euo pipefail
blevox=$(realpath "$1")
clipboard_text=$(realpath "$2")
shot=${3:-}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_STATE_HOME=$work/state TMPDIR=$work/tmp
mkdir -p "$HOME" "$XDG_STATE_HOME" "$TMPDIR"

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
export DISPLAY=$display

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

mkdir "$work/models"
printf 'head filename.0AF mid wood.3af tail' >"$work/models/a.mdl"
printf 'untouched.0AF' >"$work/models/b.mdl"
(cd "$work/models" && exec "$blevox") >"$work/blevox.log" 2>&1 &
app=$!
pids+=($app)

main=$(timeout 20 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts') || true
main=${main%%$'\n'*}
if [ -z "$main" ]; then
  echo "FAIL: the main window did not appear"; cat "$work/blevox.log"; echo "0 passed, 1 failed"; exit 1
fi
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.5
xdotool key --delay 150 Tab Down Return
sleep 1.5

expected='head filenam0.BMP mid woo3.BMP tail'
actual=$(cat "$work/models/a.mdl")
status=0
if [ "$actual" != "$expected" ]; then
  echo "FAIL: a.mdl is '$actual', expected '$expected'"; status=1
fi
if [ "$(cat "$work/models/b.mdl")" != 'untouched.0AF' ]; then
  echo "FAIL: b.mdl was changed"; status=1
fi

# txtdun's client area is 5496 x 2496 twips: 366 x 166 pixels at 96 dpi.
notice=""
for w in $(xdotool search --onlyvisible --class blevox); do
  if xdotool getwindowgeometry "$w" | grep -q 'Geometry: 366x166'; then notice=$w; fi
done
if [ -z "$notice" ]; then
  echo "FAIL: the done notice is not on screen"; status=1
fi
[ -n "$shot" ] && import -window root "$shot"

# Closing the main window through the window manager ends the program,
# with the notice that is still up.
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key alt+F4
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "FAIL: Alt+F4 on the main window did not end the program"; status=1
fi

# Enter on the focused EXIT presses it: Tab twice from the folder list.
(cd "$work/models" && exec "$blevox") >>"$work/blevox.log" 2>&1 &
app=$!
pids+=($app)
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts') || true
main=${main%%$'\n'*}
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.5
xdotool key --delay 150 Tab Tab Return
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "FAIL: Enter on the focused EXIT did not end the program"; status=1
fi

# The failure notice's text: the file is selected, then goes, then Enter.
# Shift+Tab from OK reaches the text; Ctrl+A, Ctrl+C put it on the
# clipboard; a drag over its first line makes that the primary selection.
(cd "$work/models" && exec "$blevox") >>"$work/blevox.log" 2>&1 &
app=$!
pids+=($app)
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts') || true
main=${main%%$'\n'*}
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
sleep 0.5
xdotool key --delay 150 Tab Down
rm "$work/models/a.mdl"
xdotool key Return
sleep 1
failure=""
for w in $(xdotool search --onlyvisible --class blevox); do
  [ "$w" != "$main" ] && failure=$w
done
if [ -z "$failure" ]; then
  echo "FAIL: no failure notice after converting a file that has gone"; status=1
else
  xdotool key --delay 150 shift+Tab ctrl+a ctrl+c
  sleep 0.3
  copied=$("$clipboard_text")
  case $copied in
    "The file could not be converted."*"$work/models/a.mdl"*"No such file or directory"*) ;;
    *) echo "FAIL: Ctrl+C copied '$copied'"; status=1 ;;
  esac
  # Label1 starts 240 x 180 twips into the notice: 16 x 12 pixels.
  eval "$(xdotool getwindowgeometry --shell "$failure")"
  xdotool mousemove --sync $((X + 16)) $((Y + 14)) mousedown 1
  for dx in 40 80 120 160 200 240 280 320; do xdotool mousemove --sync $((X + 16 + dx)) $((Y + 14)); done
  xdotool mouseup 1
  sleep 0.3
  primary=$("$clipboard_text" primary)
  if [ "$primary" != "The file could not be converted." ]; then
    echo "FAIL: a drag over the first line selected '$primary'"; status=1
  fi
  xdotool key --delay 150 ctrl+c
  sleep 0.3
  copied=$("$clipboard_text")
  if [ "$copied" != "The file could not be converted." ]; then
    echo "FAIL: Ctrl+C after the drag copied '$copied'"; status=1
  fi
fi
kill "$app" 2>/dev/null || true

if [ $status -ne 0 ]; then
  echo "--- blevox output"; cat "$work/blevox.log"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "end-to-end: converted by keyboard, done notice on screen, EXIT by Enter, the failure copied"
echo "1 passed, 0 failed"
