# shellcheck shell=bash
# What the scripts share; sourced, never run:  source scripts/lib.sh

# --- The checks' tally: each check passes, fails or is skipped with its
# name on one line; finish prints the counts and fails if any check did.
passed=0 failed=0 skipped=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; failed=$((failed + 1)); }
skip() { echo "SKIP: $1"; skipped=$((skipped + 1)); }
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

# --- wine_prefix_remove PREFIX: ends the prefix's wine server and removes
# the prefix. Debian's wine keeps the server's socket folder apart, in the
# temporary folder, and writes its name into the prefix; it goes too.
wine_prefix_remove() {
  local prefix=$1 server
  [ -d "$prefix" ] || return 0
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  server=$(cat "$prefix/wineserver" 2>/dev/null || true)
  if [[ $server =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$server" "/tmp/$server"
  fi
  rm -rf "$prefix"
}

# --- xvfb_start FOLDER WIDTHxHEIGHT: a virtual screen on a display no one
# uses, so two runs at once never share one: Xvfb picks it and says which
# once it listens there. Sets xvfb_display (":N") and xvfb_pid, which the
# caller ends; the server's log is FOLDER/xvfb.log.
xvfb_start() {
  local folder=$1 size=$2
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
  if [ ! -s "$folder/display" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    echo "Xvfb did not start"
    cat "$folder/xvfb.log"
    return 1
  fi
  # shellcheck disable=SC2034  # for the caller
  xvfb_display=":$(tr -d '[:space:]' <"$folder/display")"
}
