#!/usr/bin/env bash
# Load test of "/health/": the service's HTTP frame (whole middleware chain, route table, request
# log formatted and written to /dev/null) against a minimal Beast server answering the same fixed
# body, under the same load, one after the other in one run. Needs wrk (Debian package "wrk").
#   tests/server/load/run.sh            # 64 keep-alive connections, 10 s each
#   CONNECTIONS=64 DURATION=10s THREADS=4 IO_THREADS=4 tests/server/load/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }

connections=${CONNECTIONS:-64}
duration=${DURATION:-10s}
threads=${THREADS:-4}
io=${IO_THREADS:-4}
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

measure() {  # mode -> "requests/s p50 p99" on stdout, wrk's report on stderr
  local mode=$1 port pid out
  port=$(free_port)
  "$bin" "$mode" "$port" "$io" & pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health/" && break
    sleep 0.05
  done
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$port/health/" >"$build/wrk-$mode.txt"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  cat "$build/wrk-$mode.txt" >&2
  out=$(awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print rps, p50, p99}' "$build/wrk-$mode.txt")
  echo "$out"
}

read -r base_rps base_p50 base_p99 < <(measure baseline)
read -r frame_rps frame_p50 frame_p99 < <(measure frame)
echo
printf '%-10s %12s %10s %10s\n' "" "requests/s" "p50" "p99"
printf '%-10s %12s %10s %10s\n' baseline "$base_rps" "$base_p50" "$base_p99"
printf '%-10s %12s %10s %10s\n' service "$frame_rps" "$frame_p50" "$frame_p99"
ratio=$(awk -v a="$frame_rps" -v b="$base_rps" 'BEGIN {printf "%.2f", a / b}')
echo "throughput ratio service/baseline: $ratio (target >= 0.80)"
