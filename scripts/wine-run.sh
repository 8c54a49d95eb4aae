#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own, made once per
# WINEPREFIX (the tests share one per build folder through BLEVOX_WINEPREFIX).
#   wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
prefix=${BLEVOX_WINEPREFIX:-${WINEPREFIX:-}}
if [ -z "$prefix" ]; then
  prefix=$(mktemp -d /tmp/blevox-wine-XXXXXX)
  trap 'rm -rf "$prefix"' EXIT
fi
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  # Two tests starting at once must not both create the prefix.
  mkdir -p "$prefix"
  exec 9>"$prefix/.init-lock"
  flock 9
  [ -f "$prefix/system.reg" ] || wine wineboot -i >/dev/null 2>&1 || true
  flock -u 9
fi
status=0
wine "$@" || status=$?
exit $status
