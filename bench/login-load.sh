#!/usr/bin/env bash
# Load measure of the staff login: POST /v1/authenticate/portal against the built service, and
# the very SELECT that the login issues, sent straight to MariaDB, each over the same number of
# connections, taking turns for a few rounds in one run. The SELECT alone is the limit that a
# login cannot beat; the ratio of the medians shows how close the service comes to it.
# Needs wrk and mariadb-slap (Debian packages "wrk" and "mariadb-client").
#   bench/login-load.sh
#   CONNECTIONS=64 DURATION=10s THREADS=4 ROUNDS=3 QUERIES=20000 bench/login-load.sh
# Uses the test servers of TEST_DB_* when they are set, otherwise starts its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }
command -v mariadb-slap >/dev/null || { echo "mariadb-slap is missing: apt-get install mariadb-client" >&2; exit 2; }

connections=${CONNECTIONS:-64}
duration=${DURATION:-10s}
threads=${THREADS:-4}
rounds=${ROUNDS:-3}
queries=${QUERIES:-20000}
build=${LOAD_BUILD_DIR:-build-load}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target rideportal >/dev/null

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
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
db="login_load_$$"
sql() { mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" "$@"; }
sql -e "CREATE DATABASE $db"
trap 'sql -e "DROP DATABASE IF EXISTS $db" || true; cleanup' EXIT
sql "$db" <db/schema.sql
sql "$db" <db/sample-data.sql

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
cat >"$work/config.json" <<JSON
{
  "app": { "name": "rides" },
  "db": { "user": "$TEST_DB_USER", "pass": "$TEST_DB_PASS", "name": "$db", "host": "$TEST_DB_HOST",
          "port": $TEST_DB_PORT, "max-life-minutes": 5, "max-idle-conns": $connections,
          "max-open-conns": $connections },
  "http": { "port": $port, "prefix": "/v1",
            "auth": { "app-key": "sample-app-key", "certificate-path": "$work/key.pem" } },
  "log": { "log-to-file": true, "path": "/dev/null" },
  "cache": { "server": "127.0.0.1", "port": ${TEST_SENTINEL_PORT:-0}, "pass": "${TEST_REDIS_PASS:-}",
             "master-name": "${TEST_CACHE_MASTER:-}", "prefix": "load", "default-expiration": "1m" }
}
JSON
(cd "$work" && exec "$root/$build/rideportal" >"$work/stdout" 2>&1) & pid=$!

body='{"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="}'
login() {
  curl -s -o "$work/answer" -w '%{http_code}' -X POST "http://127.0.0.1:$port/v1/authenticate/portal" \
    -H 'App: sample-app-key' -H 'Content-Type: application/json' -d "$body"
}
for _ in $(seq 200); do
  [ "$(login 2>/dev/null || true)" = 200 ] && break
  sleep 0.05
done
[ "$(login)" = 200 ] || { echo "the login does not answer 200:" >&2; cat "$work/answer" "$work/stdout" >&2; exit 1; }

# The login's SELECT as the server ran it, parameters filled in, from the general log.
sql -e "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
login >/dev/null
sql -e "SET GLOBAL general_log = 0"
select=$(sql -N -B --raw -e "SELECT argument FROM mysql.general_log WHERE command_type = 'Execute'
  AND argument LIKE 'SELECT%tab_login%sha2%' ORDER BY event_time DESC LIMIT 1" | tr '\n' ' ')
[ -n "$select" ] || { echo "the login's SELECT was not found in the general log" >&2; exit 1; }

cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["App"] = "sample-app-key"
LUA

measure_login() {  # -> requests/s
  wrk -t"$threads" -c"$connections" -d"$duration" -s "$work/login.lua" \
    "http://127.0.0.1:$port/v1/authenticate/portal" >"$work/wrk.txt"
  cat "$work/wrk.txt" >&2
  if grep -q "Non-2xx" "$work/wrk.txt"; then echo "some logins failed" >&2; exit 1; fi
  awk '/Requests\/sec/ {print $2}' "$work/wrk.txt"
}
measure_select() {  # -> queries/s
  local secs
  secs=$(mariadb-slap --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" \
    --create-schema="$db" --concurrency="$connections" --iterations=1 --number-of-queries="$queries" \
    --query="$select" | awk '/Average number of seconds/ {print $(NF-1)}')
  echo "mariadb-slap: $queries queries over $connections connections in $secs s" >&2
  awk -v q="$queries" -v s="$secs" 'BEGIN {printf "%.1f", q / s}'
}

login_rps=(); select_qps=()
for _ in $(seq "$rounds"); do
  select_qps+=("$(measure_select)")
  login_rps+=("$(measure_login)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
l=$(median "${login_rps[@]}"); s=$(median "${select_qps[@]}")
echo
echo "rounds: $rounds, $connections connections"
printf '%-22s %12s   %s\n' "" "per second" "rounds"
printf '%-22s %12s   %s\n' "SELECT straight to DB" "$s" "${select_qps[*]}"
printf '%-22s %12s   %s\n' "staff login (HTTP)" "$l" "${login_rps[*]}"
echo "ratio login/SELECT: $(awk -v a="$l" -v b="$s" 'BEGIN {printf "%.2f", a / b}')"
