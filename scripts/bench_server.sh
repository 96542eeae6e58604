#!/usr/bin/env bash
# Throughput of verification, measured side by side in one run on loopback:
#   - vraxeg-server under wrk (keep-alive, 64 connections) at 1, 2, 4 and 8
#     threads, then at half the peak rate for its p99 latency;
#   - vraxeg-tool serve (one process, JSON lines over a pipe);
#   - one vraxeg-tool verify process per request.
# Every request is a getZubSignByte verification of 100 bytes of data with
# the right signature (computed here with hashlib), so every answer is a
# match. A benchmark, not a test: it prints figures and the goals beside
# them and fails only when something does not run or an answer is wrong.
#
# Usage: scripts/bench_server.sh [BUILD_DIR]   (default build/default)
# Environment: DURATION seconds per wrk run (default 10), WRK_THREADS
# (default 4), THREADS the server thread counts (default "1 2 4 8").
# Everything runs on this one machine: the clients take cores from the
# servers, so the figures are a floor of what separate machines give.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
server=$build/server/vraxeg-server
tool=$build/tools/vraxeg-tool
duration=${DURATION:-10}
wrk_threads=${WRK_THREADS:-}
thread_counts=${THREADS:-1 2 4 8}
connections=64
for program in "$server" "$tool"; do
  [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is needed (scripts/setup.sh installs it)" >&2; exit 1; }

# The server's threads and wrk run on cores of their own where there are
# enough: on shared cores wrk's own work would count against the server's
# scaling. The cores are those this script may use (taskset narrows them).
mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
server_cpus=""
wrk_cpus=""
place() {  # place SERVER_THREADS: choose server_cpus, wrk_cpus and wrk_threads
  local n=$1 list
  if (( ${#cpus[@]} >= n + 2 )); then
    server_cpus=$(list=("${cpus[@]:0:n}"); IFS=,; echo "${list[*]}")
    wrk_cpus=$(list=("${cpus[@]:n}"); IFS=,; echo "${list[*]}")
    local rest=$(( ${#cpus[@]} - n ))
    wrk_threads=${WRK_THREADS:-$(( rest < 8 ? rest : 8 ))}
  else
    server_cpus=$(IFS=,; echo "${cpus[*]}")
    wrk_cpus=$server_cpus
    wrk_threads=${WRK_THREADS:-4}
  fi
}

work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/app.key" -out "$work/app.pem" \
  -days 2 -subj /CN=bench 2>/dev/null
(umask 077 && printf '{"appKeys": [{"key": "21646297", "secret": "bench-secret-0"}]}' \
  >"$work/app.json")
printf '{"apps": [{"name": "shop", "config": "app.json", "certificate": "app.pem"}]}' \
  >"$work/service.json"
data=$(python3 -c 'print(("a=1&b=2&order=4711&user=" + "x" * 100)[:100])')
signature=$(python3 -c 'import hashlib, sys
print(hashlib.md5(b"bench-secret-0" + sys.argv[1].encode() + b"bench-secret-0").hexdigest().upper())' "$data")
body="{\"app\":\"shop\",\"method\":\"getZubSignByte\",\"data\":\"$data\",\"expect\":{\"kind\":\"value\",\"value\":\"$signature\"}}"

# wrk's script: delay() paces a connection; with CHECK_ANSWERS=1 every
# answer must be a match. Reading each answer in Lua costs wrk more than
# the server spends on it, so measured runs leave that to a checked run.
cat >"$work/verify.lua" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$body'
local pace = tonumber(os.getenv("PACE_MS") or "0")
if pace > 0 then function delay() return pace end end
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) wrong = 0 end
if os.getenv("CHECK_ANSWERS") == "1" then
  function response(status, headers, body)
    if status ~= 200 or body ~= '{"match":true}' then wrong = wrong + 1 end
  end
end
function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("wrong") end
  io.write(string.format("wrong %d\n", total))
end
EOF

start_server() {
  local threads=$1
  taskset -c "${2:-$server_cpus}" "$server" -c "$work/service.json" --listen 127.0.0.1:0 \
    --threads "$threads" 2>"$work/server.log" &
  pid=$!
  for _ in $(seq 100); do
    port=$(grep -o 'address=127.0.0.1:[0-9]*' "$work/server.log" | cut -d: -f2 || true)
    [[ -n $port ]] && return 0
    sleep 0.05
  done
  echo "vraxeg-server did not start: $(cat "$work/server.log")" >&2
  exit 1
}

stop_server() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

# run_wrk PACE_MS [CPUS] [THREADS]: a checked second, then the measured
# run; prints "<requests/s> <p99 ms>"
run_wrk() {
  local out
  out=$(CHECK_ANSWERS=1 taskset -c "${2:-$wrk_cpus}" wrk -t1 -c4 -d1s \
    -s "$work/verify.lua" "http://127.0.0.1:$port/v1/verify")
  if grep -q 'Non-2xx\|Socket errors' <<<"$out" || ! grep -q '^wrong 0$' <<<"$out"; then
    echo "wrong answers or socket errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  out=$(PACE_MS=$1 taskset -c "${2:-$wrk_cpus}" wrk -t"${3:-$wrk_threads}" -c"$connections" \
    -d"${duration}s" --latency -s "$work/verify.lua" "http://127.0.0.1:$port/v1/verify")
  if grep -q 'Non-2xx\|Socket errors' <<<"$out" || ! grep -q '^wrong 0$' <<<"$out"; then
    echo "wrong answers or socket errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  local rate p99
  rate=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000}
                          else if (v ~ /ms$/) {sub(/ms$/, "", v)}
                          else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}
                          printf "%.3f", v}' <<<"$out")
  echo "$rate $p99"
}

place 8
echo "verify of getZubSignByte, 100 bytes of data; wrk -c$connections -d${duration}s," \
  "keep-alive, loopback; ${#cpus[@]} cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(N server threads on N cores of their own, wrk on the others, up to 8 wrk threads)"
printf '%-34s %14s %12s %12s\n' "what" "requests/s" "per thread" "p99 ms"
declare -A rates
peak=0
peak_threads=1
for threads in $thread_counts; do
  place "$threads"
  start_server "$threads"
  read -r rate p99 < <(run_wrk 0)
  stop_server
  rates[$threads]=$rate
  printf '%-34s %14.0f %12.0f %12s\n' "vraxeg-server --threads $threads" "$rate" \
    "$(python3 -c "print($rate / $threads)")" "$p99"
  if python3 -c "import sys; sys.exit(0 if $rate > $peak else 1)"; then
    peak=$rate
    peak_threads=$threads
  fi
done

# Half the peak: each connection waits PACE_MS between its requests.
# wrk paces in whole milliseconds: a 1 ms pause per connection, and as many
# connections as half the peak needs at that pace (each also waits about
# its answer's time, hence the 1.8).
paced_connections=$(python3 -c "print(max($connections, round($peak / 2 / 1000 * 1.8)))")
place "$peak_threads"
start_server "$peak_threads"
read -r rate p99 < <(connections=$paced_connections run_wrk 1)
stop_server
printf '%-34s %14.0f %12s %12s\n' "  paced to half the peak (-c$paced_connections)" "$rate" "" "$p99"

# Scaling out: three instances of 2 threads on one configuration, each
# under its own wrk at the same time, as a load balancer spreads them.
instances=()
ports=()
place 6
for i in 0 1 2; do
  if (( ${#cpus[@]} >= 8 )); then
    start_server 2 "${cpus[$((2 * i))]},${cpus[$((2 * i + 1))]}"
  else
    start_server 2
  fi
  instances+=("$pid")
  ports+=("$port")
  pid=""
done
outputs=()
for i in 0 1 2; do
  port=${ports[$i]}
  run_wrk 0 "$wrk_cpus" "$(( wrk_threads / 3 > 0 ? wrk_threads / 3 : 1 ))" >"$work/scale-$i.txt" &
  outputs+=($!)
done
for job in "${outputs[@]}"; do wait "$job"; done
for instance in "${instances[@]}"; do kill -TERM "$instance"; wait "$instance" || true; done
combined=$(cat "$work"/scale-*.txt | awk '{sum += $1} END {print sum}')
worst=$(cat "$work"/scale-*.txt | awk '$2 > max {max = $2} END {print max}')
printf '%-34s %14.0f %12s %12s\n' "3 instances x 2 threads (3 wrk)" "$combined" "" "$worst"

# The stdin serve: one process, one request line after another.
lines=200000
python3 - "$work/lines.txt" "$lines" "$data" "$signature" <<'EOF'
import json, sys
path, count, data, signature = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
line = json.dumps({"method": "getZubSignByte", "data": data,
                   "expect": {"kind": "value", "value": signature}})
with open(path, "w") as f:
    f.write((line + "\n") * count)
EOF
begin=$(date +%s.%N)
matches=$("$tool" serve -c "$work/app.json" <"$work/lines.txt" | grep -c '"match":true' || true)
end=$(date +%s.%N)
[[ $matches -eq $lines ]] || { echo "serve: $matches of $lines matched" >&2; exit 1; }
serve_rate=$(python3 -c "print($lines / ($end - $begin))")
printf '%-34s %14.0f %12s %12s\n' "vraxeg-tool serve (stdin)" "$serve_rate" "" ""

# One process per request.
runs=200
begin=$(date +%s.%N)
for _ in $(seq $runs); do
  "$tool" verify -c "$work/app.json" -m getZubSignByte --data "$data" --expect "$signature" \
    >/dev/null
done
end=$(date +%s.%N)
process_rate=$(python3 -c "print($runs / ($end - $begin))")
printf '%-34s %14.1f %12s %12s\n' "vraxeg-tool verify per request" "$process_rate" "" ""

one=${rates[1]:-0}
eight=${rates[8]:-0}
python3 - "$one" "$eight" "$p99" "$serve_rate" "$process_rate" "$peak" <<'EOF'
import sys
one, eight, p99, serve, process, peak = map(float, sys.argv[1:])
def goal(ok):
    return "met" if ok else "NOT met"
print()
if one:
    print("goal >= 50000 verifications/s per server thread: %.0f, %s" % (one, goal(one >= 50000)))
if one and eight:
    print("goal 8 threads >= 6x one thread: %.2fx, %s" % (eight / one, goal(eight >= 6 * one)))
print("goal p99 < 2 ms at half the peak: %.3f ms, %s" % (p99, goal(p99 < 2)))
print("peak against the stdin serve: %.1fx; against a process per request: %.0fx"
      % (peak / serve, peak / process))
EOF
