#!/usr/bin/env bash
# fuzz-long.sh SECONDS: builds the fuzz preset, runs every fuzz target at
# once for SECONDS, each on a scratch copy of its seed corpus, merges what
# the runs found back into fuzz/corpus/<name>/ (libFuzzer's -merge=1 keeps
# only the inputs that reach new edges), and prints a table of executions,
# executions per second and coverage (cov and ft of libFuzzer's last
# status line) per target. A finding (crash, leak, time-out, out of
# memory) fails the script and names the artifact, kept in
# build/fuzz-long/artifacts/; that target's inputs are not merged.
#
# FUZZ_TARGETS="a b" runs only those targets (names without _fuzz).
# FUZZ_RSS_LIMIT_MB (default 2048) caps each target's memory.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 1 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

root=$PWD
bin=$root/build/fuzz/fuzz
out=$root/build/fuzz-long
rm -rf "$out/logs"
mkdir -p "$out/artifacts" "$out/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a names <<<"$FUZZ_TARGETS"
else
  names=()
  for source in fuzz/*_fuzz.cc; do
    name=$(basename "$source" _fuzz.cc)
    names+=("$name")
  done
fi

# A smaller quarantine keeps two dozen sanitised processes within memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

declare -A pids
for name in "${names[@]}"; do
  target=$bin/${name}_fuzz
  if [[ ! -x $target ]]; then
    echo "no fuzz target $target" >&2
    exit 2
  fi
  mkdir -p "fuzz/corpus/$name" "$scratch/$name/corpus"
  cp -R "fuzz/corpus/$name/." "$scratch/$name/corpus/"
  # Each run works in its own directory, so files a target writes stay there.
  (cd "$scratch/$name" && exec "$target" -max_total_time="$seconds" -timeout=60 \
     -rss_limit_mb="$rss_limit" -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
     corpus >"$out/logs/$name.log" 2>&1) &
  pids[$name]=$!
done

failed=()
for name in "${names[@]}"; do
  if ! wait "${pids[$name]}"; then failed+=("$name"); fi
done

# Merge back into the seeds what the runs added, minimised: an input comes
# back only when it reaches an edge the seeds do not (hit counts left out,
# or every run would bring back hundreds).
declare -A added
for name in "${names[@]}"; do
  added[$name]=0
  [[ " ${failed[*]} " == *" $name "* ]] && continue
  before=$(find "fuzz/corpus/$name" -type f | wc -l)
  if ! "$bin/${name}_fuzz" -merge=1 -use_counters=0 -rss_limit_mb="$rss_limit" \
    -artifact_prefix="$out/artifacts/$name-" "fuzz/corpus/$name" "$scratch/$name/corpus" \
    >"$out/logs/$name.merge.log" 2>&1; then
    failed+=("$name")
  fi
  after=$(find "fuzz/corpus/$name" -type f | wc -l)
  added[$name]=$((after - before))
done

stat() {  # stat NAME LOG: a stat:: value of libFuzzer's final report
  sed -n "s/^stat::$1: *//p" "$2" | tail -n 1
}
printf '%-22s %12s %10s %7s %8s %6s  %s\n' target execs execs/s cov ft added result
for name in "${names[@]}"; do
  log=$out/logs/$name.log
  status=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  result=ok
  if [[ " ${failed[*]} " == *" $name "* ]]; then
    artifact=$(sed -n "s/.*Test unit written to \(.*\)/\1/p" "$log" "$out/logs/$name.merge.log" \
      2>/dev/null | tail -n 1)
    result="FINDING ${artifact:-see $log}"
  fi
  printf '%-22s %12s %10s %7s %8s %6s  %s\n' "$name" \
    "$(stat number_of_executed_units "$log")" "$(stat average_exec_per_sec "$log")" \
    "${cov:--}" "${ft:--}" "${added[$name]}" "$result"
done
echo "logs in $out/logs"

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
