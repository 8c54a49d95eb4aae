#!/usr/bin/env bash
# Starts the real program where it can open no window and checks that it
# says so in one line and ends with status 1, rather than aborting.
#   no_display_test.sh PATH/TO/blevox
set -uo pipefail
blevox=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A display number with no server behind it.
free=""
for n in $(seq 700 799); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then free=":$n"; break; fi
done

passed=0 failed=0
# case name | environment for env(1) | the one line expected on stderr
check() {
  local name=$1 expected=$3
  local -a environment
  read -r -a environment <<<"$2"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" "$blevox" >out 2>err </dev/null
  local status=$?
  if [ "$status" -eq 1 ] && [ "$(cat err)" = "$expected" ] && [ "$(wc -l <err)" -eq 1 ] && [ ! -s out ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name: status $status, standard error:"; cat err; echo "standard output:"; cat out
  fi
}

none='blevox: cannot open a window: no display (is DISPLAY set?)'
check "nothing set" "" "$none"
check "set but empty" "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=" "$none"
check "a display with no server" "DISPLAY=$free" "blevox: cannot open a window: could not connect to display $free"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
