#!/usr/bin/env bash
# The Linux build and its tests, then the conversion code under the sanitizers
# and the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

# Once, the POSIX layer without the calls only Linux has: its contract tests.
cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLEVOX_LINUX_CALLS=OFF \
  -DBLEVOX_QT=OFF -DBLEVOX_BENCH=OFF >/dev/null
cmake --build build/posix -j "$jobs" --target files_tests
build/posix/conversion/files/files_tests --gtest_filter='FileSystemContract/*'

CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBLEVOX_QT=OFF -DBLEVOX_BENCH=OFF -DBLEVOX_SANITIZE=ON -DBLEVOX_FUZZ=ON \
  -DBLEVOX_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
