#!/usr/bin/env bash
# The Windows packages as a Windows user and an administrator meet them:
# builds the windows preset's package target (the zip and the MSI side by
# side), checks what each holds, then installs the MSI under wine in a
# fresh prefix of its own, with msiexec's administrators' switches:
#   install with /qn; the files, the Start-menu shortcut and the entry
#   among the installed programs are there, and the installed
#   blevox-convert.exe converts a model; a newer version (built here from
#   the same files) replaces it in place; the older one is refused over the
#   newer; /x /qn removes it and leaves the prefix's files and registry as
#   they were before, the user's models untouched;
#   then once more into a folder given with INSTALLDIR, which an upgrade
#   keeps, and where a file of the user's outlives the uninstallation.
# Nothing of this has run on a real Windows.
# Windows paths here end in a backslash, inside single quotes:
# shellcheck disable=SC1003
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
build=$root/build/windows

lacks() { ! grep -qE -- "$1" <<<"$2"; }  # lacks REGEX TEXT
fails() { ! "$@" >/dev/null 2>&1; }      # fails COMMAND...

work=$(mktemp -d "${TMPDIR:-/tmp}/blevox-msi-XXXXXX")
prefix=$work/prefix
cleanup() {
  wine_prefix_remove "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for tool in wixl msiinfo msiextract wine; do
  command -v "$tool" >/dev/null || { fail "$tool is installed (scripts/setup.sh --test)"; finish; exit 1; }
done

# --- Build: the package target makes both packages.
echo "=== Windows packages"
rm -f "$build"/blevox-*-win64.zip "$build"/blevox-*-win64.msi
cmake --preset windows >/dev/null
if ! cmake --build --preset windows -j "$(nproc)" --target package >"$work/package.log" 2>&1; then
  cat "$work/package.log"; fail "the package target"; finish; exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
zip=$build/blevox-$version-win64.zip
msi=$build/blevox-$version-win64.msi
check "the package target made $(basename "$zip")" [ -f "$zip" ]
check "the package target made $(basename "$msi")" [ -f "$msi" ] || { finish; exit 1; }

# --- The zip: the programs and the text files, for Windows.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
top=$work/zip/blevox-$version-win64
files=(blevox.exe blevox-convert.exe README.txt LICENSE.txt)
(cd "$top" && find . -type f | sed 's#^\./##' | LC_ALL=C sort) >"$work/zip.list"
check "the zip holds ${files[*]} and nothing else" \
  cmp -s "$work/zip.list" <(printf '%s\n' "${files[@]}" | LC_ALL=C sort)
check "the zip holds no README.md" test ! -e "$top/README.md"
# Every line ends in CR LF: no LF without its CR, no CR without its LF.
crlf_only() {
  local lf cr crlf
  lf=$(tr -cd '\n' <"$1" | wc -c)
  cr=$(tr -cd '\r' <"$1" | wc -c)
  crlf=$(grep -c $'\r$' "$1" || true)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$cr" ] && [ "$crlf" -eq "$lf" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}
for text in README.txt LICENSE.txt; do
  check "$text has CRLF line endings only" crlf_only "$top/$text"
done
readme=$(tr -d '\r' <"$top/README.txt")
for phrase in "BLEVOX $version for Windows" "blevox-convert.exe\" -n" "cannot be undone" \
  "copy your models" "msiexec /i blevox-$version-win64.msi /qn" "MIT" "Permission is hereby granted" \
  "not yet been run on a real Windows"; do
  check "README.txt says \"$phrase\"" grep -qF -- "$phrase" <<<"$readme"
done
check "README.txt has no Markdown (links, pictures, code fences, headings)" lacks '\]\(|^```|^#' "$readme"
check "README.txt keeps to 80 columns" lacks '^.{81}' "$readme"

# --- The MSI, read on Linux.
echo "=== MSI tables"
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
property() { table Property | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
product_code=$(property ProductCode)
echo "ProductCode $product_code, PackageCode $(msiinfo suminfo "$msi" | sed -n 's/^Revision number (UUID): //p')"
check "ProductVersion is $version" [ "$(property ProductVersion)" = "$version" ]
check "ProductName BLEVOX, Manufacturer BLEVOX" \
  [ "$(property ProductName)/$(property Manufacturer)" = BLEVOX/BLEVOX ]
# Every version must carry the same UpgradeCode, or no upgrade finds the last.
check "UpgradeCode is BLEVOX's own" [ "$(property UpgradeCode)" = "{F4ED5D3D-5DC7-4764-97D4-AAE31C166376}" ]
check "installs per machine (ALLUSERS=1)" [ "$(property ALLUSERS)" = 1 ]
check "a 64-bit package (Template x64;1033)" grep -qx 'Template: x64;1033' <(msiinfo suminfo "$msi")
check "the installed-programs icon is set" [ "$(property ARPPRODUCTICON)" = blevox.ico ]
sequence=$(table InstallExecuteSequence | LC_ALL=C sort -t$'\t' -k3,3n | cut -f1 | tr '\n' ' ')
check "the old version is removed after InstallValidate, before anything is installed" \
  grep -qE '(^| )InstallValidate RemoveExistingProducts InstallInitialize ' <<<"$sequence"
check "an older version is refused over a newer one, with a message" \
  grep -qP '^NOT WIX_DOWNGRADE_DETECTED\tA newer version of BLEVOX is already installed' <(table LaunchCondition)
mkdir "$work/msi-files"
msiextract -C "$work/msi-files" "$msi" >/dev/null
identical=1
for f in "${files[@]}"; do cmp -s "$top/$f" "$work/msi-files/BLEVOX/$f" || identical=0; done
check "the MSI holds the zip's four files, byte for byte, and nothing else" \
  [ "$identical" -eq 1 -a "$(find "$work/msi-files" -type f | wc -l)" -eq 4 ]

# --- A newer version, from the same files, to upgrade to. Its README says
# which it is, so the installed files show which version put them there.
IFS=. read -r major minor _ <<<"$version"
newer=$major.$((minor + 1)).0
mkdir "$work/newer"
cp "$top"/* "$work/newer/"
printf 'Test build %s\r\n' "$newer" >>"$work/newer/README.txt"
newer_msi=$work/blevox-$newer-win64.msi
if cmake -DFILES="$work/newer" -DVERSION="$newer" -DOUTPUT="$newer_msi" -P packaging/windows/make-msi.cmake >"$work/newer.log" 2>&1; then
  pass "make-msi.cmake built a $newer package"
else
  cat "$work/newer.log"; fail "make-msi.cmake built a $newer package"; finish; exit 1
fi
newer_code=$(msiinfo export "$newer_msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
check "the newer version has a product code of its own" [ -n "$newer_code" -a "$newer_code" != "$product_code" ]
for bad in 1.2 1.256.0 1.2.3.4; do
  check "make-msi.cmake refuses the version $bad, which Windows Installer cannot compare" \
    fails cmake -DFILES="$work/newer" -DVERSION=$bad -DOUTPUT="$work/bad.msi" -P packaging/windows/make-msi.cmake
done

# --- Under wine, in a prefix of its own.
echo "=== MSI under wine"
# Mono and Gecko are never needed; winemenubuilder would copy the Start
# menu into this Linux user's desktop menus.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$prefix"
if ! wine wineboot -i >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log"; fail "a fresh wine prefix"; finish; exit 1
fi
wineserver -p 2>/dev/null || true
c=$prefix/drive_c
winpath() { printf 'Z:%s' "${1//\//\\}"; }
msiexec() { wine msiexec "$@" >>"$work/msiexec.log" 2>&1; }
reg_query() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The value NAME of an entry among the installed programs.
arp() { reg_query "$uninstall_key\\$1" /v "$2" | sed -n "s/^    $2    REG_[A-Z_]*    //p"; }
# How many entries among the installed programs are named BLEVOX.
arp_entries() { reg_query "$uninstall_key" /s | grep -c '^    DisplayName    REG_SZ    BLEVOX$' || true; }
# Windows Installer keeps GUIDs in the registry packed: the first three
# groups reversed, the two digits of each later byte swapped.
packed() {
  local g=${1//[\{\}-]/} out="" i
  for ((i = 7; i >= 0; i--)); do out+=${g:i:1}; done
  for ((i = 11; i >= 8; i--)); do out+=${g:i:1}; done
  for ((i = 15; i >= 12; i--)); do out+=${g:i:1}; done
  for ((i = 16; i < 32; i += 2)); do out+=${g:i+1:1}${g:i:1}; done
  printf %s "$out"
}

# The prefix's files and registry, to compare before and after: every
# file and folder on C: but the temporary ones, and every registry value
# with its key (wine's own device records, which come and go, left out).
snapshot() {
  (cd "$c" && find . \( -ipath './windows/temp' -o -ipath './users/*/Temp' -o -ipath './users/*/AppData/Local/Temp' \) -prune -o -print | LC_ALL=C sort) >"$1.files"
  : >"$1.values"
  local hive
  for hive in HKLM HKU; do
    wine reg export "$hive" "$(winpath "$1.$hive.reg")" /y >/dev/null 2>&1
    iconv -f UTF-16 -t UTF-8 "$1.$hive.reg" | tr -d '\r' | awk '
      /^\[/ { key = $0; next }
      /^$/ { next }
      { line = line $0; if (line ~ /\\$/) { sub(/\\$/, "", line); sub(/^ +/, "", line); next } print key "\t" line; line = "" }' |
      grep -v '^\[HKEY_LOCAL_MACHINE\\System\\' >>"$1.values" || true
    iconv -f UTF-16 -t UTF-8 "$1.$hive.reg" | tr -d '\r' >>"$1.registry"
    rm -f "$1.$hive.reg"
  done
  LC_ALL=C sort -o "$1.values" "$1.values"
}

# A user's model, outside the installation: "head skin.0AF tail".
mkdir -p "$c/models"
printf 'head skin.0AF tail' >"$c/models/skin.mdl"
snapshot "$work/before"

pf="$c/Program Files/BLEVOX"
# installed_files_are FOLDER SOURCE [OTHER...]: FOLDER holds the four files
# as they are in SOURCE, and the OTHER files, and nothing else.
installed_files_are() {
  local f
  [ "$(find "$1" -mindepth 1 | wc -l)" -eq $((4 + $# - 2)) ] || return 1
  for f in "${@:3}"; do [ -f "$1/$f" ] || return 1; done
  for f in "${files[@]}"; do cmp -s "$2/$f" "$1/$f" || return 1; done
}

if msiexec /i "$(winpath "$msi")" /qn; then pass "msiexec /i $(basename "$msi") /qn"; else fail "msiexec /i $(basename "$msi") /qn"; fi
check "Program Files\\BLEVOX holds the four files, as in the zip" installed_files_are "$pf" "$top"
check "HKLM\\Software\\BLEVOX records the folder" \
  [ "$(reg_query 'HKLM\Software\BLEVOX' /v InstallDir | sed -n 's/^    InstallDir    REG_SZ    //p')" = 'C:\Program Files\BLEVOX\' ]

# The shortcut: Windows puts a per-machine one in the common Start menu;
# wine 8 puts it in the installing user's.
mapfile -t links < <(find "$c" -path '*/Start Menu/Programs/*' -iname 'BLEVOX.lnk')
check "one Start-menu shortcut BLEVOX.lnk (${links[*]#"$c/"})" [ ${#links[@]} -eq 1 ]
if [ ${#links[@]} -ge 1 ]; then
  lnk_strings=$( { strings -a "${links[0]}"; strings -a -el "${links[0]}"; } )
  check "the shortcut starts C:\\Program Files\\BLEVOX\\blevox.exe" grep -qiF 'C:\Program Files\BLEVOX\blevox.exe' <<<"$lnk_strings"
  # It starts in the user's documents, not among the programs.
  check "the shortcut starts in the user's Documents folder" \
    grep -qiE '^C:\\users\\[^\\]+\\(My )?Documents\\?$' <<<"$lnk_strings"
  icon=$(grep -ioE '[A-Z]:\\windows\\Installer\\[^ ]*\.ico' <<<"$lnk_strings" | head -n1)
  icon_file=$c/${icon#?:\\}; icon_file=${icon_file//\\//}
  icon_file=$(find "$c" -ipath "${icon_file}" 2>/dev/null | head -n1)
  check "the shortcut's icon ($icon) is the program's icon" cmp -s "$root/win32/blevox.ico" "${icon_file:-/nonexistent}"
fi

check "one entry among the installed programs" [ "$(arp_entries)" -eq 1 ]
for pair in "DisplayName=BLEVOX" "DisplayVersion=$version" "Publisher=BLEVOX" \
  "UninstallString=MsiExec.exe /X$product_code" "NoModify=0x1" 'InstallLocation=C:\Program Files\BLEVOX\'; do
  name=${pair%%=*} want=${pair#*=}
  got=$(arp "$product_code" "$name")
  check "installed programs: $name is '$want'" [ "$got" = "$want" ]
done
# Windows Installer shows the icon it registered with the product.
product_icon=$(reg_query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$product_code")" /v ProductIcon |
  sed -n 's/^    ProductIcon    REG_SZ    //p')
product_icon_file=$(find "$c" -ipath "$c/$(sed 's#^.:\\##; s#\\#/#g' <<<"$product_icon")" 2>/dev/null | head -n1)
check "installed programs: the icon ($product_icon) is the program's icon" \
  cmp -s "$root/win32/blevox.ico" "${product_icon_file:-/nonexistent}"

out=$(wine 'C:\Program Files\BLEVOX\blevox-convert.exe' 'C:\models\skin.mdl' 2>&1 | tr -d '\r') || true
echo "blevox-convert.exe: $out"
check "the installed blevox-convert.exe rewrites skin.0AF to ski0.BMP" \
  [ "$(cat "$c/models/skin.mdl")" = 'head ski0.BMP tail' ]
check "the installed blevox-convert.exe reports one reference" grep -qF 'skin.mdl: 1 reference rewritten' <<<"$out"

# --- Upgrade, then the older over the newer.
if msiexec /i "$(winpath "$newer_msi")" /qn; then pass "msiexec /i blevox-$newer /qn over $version"; else fail "msiexec /i blevox-$newer /qn over $version"; fi
check "one entry among the installed programs, of version $newer" \
  [ "$(arp_entries)/$(arp "$newer_code" DisplayVersion)" = "1/$newer" ]
check "the $version entry is gone" [ -z "$(arp "$product_code" DisplayName)" ]
check "Program Files\\BLEVOX holds the $newer files, and no others" installed_files_are "$pf" "$work/newer"
check "one copy of blevox.exe on C:" [ "$(find "$c" -iname blevox.exe | wc -l)" -eq 1 ]
check "one Start-menu shortcut" [ "$(find "$c" -path '*/Start Menu/*' -iname 'BLEVOX*.lnk' | wc -l)" -eq 1 ]
check "the upgrade left the user's model as it was" [ "$(cat "$c/models/skin.mdl")" = 'head ski0.BMP tail' ]

# Windows gives 1603 and shows (or, with /qn, logs) the LaunchCondition's
# message; wine logs no message, and a Linux exit status keeps only the
# low byte of 1603, 67.
status=0
msiexec /i "$(winpath "$msi")" /qn || status=$?
check "msiexec /i blevox-$version /qn over $newer is refused (status $status)" [ "$status" -ne 0 ]
check "after the refusal, $newer is still the one installed" \
  [ "$(arp_entries)/$(arp "$newer_code" DisplayVersion)" = "1/$newer" ]
check "after the refusal, the $newer files are in place" installed_files_are "$pf" "$work/newer"

# --- Uninstall: nothing of it is left.
if msiexec /x "$(winpath "$newer_msi")" /qn; then pass "msiexec /x blevox-$newer /qn"; else fail "msiexec /x blevox-$newer /qn"; fi
snapshot "$work/after"
diff "$work/before.files" "$work/after.files" | grep '^[<>]' >"$work/files.diff" || true
# The Installer folder is Windows Installer's own; it stays, empty.
grep -vxF '> ./windows/Installer' "$work/files.diff" >"$work/files.left" || true
[ -s "$work/files.left" ] && cat "$work/files.left"
check "the files on C: are as before the installation" [ ! -s "$work/files.left" ]
check "C:\\windows\\Installer holds nothing of it" test -z "$(find "$c/windows/Installer" -mindepth 1 2>/dev/null)"
diff "$work/before.values" "$work/after.values" >"$work/values.diff" || true
[ -s "$work/values.diff" ] && head -n 40 "$work/values.diff"
check "the registry's values are as before the installation" [ ! -s "$work/values.diff" ]
traces=$(grep -iE "blevox|${product_code//[\{\}]/}|${newer_code//[\{\}]/}|F4ED5D3D-5DC7-4764-97D4-AAE31C166376|$(packed "$product_code")|$(packed "$newer_code")|$(packed '{F4ED5D3D-5DC7-4764-97D4-AAE31C166376}')" "$work/after.registry" || true)
[ -z "$traces" ] || echo "$traces"
check "no registry key or value names BLEVOX or its codes" [ -z "$traces" ]
check "the user's model is still there, converted" [ "$(cat "$c/models/skin.mdl")" = 'head ski0.BMP tail' ]

# --- Into a folder of the administrator's choice, kept by the upgrade; a
# file of the user's there outlives the uninstallation.
echo "=== MSI with INSTALLDIR"
tools="$c/Tools/BLEVOX"
msiexec /i "$(winpath "$msi")" /qn 'INSTALLDIR=C:\Tools\BLEVOX' || true
check "INSTALLDIR=C:\\Tools\\BLEVOX: the files are there" installed_files_are "$tools" "$top"
check "INSTALLDIR=C:\\Tools\\BLEVOX: nothing in Program Files" test ! -e "$pf"
printf 'mine' >"$tools/mine.mdl"
msiexec /i "$(winpath "$newer_msi")" /qn || true
check "the upgrade to $newer stays in C:\\Tools\\BLEVOX" installed_files_are "$tools" "$work/newer" mine.mdl
check "the upgrade made nothing in Program Files" test ! -e "$pf"
check "installed programs: InstallLocation is C:\\Tools\\BLEVOX\\" [ "$(arp "$newer_code" InstallLocation)" = 'C:\Tools\BLEVOX\' ]
if msiexec /x "$newer_code" /qn; then pass "msiexec /x $newer_code /qn"; else fail "msiexec /x $newer_code /qn"; fi
check "the user's file is all that is left in C:\\Tools\\BLEVOX, unchanged" \
  [ "$(cd "$tools" 2>/dev/null && find . -mindepth 1)" = ./mine.mdl -a "$(cat "$tools/mine.mdl" 2>/dev/null)" = mine ]
check "no entry among the installed programs" [ "$(arp_entries)" -eq 0 ]

finish
