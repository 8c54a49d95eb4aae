#!/bin/sh
# Runs a test command sealed from the user's own state: a fresh state
# folder, home and temporary folder of its own, removed afterwards, so that
# what an earlier run left in the real user's state folder changes no
# result and the test leaves nothing there. For the tests that have no
# entry point of the project's own (the test programs' main does the same).
#   sealed_test.sh COMMAND [ARG...]
base=$(mktemp -d "${TMPDIR:-/tmp}/blevox-tests-XXXXXX") || exit 1
chmod 755 "$base"
mkdir -m 700 "$base/state" "$base/home" && mkdir -m 1777 "$base/tmp" || { rm -rf "$base"; exit 1; }
XDG_STATE_HOME=$base/state HOME=$base/home TMPDIR=$base/tmp TEST_TMPDIR=$base/tmp "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
status=$?
# A signal ends the wait early: wait again for the child itself.
kill -0 "$child" 2>/dev/null && { wait "$child"; status=$?; }
rm -rf "$base"
exit "$status"
