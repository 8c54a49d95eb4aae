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

# The server takes the first display number nobody uses, which is safe
# against another test starting at the same moment, and says which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$log/display" >"$log/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 100); do
  [ -s "$log/display" ] && { display=":$(head -n1 "$log/display")"; break; }
  sleep 0.1
done
[ -n "$display" ] || { echo "desktop_session: the X server did not start"; cat "$log/xvfb.log"; exit 1; }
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
