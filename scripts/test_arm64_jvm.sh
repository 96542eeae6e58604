#!/usr/bin/env bash
# Runs every JVM test and the demo on Debian's OpenJDK 17 for arm64 under
# qemu-user (the arm64-jvm preset), with the library of the arm64 cross
# build. Emulated JVMs take long, so scripts/test.sh leaves this out; the
# JVM tests start the host's packing tool, which the default build makes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross

echo "== default (the host's vraxeg-tool)"
cmake --preset default >/dev/null
cmake --build --preset default --target vraxeg-tool

echo "== arm64-jvm"
cmake --preset arm64-jvm >/dev/null
cmake --build --preset arm64-jvm
ctest --preset arm64-jvm "$@"
