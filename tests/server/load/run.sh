#!/usr/bin/env bash
# Load test of "/health/": the service's HTTP frame (whole middleware chain, route table, request
# log formatted and written as the service writes it) against a minimal Beast server answering the
# same fixed body, both on every core the shell may use, under wrk with keep-alive connections.
# Needs wrk (Debian package "wrk").
#   tests/server/load/run.sh
#   CONNECTIONS="64 256" LOGS="file null" SLICES=10 SLICE=1 THREADS=4 IO_THREADS=0 tests/server/load/run.sh
# For each log target (a file in the build folder, truncated after every slice so that it takes
# no disk room; /dev/null) both servers run side by side, and wrk takes SLICES slices of SLICE
# seconds of each, at each connection count, taking turns (baseline, service, then the other way
# round), so that a neighbour's load on a shared host weighs on both alike. The sums of the slices
# are compared: requests per second, and CPU time per request of each server's process (user and
# system, from /proc; the service's includes its log writer). IO_THREADS 0 gives each server one
# I/O thread per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }

connections=${CONNECTIONS:-64 256}
logs=${LOGS:-file null}
slices=${SLICES:-10}
slice=${SLICE:-1}
threads=${THREADS:-4}
io=${IO_THREADS:-0}
build=${LOAD_BUILD_DIR:-build-load}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target ridecore >/dev/null
bin="$build/loadserver"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -DBOOST_BEAST_USE_STD_STRING_VIEW -DTOML_EXCEPTIONS=1 -Isrc -Itests \
  tests/server/load/loadserver.cpp "$build/libridecore.a" -o "$bin" \
  $(pkg-config --libs libmariadb hiredis pugixml re2 uuid tomlplusplus) \
  -lboost_system -lboost_thread -lssl -lcrypto -lcurl -lyaml-cpp -ldate-tz -lphonenumber -pthread

logfile="$root/$build/load-requests.log"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -f "$logfile"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }  # user + system CPU time
tick=$(getconf CLK_TCK)
await() {  # port
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/health/" && return 0
    sleep 0.05
  done
  echo "no answer on port $1" >&2
  exit 1
}
# One slice: pid port connections -> "requests seconds ticks p99(us)"; wrk's report on stderr.
measure() {
  local t0 t1 out
  t0=$(ticks "$1")
  out=$(wrk -t"$threads" -c"$3" -d"${slice}s" --latency "http://127.0.0.1:$2/health/")
  t1=$(ticks "$1")
  echo "$out" >&2
  if echo "$out" | grep -q "Non-2xx"; then echo "some requests failed" >&2; exit 1; fi
  echo "$out" | awk -v c=$((t1 - t0)) '
    / requests in / {n = $1; t = $4; sub(/,$/, "", t)
      if (t ~ /ms$/) {sub(/ms$/, "", t); t /= 1000} else if (t ~ /m$/) {sub(/m$/, "", t); t *= 60} else sub(/s$/, "", t)}
    /^ +99%/ {p = $2; v = p + 0; if (p ~ /us$/) q = v; else if (p ~ /ms$/) q = v * 1000; else q = v * 1000000}
    END {printf "%d %s %d %.0f\n", n, t, c, q}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

iodesc=$io; [ "$io" = 0 ] && iodesc="one per core"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores usable, I/O threads: $iodesc" >&2
summary=()
results=()
for target in $logs; do
  case "$target" in
    file) logarg=$logfile;;
    null) logarg=/dev/null;;
    *) echo "unknown log target $target (file, null)" >&2; exit 2;;
  esac
  bport=$(free_port); fport=$(free_port)
  "$bin" baseline "$bport" "$io" & bpid=$!
  "$bin" frame "$fport" "$io" "$logarg" & fpid=$!
  pids=("$bpid" "$fpid")
  await "$bport"; await "$fport"
  declare -A n=() s=() c=() p99=()
  for i in $(seq "$slices"); do
    for conns in $connections; do
      order="baseline service"; (( i % 2 == 0 )) && order="service baseline"
      for who in $order; do
        if [ "$who" = baseline ]; then read -r a b t q < <(measure "$bpid" "$bport" "$conns")
        else read -r a b t q < <(measure "$fpid" "$fport" "$conns"); fi
        k="$who $conns"
        n[$k]=$(( ${n[$k]:-0} + a )); s[$k]=$(awk -v x="${s[$k]:-0}" -v y="$b" 'BEGIN {print x + y}')
        c[$k]=$(( ${c[$k]:-0} + t )); p99[$k]="${p99[$k]:-} $q"
        if [ "$target" = file ]; then : >"$logfile"; fi
      done
    done
  done
  kill "$bpid" "$fpid"; wait "$bpid" "$fpid" 2>/dev/null || true
  pids=()
  for conns in $connections; do
    for who in baseline service; do
      k="$who $conns"
      rate=$(awk -v n="${n[$k]}" -v s="${s[$k]}" 'BEGIN {printf "%.0f", n / s}')
      cpu=$(awk -v c="${c[$k]}" -v n="${n[$k]}" -v hz="$tick" 'BEGIN {printf "%.2f", c * 1000000 / hz / n}')
      # shellcheck disable=SC2086
      results+=("$(printf '%-10s %6s  %-9s %12s %16s %10s' "$target" "$conns" "$who" "$rate" "$cpu" "$(median ${p99[$k]})")")
      eval "rate_$who=$rate cpu_$who=$cpu"
    done
    # shellcheck disable=SC2154
    ratio=$(awk -v a="$rate_service" -v b="$rate_baseline" 'BEGIN {printf "%.2f", a / b}')
    # shellcheck disable=SC2154
    cratio=$(awk -v a="$cpu_service" -v b="$cpu_baseline" 'BEGIN {printf "%.2f", b / a}')
    summary+=("$(printf '%-10s %6s  throughput service/baseline %s   CPU per request baseline/service %s' "$target" "$conns" "$ratio" "$cratio")")
  done
  unset n s c p99
done

echo
echo "$slices slices of ${slice}s per server and connection count, wrk -t$threads, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "log target: file = $build/load-requests.log, null = /dev/null"
printf '%-10s %6s  %-9s %12s %16s %10s\n' "log" "conns" "server" "requests/s" "CPU us/request" "p99 (us)"
printf '%s\n' "${results[@]}"
echo
echo "ratios (target: throughput >= 0.80):"
printf '%s\n' "${summary[@]}"
