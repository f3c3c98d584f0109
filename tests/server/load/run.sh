#!/usr/bin/env bash
# Load test of "/health/": the service's HTTP frame (whole middleware chain, route table, request
# log formatted and written to /dev/null) against a minimal Beast server answering the same fixed
# body, under the same load, one after the other in one run. Needs wrk (Debian package "wrk").
#   tests/server/load/run.sh            # 64 keep-alive connections, 10 s each
#   CONNECTIONS=64 DURATION=10s THREADS=4 IO_THREADS=4 ROUNDS=3 tests/server/load/run.sh
# The two servers take turns for ROUNDS rounds, so that both meet the same machine load; the
# medians of the rounds are compared.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }

connections=${CONNECTIONS:-64}
duration=${DURATION:-10s}
threads=${THREADS:-4}
io=${IO_THREADS:-4}
rounds=${ROUNDS:-3}
build=${LOAD_BUILD_DIR:-build-load}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target ridecore >/dev/null
bin="$build/loadserver"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -DBOOST_BEAST_USE_STD_STRING_VIEW -DTOML_EXCEPTIONS=1 -Isrc -Itests \
  tests/server/load/loadserver.cpp "$build/libridecore.a" -o "$bin" \
  $(pkg-config --libs libmariadb hiredis pugixml re2 uuid tomlplusplus) \
  -lboost_system -lboost_thread -lssl -lcrypto -lcurl -lyaml-cpp -ldate-tz -lphonenumber -pthread

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system time of a process
tick=$(getconf CLK_TCK)

measure() {  # mode -> "requests/s p50 p99 cpu-us-per-request" on stdout, wrk's report on stderr
  local mode=$1 port pid out before after
  port=$(free_port)
  "$bin" "$mode" "$port" "$io" & pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health/" && break
    sleep 0.05
  done
  before=$(cpu_ticks "$pid")
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$port/health/" >"$build/wrk-$mode.txt"
  after=$(cpu_ticks "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  cat "$build/wrk-$mode.txt" >&2
  out=$(awk -v cpu=$((after - before)) -v tick="$tick" '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
    / requests in / {n=$1} END {printf "%s %s %s %.2f\n", rps, p50, p99, (n > 0 ? cpu * 1000000 / tick / n : 0)}' "$build/wrk-$mode.txt")
  echo "$out"
}

base_rps=(); base_p99=(); base_cpu=(); frame_rps=(); frame_p99=(); frame_cpu=()
for _ in $(seq "$rounds"); do
  read -r r _ p u < <(measure baseline); base_rps+=("$r"); base_p99+=("$p"); base_cpu+=("$u")
  read -r r _ p u < <(measure frame); frame_rps+=("$r"); frame_p99+=("$p"); frame_cpu+=("$u")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# wrk prints latencies with units; in microseconds for the median.
us() { for v in "$@"; do awk -v v="$v" 'BEGIN {n=v+0; if (v ~ /us$/) print n; else if (v ~ /ms$/) print n*1000; else print n*1000000}'; done; }
b_rps=$(median "${base_rps[@]}"); f_rps=$(median "${frame_rps[@]}")
b_p99=$(median $(us "${base_p99[@]}")); f_p99=$(median $(us "${frame_p99[@]}"))
b_cpu=$(median "${base_cpu[@]}"); f_cpu=$(median "${frame_cpu[@]}")
echo
echo "rounds: $rounds, $connections keep-alive connections, $duration each"
printf '%-10s %12s %14s %16s   %s\n' "" "requests/s" "p99 (us)" "CPU us/request" "rounds (requests/s)"
printf '%-10s %12s %14s %16s   %s\n' baseline "$b_rps" "$b_p99" "$b_cpu" "${base_rps[*]}"
printf '%-10s %12s %14s %16s   %s\n' service "$f_rps" "$f_p99" "$f_cpu" "${frame_rps[*]}"
ratio=$(awk -v a="$f_rps" -v b="$b_rps" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "throughput ratio service/baseline: $ratio (target >= 0.80)"
# Server CPU time per request does not depend on how busy the rest of the machine is, so it is
# the steadier comparison on a shared machine.
cpu_ratio=$(awk -v a="$f_cpu" -v b="$b_cpu" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}')
echo "CPU-per-request ratio baseline/service: $cpu_ratio (the throughput the service would reach, relative to the baseline, on a machine of its own)"
