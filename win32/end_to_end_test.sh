#!/usr/bin/env bash
# Drives the real blevox.exe under wine, on a virtual screen with a window
# manager, the way a person would: keys and clicks through xdotool. Checks
# the files' bytes and which notices are on screen.
#   end_to_end_test.sh PATH/TO/blevox.exe
set -euo pipefail
blevox=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/wine_desktop.sh"
trap wine_desktop_stop EXIT
wine_desktop_start 1024x768
c=$(wine_desktop_c)

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    failed=$((failed + 1))
  fi
}

# Client areas at 96 dpi (15 twips to the pixel): the X window wine makes
# for a notice is its client area; the window manager draws the frame.
txtdun=366x166  # 5496 x 2496 twips
nobmp=254x94    # 3816 x 1416
high=250x81     # 3744 x 1212

# Ids of the program's visible windows of that size.
windows_of_size() {
  local w
  for w in $(xdotool search --onlyvisible --class 'blevox.exe' 2>/dev/null); do
    if xdotool getwindowgeometry "$w" 2>/dev/null | grep -q "Geometry: $1\$"; then echo "$w"; fi
  done
}
# Waits up to $2 seconds for a window of that size; true when one is up.
appears() {
  local deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt $deadline ]; do
    [ -n "$(windows_of_size "$1")" ] && return 0
    sleep 0.2
  done
  return 1
}
# Waits a little, then true when no window of that size is up.
absent() {
  sleep "${2:-1}"
  [ -z "$(windows_of_size "$1")" ]
}

# About 190 MB of references, long enough to act during its conversion;
# synced, so that writing it back does not slow the program's start.
write_big_model() {
  head -c 201326590 < <(yes 'x.0AF' | tr -d '\n') >"$1"
  sync "$1"
}

app=""
main=""
start_blevox() {  # start_blevox FOLDER
  (cd "$1" && exec wine "$blevox") >>"$wine_desktop_work/blevox.log" 2>&1 &
  app=$!
  # Generous: right after a run that wrote a few hundred MB, the disk and
  # the wine server can keep a start waiting well past its usual second.
  main=$(timeout 90 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts' 2>/dev/null | head -1) || true
  if [ -z "$main" ]; then
    echo "FAIL: the main window did not appear"
    cat "$wine_desktop_work/blevox.log"
    exit 1
  fi
  sleep 0.5
}
# Brings the main window to the front and waits until it has the keyboard.
focus_main() {
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ] && { sleep 0.2; return 0; }
    sleep 0.3
  done
  echo "FAIL: the main window never took the keyboard"
  exit 1
}
# A point in the main window's client area, in pixels at 96 dpi.
click_at() {  # click_at X Y [REPEAT]
  xdotool mousemove --window "$main" --sync "$1" "$2" click --repeat "${3:-1}" --delay 120 1
}
file1_first_row() { click_at 222 48 "${1:-1}"; }  # File1 is at 2880, 600 twips
exit_button() { click_at 180 244; }                # Command1: 2160, 3480, 1092 x 372
ended() {
  local deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$app" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}
# A window of the program that is that wide, whatever its height: the
# failure notice, whose height follows its words.
appears_wide() {
  local deadline=$((SECONDS + 10)) w
  while [ $SECONDS -lt $deadline ]; do
    for w in $(xdotool search --onlyvisible --class 'blevox.exe' 2>/dev/null); do
      [ "$w" = "$main" ] && continue
      xdotool getwindowgeometry "$w" 2>/dev/null | grep -q "Geometry: $1x" && return 0
    done
    sleep 0.2
  done
  return 1
}
same_image() {
  local differ
  differ=$(compare -metric AE "$wine_desktop_work/$1.png" "$wine_desktop_work/$2.png" null: 2>&1) || true
  [ "$differ" = 0 ] || { echo "  $differ pixels differ"; return 1; }
}
no_windows_left() { [ -z "$(xdotool search --onlyvisible --class 'blevox.exe' 2>/dev/null)" ]; }
bytes_are() { [ "$(cat "$1")" = "$2" ]; }
tree_sum() { (cd "$c" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

# ---- Enter in an empty file list, nothing ever selected: the prompt, and
# no file is touched.
mkdir -p "$c/empty/inner" "$c/models"
printf 'notes' >"$c/empty/notes.txt"
printf 'wing.2af' >"$c/empty/inner/flügel.mdl"
printf 'head filename.0AF mid wood.3af tail' >"$c/models/a.mdl"
printf 'untouched.0AF' >"$c/models/b.mdl"
before=$(tree_sum)
mkdir "$wine_desktop_work/medium"
ln -s "$wine_desktop_work/medium" "$WINEPREFIX/dosdevices/m:"
start_blevox "$c/empty"
focus_main
xdotool key --delay 150 Tab Return
check "Enter on the empty list shows the prompt" appears $high
first=$(windows_of_size $high)
check "no outcome notice after the prompt" absent $txtdun 0.5
check "no file changed or created by the prompt" test "$(tree_sum)" = "$before"
xdotool key Escape
check "Escape hides the prompt" absent $high
focus_main
xdotool key Return
check "a second Enter shows the prompt again" appears $high
check "the prompt is still one window" test "$(windows_of_size $high)" = "$first"
# A drive that is there when the program starts and gone when it is
# picked, as a drive without its medium: a message, and the drive box and
# the lists stay as they were. The focus is back on File1, where Enter was
# pressed: Shift+Tab twice reaches Drive1, and Down in the closed box picks
# the next drive, M:.
focus_main
xdotool key --delay 150 shift+Tab shift+Tab
sleep 0.5
import -window "$main" "$wine_desktop_work/before.png"
rmdir "$wine_desktop_work/medium"
xdotool key Down
check "picking a drive that cannot be read says so" appears_wide 366
xdotool key Escape
sleep 0.5
import -window "$main" "$wine_desktop_work/after.png"
check "the drive box and the lists stayed as they were" same_image before after
# From Drive1, Tab wraps round to Dir1; Down and Enter open the subfolder,
# whose file, with a name beyond ASCII, then converts from the keyboard.
focus_main
xdotool key --delay 150 Tab Down Return
sleep 0.5
xdotool key --delay 150 Tab Down Return
check "Enter in Dir1 opened the subfolder and its file converted" appears $txtdun
check "flügel.mdl rewritten" bytes_are "$c/empty/inner/flügel.mdl" 'win2.BMP'
focus_main
xdotool key alt+F4
check "Alt+F4 ends the program" ended

# ---- Keyboard: Tab to the file list, Down selects the first file, Enter.
start_blevox "$c/models"
focus_main
xdotool key --delay 150 Tab Down Return
check "the done notice is up after Tab, Down, Enter" appears $txtdun
check "a.mdl rewritten" bytes_are "$c/models/a.mdl" 'head filenam0.BMP mid woo3.BMP tail'
check "b.mdl untouched" bytes_are "$c/models/b.mdl" 'untouched.0AF'
# Closing the main window ends the program with the notice still up.
focus_main
xdotool key alt+F4
check "Alt+F4 with a notice up ends the program" ended
check "no window of the program is left" no_windows_left

# ---- Enter on the focused EXIT presses it, as Space would: Tab twice
# from the folder list.
start_blevox "$c/empty"
focus_main
xdotool key --delay 150 Tab Tab Return
check "Enter on the focused EXIT ends the program" ended

# ---- Double-click: the first run converts, a second one finds nothing and
# both outcome notices are up; EXIT ends the program with both.
mkdir -p "$c/clicks"
printf 'c filename.1AF' >"$c/clicks/c.mdl"
start_blevox "$c/clicks"
focus_main
file1_first_row 2
check "the done notice is up after a double-click" appears $txtdun
check "c.mdl rewritten" bytes_are "$c/clicks/c.mdl" 'c filenam1.BMP'
# The notice sits over the lists, above its owner: move it aside as a
# person would.
for w in $(windows_of_size $txtdun); do xdotool windowmove --sync "$w" 0 0 >/dev/null 2>&1 || true; done
focus_main
file1_first_row 2
check "a second double-click finds nothing" appears $nobmp
check "the done notice is still up beside it" appears $txtdun 1
check "c.mdl unchanged by the second run" bytes_are "$c/clicks/c.mdl" 'c filenam1.BMP'
focus_main
exit_button
check "EXIT ends the program" ended
check "EXIT took the notices with it" no_windows_left

# ---- What the user does during a conversion is dropped: clicks on the
# file list, Enter, and EXIT. A second conversion afterwards would find
# nothing and show the other notice; EXIT would end the program.
mkdir -p "$c/slow"
write_big_model "$c/slow/big.mdl"
start_blevox "$c/slow"
focus_main
xdotool key --delay 150 Tab Down Return
wait_notice=$(timeout 20 xdotool search --sync --onlyvisible --name '^ +PLEASE WAIT$' 2>/dev/null | head -1) || true
if [ -n "$wait_notice" ]; then
  file1_first_row 2
  xdotool key Return
  exit_button
  xdotool key Return
  still_waiting=$(xdotool search --onlyvisible --name '^ +PLEASE WAIT$' 2>/dev/null | head -1) || true
  check "the conversion was still running while the input was made" test -n "$still_waiting"
  deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ] && xdotool search --onlyvisible --name '^ +PLEASE WAIT$' >/dev/null 2>&1; do
    sleep 0.2
  done
  check "the done notice is up after the long run" appears $txtdun
  check "no second conversion ran" absent $nobmp 2
  check "the click on EXIT was dropped" kill -0 "$app"
  check "big.mdl rewritten" test "$(head -c 10 "$c/slow/big.mdl")" = '0.BMP0.BMP'
else
  check "the wait notice shows during a long conversion" false
fi
focus_main
exit_button
check "EXIT ends the program after the long run" ended

# Closing the window through the window manager during a conversion (its
# close button, which openbox draws although the window asks for none)
# ends the program only once the file is converted and closed.
write_big_model "$c/slow/big.mdl"
start_blevox "$c/slow"
focus_main
xdotool key --delay 150 Tab Down Return
wait_notice=$(timeout 20 xdotool search --sync --onlyvisible --name '^ +PLEASE WAIT$' 2>/dev/null | head -1) || true
if [ -n "$wait_notice" ]; then
  eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print "left=" $4} /Absolute upper-left Y/ {print "top=" $4} /Width/ {print "width=" $2}')"
  xdotool mousemove --sync $((left + width - 10)) $((top - 10)) click 1
  sleep 0.3
  check "the main window stays up while converting" \
    test -n "$(xdotool search --onlyvisible --name '^BLEVOX - Converts' 2>/dev/null)"
  check "the end was asked for while converting" test -n "$(xdotool search --onlyvisible --name '^ +PLEASE WAIT$' 2>/dev/null)"
  deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ] && kill -0 "$app" 2>/dev/null; do sleep 0.2; done
  check "then it ends by itself" ended
  check "big.mdl converted to its end" test "$(tail -c 10 "$c/slow/big.mdl")" = '0.BMP0.BMP'
else
  check "the wait notice shows during a long conversion" false
fi

if [ $failed -ne 0 ]; then
  echo "--- blevox output"
  cat "$wine_desktop_work/blevox.log"
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
