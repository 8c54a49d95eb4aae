#!/usr/bin/env bash
# Builds the program and starts it in the folder this was called from, so
# its lists open where the user is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBLEVOX_TESTS=OFF -DBLEVOX_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target blevox
exec "$root/build/release/qt/blevox" "$@"
