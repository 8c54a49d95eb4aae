#!/usr/bin/env bash
# Runs a Windows program under wine:  wine-run.sh PROGRAM.exe [ARGS...]
# The prefix is BLEVOX_WINEPREFIX (scripts/test-windows.sh makes one per
# run) or WINEPREFIX when set, else one kept per user in ~/.cache. It is
# made the first time it is used. With no program, only the prefix is made.
set -euo pipefail
prefix=${BLEVOX_WINEPREFIX:-${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/blevox/wine}}
# Mono and Gecko are never needed, so wine is told not to offer them.
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.blevox-ready" ]; then
  # Tests started at once must not each make the prefix: the first makes
  # it, the others wait on the lock. The server wineboot leaves running
  # inherits the lock's descriptor, so the lock is released explicitly.
  mkdir -p "$prefix"
  exec 9>"$prefix/.blevox-lock"
  flock 9
  if [ ! -f "$prefix/.blevox-ready" ]; then
    if ! wine wineboot -i >"$prefix/.blevox-wineboot.log" 2>&1; then
      cat "$prefix/.blevox-wineboot.log" >&2
      echo "wine-run.sh: could not make the wine prefix $prefix" >&2
      exit 1
    fi
    # The registry reaches system.reg only when the server ends, so a
    # marker of our own says that the prefix is made.
    touch "$prefix/.blevox-ready"
  fi
  flock -u 9
  exec 9>&-
fi
[ $# -eq 0 ] && exit 0
case "$1" in
  *_tests.exe | *tests.exe) ;;
  *) exec wine "$@" ;;
esac
# A test program: its output is kept to look at once it has ended. Under
# load, wine's own loader on the host now and then fails an assertion while
# the process exits ("Inconsistency detected by ld.so: dl-fini.c"), after
# the program has said all it had to: a run GoogleTest reported passed, with
# nothing failed, is not failed by the loader's exit.
out=$(mktemp "${TMPDIR:-/tmp}/blevox-wine-out-XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/blevox-wine-err-XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
if [ "$status" -ne 0 ] && grep -q 'Inconsistency detected by ld.so' "$err" &&
  grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run.sh: the test passed; wine's loader failed only as the process ended (status $status)" >&2
  status=0
fi
exit "$status"
