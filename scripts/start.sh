#!/usr/bin/env bash
# Installs what is missing, builds both programs, the window program
# `blevox` and the batch command `blevox-convert` (both in build/release,
# qt/ and batch/), and starts the window in the folder this was called
# from, so its lists open where the user is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target blevox blevox-convert)
echo "built: $root/build/release/qt/blevox and $root/build/release/batch/blevox-convert"
exec "$root/build/release/qt/blevox" "$@"
