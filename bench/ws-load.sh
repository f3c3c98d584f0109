#!/usr/bin/env bash
# 10,000 websockets open on one process of the service while GET /health/ and the staff login are
# measured: the latencies (median and p99, in microseconds) without and with the sockets, and the
# process's resident memory per open socket. The service is the built one (rideportal, Release)
# and the sockets are its in-app socket, "/v1/notification/ws", opened as the soak's client does:
# signed in as the demo staff user, with its UUID as "id" and its access token as "token", so each
# one passes the token check and is registered on the user's channel. Once they are open, one
# message sent on that channel from one of them must reach every socket; the line "OPEN" gives how
# many it reached and its delivery times (milliseconds). Raises the descriptor limit of the shell
# to its hard limit; both processes need one descriptor per socket and some more.
#   bench/ws-load.sh               # SOCKETS=10000; DEFLATE=1: the clients take up the compression
#                                  # the socket offers, as browsers do
# Uses the test servers of TEST_DB_* when they are set, otherwise starts its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sockets=${SOCKETS:-10000}
build=${LOAD_BUILD_DIR:-build-load}

ulimit -n "$(ulimit -Hn)"
need=$((sockets + 1500))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$need" ]; then
  echo "the descriptor limit $(ulimit -n) is below $need: raise the hard limit (ulimit -Hn as root)" >&2
  exit 2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target rideportal wsload >/dev/null
bin="$build/wsload"

work=$(mktemp -d)
pid=""; cpid=""
cleanup() {
  [ -n "$cpid" ] && kill "$cpid" 2>/dev/null || true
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
db="ws_load_$$"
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
          "port": $TEST_DB_PORT, "max-life-minutes": 5, "max-idle-conns": 8, "max-open-conns": 8 },
  "http": { "port": $port, "prefix": "/v1",
            "auth": { "app-key": "sample-app-key", "certificate-path": "$work/key.pem" } },
  "log": { "log-to-file": true, "path": "/dev/null" },
  "cache": { "server": "127.0.0.1", "port": ${TEST_SENTINEL_PORT:-0}, "pass": "${TEST_REDIS_PASS:-}",
             "master-name": "${TEST_CACHE_MASTER:-}", "prefix": "load", "default-expiration": "1m" }
}
JSON
(cd "$work" && exec "$root/$build/rideportal" >"$work/stdout" 2>&1) & pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health/" && break
  sleep 0.05
done

# The sockets' user: the demo staff user of db/sample-data.sql, signed in.
staff_uuid=5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30
code=$(curl -s -o "$work/answer" -w '%{http_code}' -X POST "http://127.0.0.1:$port/v1/authenticate/portal" \
  -H 'App: sample-app-key' -H 'Content-Type: application/json' \
  -d '{"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="}' || true)
[ "$code" = 200 ] || { echo "the staff login answers $code:" >&2; cat "$work/answer" "$work/stdout" >&2; exit 1; }
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/answer")

rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }  # kB
"$bin" probe "$port" >/dev/null  # warm-up
read -r h50 h99 l50 l99 < <("$bin" probe "$port")
before=$(rss)

mkfifo "$work/hold"
"$bin" open "$port" "/v1/notification/ws?id=$staff_uuid&token=$token" "$sockets" ${DEFLATE:+deflate} <"$work/hold" >"$work/open.txt" & cpid=$!
exec 9>"$work/hold"
for _ in $(seq 1200); do
  grep -q OPEN "$work/open.txt" 2>/dev/null && break
  sleep 0.1
done
cat "$work/open.txt"
sleep 1
after=$(rss)
read -r H50 H99 L50 L99 < <("$bin" probe "$port")
exec 9>&-
wait "$cpid" || true
cpid=""

opened=$(awk '/OPEN/ {print $2}' "$work/open.txt")
echo
printf '%-28s %14s %14s %14s %14s\n' "" "health p50" "health p99" "login p50" "login p99"
printf '%-28s %14s %14s %14s %14s\n' "no websockets (us)" "$h50" "$h99" "$l50" "$l99"
printf '%-28s %14s %14s %14s %14s\n' "$opened websockets open (us)" "$H50" "$H99" "$L50" "$L99"
echo "resident memory: $((before / 1024)) MiB before, $((after / 1024)) MiB with the sockets," \
  "$(awk -v a="$after" -v b="$before" -v n="${opened:-1}" 'BEGIN {printf "%.1f", (a - b) / n}') KiB per open socket"
