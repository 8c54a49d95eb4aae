#!/usr/bin/env bash
# The packages as a user and a distribution would meet them: builds the
# Debian package from a release build and runs lintian on it, installs it
# with apt-get, starts the installed program on a virtual screen, validates
# the installed desktop and AppStream metadata and man pages, then removes
# the package and whatever its installation pulled in. Then packs the
# Windows zip from the windows preset build and checks what it holds.
# Installing needs root (or sudo); the machine is left as it was found.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
build=$root/build/package
jobs=$(nproc)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

work=$(mktemp -d)
pids=()
installed_before=$work/installed-before
installed=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$installed" -eq 1 ]; then remove_package; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Installed packages with their versions, one a line.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | awk '$1 == "ii" { print $2, $3 }' | LC_ALL=C sort
}

# Purges the package and the packages its installation brought in; a
# dependency that was there before stays.
remove_package() {
  installed=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq blevox >/dev/null || true
  local pulled
  pulled=$(LC_ALL=C comm -13 <(cut -d' ' -f1 "$installed_before") <(installed_packages | cut -d' ' -f1) | tr '\n' ' ')
  if [ -n "$pulled" ]; then
    echo "Removing what the installation pulled in: $pulled"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq $pulled >/dev/null || true
  fi
}

has_convert=0
[ -f batch/CMakeLists.txt ] && has_convert=1
# The desktop entry, the AppStream component and the running window share
# one id; the icon keeps the program's name.
app_id=org.blevox.blevox
icon_sizes=(16 24 32 48 64 128 256)
programs=(blevox)
[ "$has_convert" -eq 1 ] && programs+=(blevox-convert)

# --- Build: the release build with Debian's hardening flags, then the .deb.
echo "=== Debian package"
if [ ! -f "$build/CMakeCache.txt" ]; then
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  # CMake reads no CPPFLAGS; the fortify define has to reach the compiler.
  # shellcheck disable=SC2153
  export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
fi
if ! { cmake --preset release -B "$build" >/dev/null &&
  cmake --build "$build" -j "$jobs"; }; then
  fail "the release build"; finish; exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "Project version $version"
rm -f "$build"/blevox_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; finish; exit 1; }
debs=("$build"/blevox_*.deb)
deb=${debs[0]}
check "cpack -G DEB made $(basename "$deb")" [ -f "$deb" ] || { finish; exit 1; }

# What scripts/start.sh installs is enough to build the program: every file
# the release build read (headers, libraries, CMake files, the compiler and
# Qt's code generators) belongs to a package those pull in, or to an
# essential one. A package the build needs but start.sh leaves out shows up
# here even on a machine that happens to have it.
build_inputs() {
  {
    ninja -C "$build" -t deps | sed -n 's/^    //p'
    grep -ohE '/usr/[^ $:;"]+' "$build/build.ninja" "$build/CMakeFiles/rules.ninja"
    grep -rohE '"/usr/[^"]+"' "$build"/qt/CMakeFiles/*_autogen.dir/ | tr -d '"'
    # Found programs; the libraries that were looked for are not all used.
    sed -nE 's/^(CMAKE_COMMAND|CMAKE_CXX_COMPILER|CMAKE_MAKE_PROGRAM|PKG_CONFIG_EXECUTABLE):[A-Z]+=//p' "$build/CMakeCache.txt"
  } | grep '^/usr/' | LC_ALL=C sort -u | while read -r f; do
    if [ -f "$f" ]; then realpath "$f"; fi
  done | LC_ALL=C sort -u
}
# dpkg knows some files by their names from before the /usr merge.
owners() {
  {
    xargs -r dpkg -S <"$1"
    sed -E 's#^/usr/(s?bin|lib(32|64)?)/#/\1/#' "$1" | xargs -r dpkg -S
  } 2>/dev/null | grep -v '^diversion by' | sed -E 's#: /(s?bin|lib(32|64)?)/#: /usr/\1/#' || true
}
build_inputs >"$work/inputs"
owners "$work/inputs" >"$work/owners"
sed 's/: \/.*//' "$work/owners" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | LC_ALL=C sort -u >"$work/used"
unowned=$(LC_ALL=C comm -23 "$work/inputs" <(sed 's/^[^/]*: //' "$work/owners" | LC_ALL=C sort -u) | tr '\n' ' ')
# shellcheck disable=SC2046
{
  apt-cache depends --recurse --important $(scripts/setup.sh --list) | grep -v '^ ' | tr -d '<>'
  dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'
} | LC_ALL=C sort -u >"$work/run-closure"
beyond=$(LC_ALL=C comm -23 "$work/used" "$work/run-closure" | tr '\n' ' ')
echo "The release build read $(wc -l <"$work/inputs") files from $(wc -l <"$work/used") packages"
[ -z "$unowned" ] || echo "Files of no package: $unowned"
[ -z "$beyond" ] || echo "Packages the build used that scripts/start.sh does not install: $beyond"
check "scripts/start.sh installs every package the build reads from" test -z "$beyond$unowned"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name is blevox" [ "$(field Package)" = blevox ]
check "package version is $version" [ "$(field Version)" = "$version" ]
depends=$(field Depends)
echo "Depends: $depends"
# shlibdeps worked when the libraries the binaries link appear, and the fonts
# the windows are laid out in are declared beside them.
for dep in libqt6widgets6 libc6 fonts-liberation; do
  check "depends on $dep" grep -qE "(^|, )$dep( |,|$)" <<<"$depends"
done
# Qt's Wayland plugin is only recommended: without it the window still
# opens, through XWayland.
recommends=$(field Recommends)
echo "Recommends: $recommends"
check "recommends qt6-wayland and a CJK font, nothing else" [ "$recommends" = "qt6-wayland, fonts-noto-cjk" ]
# The project has no web site, so the package must not claim one.
check "no Homepage field" [ -z "$(field Homepage)" ]

lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
check "lintian reports no errors" [ "$lintian_status" -eq 0 ]

# The PNG icons and the Windows icon are kept in the repository; they must
# still be what the SVGs draw.
if command -v rsvg-convert >/dev/null; then
  mkdir "$work/icons"
  packaging/icons/render.sh "$work/icons"
  for size in "${icon_sizes[@]}"; do
    svg=blevox.svg
    [ "$size" -ge 48 ] || svg=blevox-small.svg
    diff=$(compare -metric AE -fuzz 2% "packaging/icons/blevox-$size.png" "$work/icons/blevox-$size.png" null: 2>&1) || true
    check "the $size px icon matches $svg ($diff pixels differ)" [ "$diff" = 0 ]
  done
else
  skip "icons against the SVGs: no rsvg-convert"
fi
# Each size once, each the picture of that size: Windows picks the one
# nearest to what it draws, the 16 px one for title bars.
mkdir "$work/ico"
convert win32/blevox.ico "$work/ico/frame-%d.png" || true
ico_sizes=$(identify -format '%w:%h ' win32/blevox.ico) || true
check "win32/blevox.ico holds 16, 24, 32, 48, 64, 128 and 256 px (it holds $ico_sizes)" \
  [ "$ico_sizes" = "16:16 24:24 32:32 48:48 64:64 128:128 256:256 " ]
for frame in "$work"/ico/frame-*.png; do
  size=$(identify -format '%w' "$frame" 2>/dev/null) || continue
  [ -f "packaging/icons/blevox-$size.png" ] || continue
  diff=$(compare -metric AE -fuzz 2% "$frame" "packaging/icons/blevox-$size.png" null: 2>&1) || true
  check "the $size px picture in win32/blevox.ico is blevox-$size.png ($diff pixels differ)" [ "$diff" = 0 ]
done

# --- Install: the package with what it depends on, as a user would.
echo "=== installed package"
if dpkg-query -W -f='${Status}' blevox 2>/dev/null | grep -q "install ok installed"; then
  skip "install test: a blevox package is already installed here and is left as it is"
else
  installed_packages >"$installed_before"
  installed=1
  # A copy apt's unprivileged downloader can read, wherever the clone is.
  mkdir "$work/deb" && chmod 755 "$work" "$work/deb" && cp "$deb" "$work/deb/"
  if DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o APT::Install-Recommends=true \
    "$work/deb/$(basename "$deb")" >"$work/apt.log" 2>&1; then
    pass "apt-get install ./$(basename "$deb")"
  else
    cat "$work/apt.log"; fail "apt-get install ./$(basename "$deb")"
  fi
  for recommended in qt6-wayland fonts-noto-cjk; do
    check "the recommended $recommended is installed with it" \
      grep -qE "^$recommended(:[a-z0-9]+)? " <(installed_packages)
  done

  for program in "${programs[@]}"; do
    check "/usr/bin/$program is installed" [ -x "/usr/bin/$program" ]
    man_page=/usr/share/man/man1/$program.1.gz
    check "man page $program(1) is installed" [ -f "$man_page" ]
    if [ -f "$man_page" ]; then
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null) || true
      [ -z "$warnings" ] || echo "$warnings"
      check "man page $program(1) renders without warnings" [ -z "$warnings" ]
      check "man $program finds the installed page" [ "$(man -w "$program" 2>/dev/null)" = "$man_page" ]
    fi
  done
  if [ "$has_convert" -eq 1 ]; then
    out=$(/usr/bin/blevox-convert --version 2>&1) || true
    echo "blevox-convert --version: $out"
    check "blevox-convert --version prints $version" grep -qF "$version" <<<"$out"
  else
    skip "blevox-convert --version: this tree has no blevox-convert"
  fi

  desktop=/usr/share/applications/$app_id.desktop
  check "desktop entry installed as $app_id.desktop" [ -f "$desktop" ]
  icon_name=$(sed -n 's/^Icon=//p' "$desktop" 2>/dev/null) || true
  check "the desktop entry's icon is named blevox (Icon=$icon_name)" [ "$icon_name" = blevox ]
  for size in "${icon_sizes[@]}"; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name.png
    check "hicolor icon at $size px" [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ]
  done
  check "scalable hicolor icon" grep -q '<svg' "/usr/share/icons/hicolor/scalable/apps/$icon_name.svg"
  check "copyright file is machine-readable MIT" \
    grep -q '^License: MIT$' /usr/share/doc/blevox/copyright

  check "desktop-file-validate on the installed entry" desktop-file-validate "$desktop"
  metainfo=/usr/share/metainfo/$app_id.metainfo.xml
  check "AppStream metainfo installed as $app_id.metainfo.xml" [ -f "$metainfo" ]
  check "AppStream component id is $app_id" grep -qF "<id>$app_id</id>" "$metainfo"
  check "AppStream launchable is $app_id.desktop" \
    grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
  others=$(find /usr/share/applications /usr/share/metainfo -name 'blevox*' 2>/dev/null | tr '\n' ' ')
  check "no desktop entry or metainfo under the old name ($others)" [ -z "$others" ]
  if [ -f "$metainfo" ]; then
    # With the network checks: it names no web address that is not there.
    check "appstreamcli validate on $(basename "$metainfo")" \
      appstreamcli validate "$metainfo"
    # The metainfo with the desktop entry and icons it names, as installed.
    dpkg -L blevox | while read -r f; do
      if [ -f "$f" ]; then mkdir -p "$work/tree$(dirname "$f")" && cp "$f" "$work/tree$f"; fi
    done
    check "appstreamcli validate-tree --no-net on the installed files" \
      appstreamcli validate-tree --no-net "$work/tree"
  fi

  # The installed program, started from a folder of models, shows its
  # main window on a display of its own.
  if ! xvfb_start "$work" 1024x768; then
    fail "a virtual screen for the start-up check"
  else
    pids+=("$xvfb_pid")
    display=$xvfb_display
    mkdir "$work/models" && printf 'x' >"$work/models/a.mdl"
    (cd "$work/models" && DISPLAY=$display exec /usr/bin/blevox) >"$work/blevox.log" 2>&1 &
    pids+=($!)
    window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^BLEVOX - Converts' 2>/dev/null) || true
    [ -n "$window" ] || cat "$work/blevox.log"
    check "the installed blevox shows its main window" [ -n "$window" ]
    if [ -n "$window" ]; then
      window=$(head -n1 <<<"$window")
      # An X11 desktop ties the window to its entry by WM_CLASS, whose
      # second string is the class.
      wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p') || true
      startup=$(sed -n 's/^StartupWMClass=//p' "$desktop" 2>/dev/null) || true
      check "the window's WM_CLASS ($wm_class) is the entry's StartupWMClass ($startup)" \
        test -n "$wm_class" -a "$wm_class" = "$startup"
      # The title bar takes the icon size nearest to its own from these.
      wm_icons=$(DISPLAY=$display xprop -id "$window" -notype _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' | grep -oE '[0-9]+ x' | tr -d ' x' | LC_ALL=C sort -n | tr '\n' ' ') || true
      check "the window offers its icon at 16, 24, 32 and 128 px (it offers $wm_icons)" [ "$wm_icons" = "16 24 32 128 " ]
    fi
  fi

  # In a Wayland session the same program, with the qt6-wayland the package
  # recommends, draws its window natively (no X display is there to fall
  # back on) and names the desktop entry it belongs to, which is how the
  # desktop finds its name and icon. The protocol log shows both.
  if ! command -v weston >/dev/null; then
    skip "the window on Wayland: no weston here"
  else
    runtime=$work/wayland
    mkdir -m 700 "$runtime"
    XDG_RUNTIME_DIR=$runtime weston --no-config --backend=headless-backend.so --socket=wayland-blevox \
      --idle-time=0 >"$work/weston.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -S "$runtime/wayland-blevox" ] && break; sleep 0.1; done
    mkdir -p "$work/models"
    (cd "$work/models" && exec env -u DISPLAY XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$runtime" \
      WAYLAND_DISPLAY=wayland-blevox WAYLAND_DEBUG=1 /usr/bin/blevox) >"$work/wayland.log" 2>&1 &
    wayland_blevox=$!
    pids+=("$wayland_blevox")
    for _ in $(seq 200); do grep -q 'attach(wl_buffer' "$work/wayland.log" && break; sleep 0.1; done
    kill "$wayland_blevox" 2>/dev/null || true
    if ! grep -q 'attach(wl_buffer' "$work/wayland.log"; then
      grep -v '^\[' "$work/wayland.log" | tail -n 20; tail -n 20 "$work/weston.log"
    fi
    main_window_drawn() {
      grep -qF 'set_title("BLEVOX - Converts' "$work/wayland.log" && grep -q 'attach(wl_buffer' "$work/wayland.log"
    }
    check "the installed blevox draws its main window on Wayland" main_window_drawn
    app_ids=$(grep -oE 'set_app_id\("[^"]*"\)' "$work/wayland.log" | LC_ALL=C sort -u | tr '\n' ' ') || true
    check "on Wayland the window's app id is $app_id ($app_ids)" [ "$app_ids" = "set_app_id(\"$app_id\") " ]
  fi

  remove_package
  check "apt-get purge blevox removed the program" [ ! -e /usr/bin/blevox ]
  check "the installed packages are as before" cmp -s "$installed_before" <(installed_packages)
fi

# --- The Windows zip, from the build scripts/test-windows.sh made.
echo "=== Windows zip"
exes=(blevox.exe)
[ "$has_convert" -eq 1 ] && exes+=(blevox-convert.exe)
missing=()
for exe in "${exes[@]}"; do
  [ -n "$(find build/windows -name "$exe" -type f 2>/dev/null | head -n1)" ] || missing+=("$exe")
done
if [ ! -f build/windows/CPackConfig.cmake ] || [ ${#missing[@]} -gt 0 ]; then
  skip "Windows zip: build/windows has no ${missing[*]:-CPack configuration} yet (scripts/test-windows.sh builds it)"
else
  rm -f build/windows/blevox-*.zip
  if (cd build/windows && cpack -G ZIP >"$work/cpack-zip.log" 2>&1); then
    zips=(build/windows/blevox-*.zip)
    zip=${zips[0]}
    pass "cpack -G ZIP made $(basename "$zip")"
    cmake -E tar tf "$zip" >"$work/zip.list"
    cat "$work/zip.list"
    for entry in "${exes[@]}" README.txt LICENSE.txt; do
      check "the zip holds $entry" grep -qE "(^|/)$entry\$" "$work/zip.list"
    done
    # Each program must start from the unpacked zip alone: it may import
    # Windows' own DLLs, not MinGW's runtime ones, which nothing installs.
    mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$root/$zip")
    for exe in "${exes[@]}"; do
      path=$(find "$work/zip" -name "$exe" | head -n1)
      [ -n "$path" ] || continue
      dlls=$(x86_64-w64-mingw32-objdump -p "$path" | awk '/DLL Name:/ { print $3 }')
      echo "$exe imports: $(tr "\n" " " <<<"$dlls")"
      runtime=$(grep -i '^lib' <<<"$dlls" || true)
      check "$exe needs no MinGW runtime DLL" test -n "$dlls" -a -z "$runtime"
    done
    # The window program's manifest and version information: one version,
    # the project's, and who makes it.
    path=$(find "$work/zip" -name blevox.exe | head -n1)
    if [ -n "$path" ]; then
      winver=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/windows/CMakeCache.txt)
      check "blevox.exe's manifest is version $winver.0" \
        grep -qF "name=\"Blevox.Blevox\" version=\"$winver.0\"" <(strings -a "$path")
      info=$(strings -a -el "$path")
      for field in "CompanyName BLEVOX" "LegalCopyright $(grep -m1 '^Copyright ' LICENSE)" "FileVersion $winver"; do
        check "blevox.exe's ${field%% *} is ${field#* }" grep -qxF "${field#* }" <(grep -A1 -xF "${field%% *}" <<<"$info")
      done
    fi
  else
    cat "$work/cpack-zip.log"; fail "cpack -G ZIP"
  fi
fi

finish
