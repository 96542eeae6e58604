#!/usr/bin/env bash
# Builds and runs every test: the fuzz targets for a few seconds each, then
# the whole suite in the normal build (warnings as errors) and again with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in fuzz default asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
