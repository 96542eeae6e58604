#!/usr/bin/env bash
# Builds the library and runs the kit's demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vraxeg vraxeg-demo >/dev/null
./build/default/vraxeg-demo "$@"
