# Sourced by the end-to-end test and the screenshot script: a virtual screen
# of its own with a window manager, and a fresh wine prefix that is removed
# afterwards. Sets DISPLAY and WINEPREFIX; the caller's EXIT trap must call
# wine_desktop_stop.
#   wine_desktop_start WIDTHxHEIGHT

wine_desktop_pids=()
wine_desktop_work=""

wine_desktop_start() {
  local size=${1:-1024x768}
  wine_desktop_work=$(mktemp -d /tmp/blevox-win32-XXXXXX)
  # Xvfb picks a display no one uses and writes its number once it
  # listens there, so two of these started at once never share a screen.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$wine_desktop_work/display" \
    >"$wine_desktop_work/xvfb.log" 2>&1 &
  wine_desktop_pids+=($!)
  for _ in $(seq 100); do [ -s "$wine_desktop_work/display" ] && break; sleep 0.1; done
  [ -s "$wine_desktop_work/display" ] || { echo "Xvfb did not start"; cat "$wine_desktop_work/xvfb.log"; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$wine_desktop_work/display")"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$wine_desktop_work/xvfb.log"; return 1; }
  openbox >"$wine_desktop_work/openbox.log" 2>&1 &
  wine_desktop_pids+=($!)

  export WINEPREFIX=$wine_desktop_work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine wineboot -i >"$wine_desktop_work/wineboot.log" 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine prefix was not created"; cat "$wine_desktop_work/wineboot.log"; return 1; }
  # Windows has "MS Sans Serif" among its fonts; wine brings its own copy
  # but this wine build does not look for it, so put it where Windows keeps
  # its fonts.
  if compgen -G "/usr/share/wine/fonts/*.fon" >/dev/null; then
    cp /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"
  else
    echo "note: wine's fonts are missing (package fonts-wine); texts are drawn in a substitute"
  fi
  sleep 0.3
}

# The Windows path of a folder inside the prefix's drive C:.
wine_desktop_c() { echo "$WINEPREFIX/drive_c"; }

wine_desktop_stop() {
  local server=""
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    # Debian's wine keeps the server's socket folder in the temporary
    # folder and writes its name into the prefix; it goes too.
    server=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  fi
  for p in "${wine_desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ $server =~ ^wine-[A-Za-z0-9]+$ ]]; then rm -rf "${TMPDIR:-/tmp}/$server" "/tmp/$server"; fi
  [ -n "$wine_desktop_work" ] && rm -rf "$wine_desktop_work"
}
