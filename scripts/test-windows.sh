#!/usr/bin/env bash
# The Windows cross-build and its tests: configures the windows preset,
# builds every .exe in build/windows, and runs ctest there, each test under
# wine. All of them share one wine prefix, made once for this run in a
# temporary folder and removed afterwards. Then the packages: the zip and
# the MSI, installed and removed under wine (scripts/test-msi.sh, in a
# prefix of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(nproc)

prefix=$(mktemp -d "${TMPDIR:-/tmp}/blevox-wine-XXXXXX")
export BLEVOX_WINEPREFIX=$prefix
trap 'wine_prefix_remove "$prefix"' EXIT

# One server for the whole run, started before anything runs under wine,
# rather than one started again whenever the short test processes leave it
# idle (without it they still run, only slower). The prefix is made while
# the build runs.
WINEPREFIX=$prefix wineserver -p || echo "test-windows.sh: no persistent wine server; going on without" >&2
scripts/wine-run.sh &
making_prefix=$!

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
wait "$making_prefix"
ctest --preset windows -j "$jobs"
scripts/test-msi.sh
