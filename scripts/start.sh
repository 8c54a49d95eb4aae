#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBLEVOX_TESTS=OFF -DBLEVOX_BENCH=OFF >/dev/null
cmake --build build/release --target blevox
exec build/release/windows/blevox "$@"
