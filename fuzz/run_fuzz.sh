#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS: a bounded run that leaves the seed
# corpus as it is (new inputs go to a scratch corpus).
set -euo pipefail
target=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" -max_total_time="$seconds" -print_final_stats=0 "$scratch" "$seeds" 2>&1 | tail -n 3
