#!/usr/bin/env bash
# Runs a command on a desktop as a screen reader user has it: a virtual
# screen of its own with a window manager, a session bus with the
# accessibility bus started, and the toolkit told to speak to it even though
# no screen reader asked. Needs no display of its own; as root or not.
#   desktop_session.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]"; exit 2; }

log=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$log"
}
trap cleanup EXIT

# A display number nobody uses; another test may take the same one at the
# same moment, so a server that does not come up means the next number.
display=""
for n in $(seq 141 240); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$log/xvfb.log" 2>&1 &
  server=$!
  for _ in $(seq 50); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { display=":$n"; break; }
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$display" ]; then pids+=("$server"); break; fi
  kill "$server" 2>/dev/null || true
done
[ -n "$display" ] || { echo "desktop_session: no free X display"; cat "$log/xvfb.log"; exit 1; }
export DISPLAY=$display
unset WAYLAND_DISPLAY
openbox >"$log/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The toolkit joins the accessibility bus only once it is there; nothing
# starts it but a request for its address.
set +e
dbus-run-session -- bash -c '
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || exit 1
  "$@"' desktop_session "$@" 2> >(grep -v "Failed to set fd limit" >&2)
status=$?
set -e
exit $status
