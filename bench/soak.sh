#!/usr/bin/env bash
# Soak run of the built service: mixed load for a long while, reporting each part's throughput
# and tail latency and the service's memory after the warm-up and at the end.
#
#   bench/soak.sh                              # ten minutes after a 30 s warm-up
#   DURATION=60 WARMUP=10 bench/soak.sh        # seconds
#   CONNECTIONS=32 THREADS=4 bench/soak.sh     # connections of the busiest parts
#   WS_SOCKETS=50 WS_INTERVAL_MS=200 bench/soak.sh   # open websockets, one message per interval
#
# The parts run side by side, each its own wrk with its own connections:
#   staff logins, member logins, health checks, and the lookups that a signed-in staff user
#   makes (those whose routes answer 200; the others are named and left out), open websockets
#   of the staff user's in-app channel receiving a message per interval (bench/wssoak.cpp), and
#   bookings against fake outside services, each when its route is served.
# Needs wrk (Debian package "wrk"). Uses the test servers of TEST_DB_* (and the Sentinel of
# TEST_SENTINEL_PORT) when they are set, otherwise starts its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }

duration=${DURATION:-600}
warmup=${WARMUP:-30}
connections=${CONNECTIONS:-32}
threads=${THREADS:-4}
ws_sockets=${WS_SOCKETS:-50}
ws_interval=${WS_INTERVAL_MS:-200}
build=${LOAD_BUILD_DIR:-build-load}
app=rides

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target rideportal wssoak >/dev/null

work=$(mktemp -d)
pid=""
db=""
sql() { mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" "$@"; }
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "$db" ] && sql -e "DROP DATABASE IF EXISTS $db" 2>/dev/null || true
  [ -n "${own_servers:-}" ] && bash scripts/test-servers.sh stop "$work/servers" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${TEST_DB_HOST:-}" ]; then
  own_servers=1
  bash scripts/test-servers.sh start "$work/servers" >/dev/null
  # shellcheck disable=SC1091
  source "$work/servers/env"
fi
db="soak_$$"
sql -e "CREATE DATABASE $db"
sql "$db" <db/schema.sql
sql "$db" <db/sample-data.sql

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
cat >"$work/config.json" <<JSON
{
  "app": { "name": "$app" },
  "db": { "user": "$TEST_DB_USER", "pass": "$TEST_DB_PASS", "name": "$db", "host": "$TEST_DB_HOST",
          "port": $TEST_DB_PORT, "max-life-minutes": 5, "max-idle-conns": 64, "max-open-conns": 64 },
  "http": { "port": $port, "prefix": "/v1",
            "auth": { "app-key": "sample-app-key", "certificate-path": "$work/key.pem" } },
  "log": { "log-to-file": true, "path": "/dev/null" },
  "cache": { "server": "127.0.0.1", "port": ${TEST_SENTINEL_PORT:-0}, "pass": "${TEST_REDIS_PASS:-}",
             "master-name": "${TEST_CACHE_MASTER:-}", "prefix": "soak", "default-expiration": "1m" }
}
JSON
(cd "$work" && exec "$root/$build/rideportal" >"$work/stdout" 2>&1) & pid=$!

base="http://127.0.0.1:$port"
staff='{"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="}'
member='{"phonenumber":"+13125550100","pass":"ZGVtby1wYXNzd29yZA=="}'
post() {  # post PATH BODY -> status, answer in $work/answer
  curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base$1" \
    -H 'App: sample-app-key' -H 'Content-Type: application/json' -d "$2"
}
for _ in $(seq 200); do
  [ "$(post /v1/authenticate/portal "$staff" 2>/dev/null || true)" = 200 ] && break
  sleep 0.05
done
[ "$(post /v1/authenticate/portal "$staff")" = 200 ] || {
  echo "the staff login does not answer 200:" >&2; cat "$work/answer" "$work/stdout" >&2; exit 1; }
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/answer")
[ "$(post /v1/authenticate/member "$member")" = 200 ] || {
  echo "the member login does not answer 200:" >&2; cat "$work/answer" >&2; exit 1; }

# The lookups of a signed-in staff user; those not answering 200 are left out with a note.
staff_uuid=5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30
org_uuid=b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10
candidates=(
  "/v1/$app/profile" "/v1/$app/profile/SP" "/v1/$app/organization/type" "/v1/$app/users/contacttype"
  "/v1/$app/users/$staff_uuid/" "/v1/$app/users/portal" "/v1/$app/users/member"
  "/v1/$app/organization/$org_uuid" "/v1/$app/organization/name?name=Demo" "/v1/$app/rides"
  "/v1/$app/visits/" "/v1/$app/users/tokeninfo" "/v1/notification"
)
lookups=()
notes=()
for path in "${candidates[@]}"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$base$path" -H "Token: Bearer $token" || true)
  if [ "$code" = 200 ]; then lookups+=("$path"); else notes+=("lookup $path answers $code: left out"); fi
done
# Without a served lookup the token check alone is measured: a signed-in request to a route that
# is not served yet answers 501 after the check.
token_only=""
if [ "${#lookups[@]}" -eq 0 ]; then
  token_only="/v1/$app/users/tokeninfo"
  lookups=("$token_only")
  notes+=("no lookup is served yet: the part \"token check\" sends GET $token_only, which answers 501 after the token check")
fi

# Bookings and websockets: their routes are probed; the parts run once they are served.
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/v1/$app/rides" -H "Token: Bearer $token" \
  -H 'Content-Type: application/json' -d '{}' || true)
if [ "$code" = 501 ] || [ "$code" = 404 ]; then
  notes+=("bookings: POST /v1/$app/rides answers $code (not served yet): left out")
else
  notes+=("bookings: POST /v1/$app/rides answers $code to an empty booking; the booking load against fake outside services is not written yet: left out")
fi
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/v1/notification/ws?id=$staff_uuid" \
  -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' \
  -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' --max-time 2 || true)
websockets=""
if [ "$code" = 101 ]; then
  websockets=1
else
  notes+=("websockets: /v1/notification/ws answers $code (not served yet): left out")
fi

# One wrk script per part.
cat >"$work/staff.lua" <<LUA
wrk.method = "POST"
wrk.body = '$staff'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["App"] = "sample-app-key"
LUA
cat >"$work/member.lua" <<LUA
wrk.method = "POST"
wrk.body = '$member'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["App"] = "sample-app-key"
LUA
{
  echo 'local paths = {'
  for p in "${lookups[@]}"; do echo "  \"$p\","; done
  echo '}'
  cat <<LUA
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i % #paths) + 1], { ["Token"] = "Bearer $token" })
end
LUA
} >"$work/lookups.lua"

rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }  # KiB
run_parts() {  # run_parts SECONDS TAG
  local secs=$1 tag=$2 quarter=$(( connections / 4 > 0 ? connections / 4 : 1 ))
  local t=$(( threads > 1 ? threads / 2 : 1 ))
  wrk -t"$t" -c"$connections" -d"${secs}s" --latency -s "$work/staff.lua" "$base/v1/authenticate/portal" \
    >"$work/$tag-staff.txt" 2>&1 &
  local w1=$!
  wrk -t1 -c"$quarter" -d"${secs}s" --latency -s "$work/member.lua" "$base/v1/authenticate/member" \
    >"$work/$tag-member.txt" 2>&1 &
  local w2=$!
  wrk -t1 -c"$quarter" -d"${secs}s" --latency "$base/health/" >"$work/$tag-health.txt" 2>&1 &
  local w3=$!
  wrk -t"$t" -c"$connections" -d"${secs}s" --latency -s "$work/lookups.lua" "$base/" \
    >"$work/$tag-lookups.txt" 2>&1 &
  local w4=$!
  local w5=""
  if [ -n "$websockets" ]; then
    "$root/$build/wssoak" "$port" /v1/notification/ws "$staff_uuid" "$ws_sockets" "$secs" "$ws_interval" \
      >"$work/$tag-ws.txt" 2>&1 &
    w5=$!
  fi
  wait $w1 $w2 $w3 $w4
  # A websocket that did not open is counted in the program's line; the run goes on.
  if [ -n "$w5" ]; then wait "$w5" || true; fi
}

echo "warm-up: ${warmup} s"
run_parts "$warmup" warmup
rss_start=$(rss)
echo "soak: ${duration} s, memory after the warm-up $((rss_start / 1024)) MiB"
( while kill -0 "$pid" 2>/dev/null; do echo "$(date +%s) $(rss)"; sleep 10; done ) >"$work/rss.txt" 2>/dev/null &
sampler=$!
run_parts "$duration" soak
kill "$sampler" 2>/dev/null || true
rss_end=$(rss)

# wrk's summary: requests per second, latency percentiles, failed answers.
field() { awk -v k="$2" '$1 == k {print $2}' "$1"; }
report() {  # report NAME FILE
  local f=$2
  [ -f "$f" ] || return 0
  local rps p50 p90 p99 errs
  rps=$(awk '/Requests\/sec/ {print $2}' "$f")
  p50=$(field "$f" 50%); p90=$(field "$f" 90%); p99=$(field "$f" 99%)
  errs=$(awk '/Non-2xx/ {print $NF}' "$f"); errs=${errs:-0}
  local sockerr
  sockerr=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$f"); sockerr=${sockerr:-0}
  printf '%-16s %10s %10s %10s %10s %10s %10s\n' "$1" "$rps" "$p50" "$p90" "$p99" "$errs" "$sockerr"
}
echo
echo "soak of ${duration} s after ${warmup} s of warm-up; service pid $pid"
printf '%-16s %10s %10s %10s %10s %10s %10s\n' part "req/s" p50 p90 p99 non-2xx "sock.err"
report "staff login" "$work/soak-staff.txt"
report "member login" "$work/soak-member.txt"
report "health" "$work/soak-health.txt"
if [ -n "$token_only" ]; then report "token check" "$work/soak-lookups.txt"; else report "lookups" "$work/soak-lookups.txt"; fi
echo
[ -z "$token_only" ] && echo "lookups: ${lookups[*]}"
[ -n "$websockets" ] && echo "websockets ($ws_sockets, a message every $ws_interval ms): $(cat "$work/soak-ws.txt")"
for n in "${notes[@]}"; do echo "note: $n"; done
echo
awk 'NR == 1 {min = $2; max = $2} {if ($2 < min) min = $2; if ($2 > max) max = $2}
     END {if (NR) printf "memory during the soak: %d samples, %.1f to %.1f MiB\n", NR, min / 1024, max / 1024}' \
  "$work/rss.txt"
echo "memory every 10 s (MiB): $(awk '{printf "%.1f ", $2 / 1024}' "$work/rss.txt")"
awk -v a="$rss_start" -v b="$rss_end" 'BEGIN {
  printf "memory (RSS) after the warm-up %.1f MiB, at the end %.1f MiB: %+.1f%%", a / 1024, b / 1024, (b - a) * 100 / a
  if ((b - a) * 100 / a > 10) print " (more than 10% up)"; else print " (within 10%)" }'
