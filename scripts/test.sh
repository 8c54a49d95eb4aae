#!/usr/bin/env bash
# Builds and runs the whole test suite: the Linux build, the conversion code
# again under AddressSanitizer and UndefinedBehaviorSanitizer with a bounded
# fuzzing run (FUZZ_SECONDS, a minute by default), the Windows cross-build
# under wine, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
for part in linux windows package; do
  if [ -x "scripts/test-$part.sh" ]; then
    echo "=== $part"
    "scripts/test-$part.sh"
  fi
done
