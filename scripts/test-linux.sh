#!/usr/bin/env bash
# The Linux build and its tests (the linux preset), clang-tidy on its
# sources, then the conversion code under the sanitizers and the fuzzer
# (the sanitize preset).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

# .clang-tidy's checks on every source the build compiles and on the
# headers they include, the build's own generated files left out; any
# finding fails. Windows-only sources are not in this build.
echo "=== clang-tidy"
sources="^$PWD/(batch|bench|conversion|frontend|qt)/"
sources_of_build() {
  grep -oE '"file": "[^"]+"' build/test/compile_commands.json | cut -d'"' -f4 | grep -E "$sources"
}
tidy() {
  if command -v run-clang-tidy >/dev/null; then
    run-clang-tidy -p build/test -j "$jobs" -quiet -header-filter="$sources" "$sources"
  else
    sources_of_build | xargs -P "$jobs" -n 4 clang-tidy -p build/test --quiet --header-filter="$sources"
  fi
}
if ! tidy >build/test/clang-tidy.log 2>&1; then
  grep -v ' warnings generated\.$' build/test/clang-tidy.log
  echo "clang-tidy: the findings above fail the run (.clang-tidy says which checks run and why)"
  exit 1
fi
echo "clang-tidy: $(sources_of_build | wc -l) sources, no finding"

# Once, the POSIX layer without the calls only Linux has: the file layer's
# tests, its contract among them (what needs those calls is skipped there).
cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLEVOX_LINUX_CALLS=OFF \
  -DBLEVOX_QT=OFF -DBLEVOX_BENCH=OFF >/dev/null
cmake --build build/posix -j "$jobs" --target files_tests
(cd build/posix/conversion/files && ctest -j "$jobs" --output-on-failure)

cmake --preset sanitize -DBLEVOX_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
