#!/usr/bin/env bash
# Load measure of the staff login: POST /v1/authenticate/portal against the built service, the
# very SELECT that the login issues, sent straight to MariaDB, the RS256 signature of its token
# (openssl speed on every core), and the check of the password against its stored Argon2id hash
# (bench/pwhash.cpp: the service's own hasher, four checks at once, with the hash the login checks),
# taking turns for a few rounds in one run. A login costs at least that SELECT, that signature
# and that check on the same cores, so its limit on this machine is the three combined,
# 1 / (1/select_rate + 1/sign_rate + 1/hash_rate); the script prints the login's rate against
# that limit, and the CPU time per login of the service and of MariaDB (from /proc). Within a
# round the four take turns in SLICES slices each, so that a neighbour's load on a shared host
# weighs on the login and on its limit alike.
# The demo row holds its old SHA-512 value; the first login stores it as an Argon2id hash with
# the service's settings (PASSWORD_MEMORY_KIB and PASSWORD_PASSES when set, otherwise the
# service's defaults), and that hash is the one the logins and the hash measure check.
# Needs wrk, mariadb-slap and openssl (Debian packages "wrk", "mariadb-client", "openssl").
#   bench/login-load.sh
#   CONNECTIONS=64 DURATION=10s THREADS=4 ROUNDS=3 SLICES=4 QUERIES=200000 SIGN_SECONDS=10 HASH_SECONDS=10 bench/login-load.sh
#   PASSWORD_MEMORY_KIB=65536 PASSWORD_PASSES=3 bench/login-load.sh   # another hash cost
#   ROUNDS=1 DURATION=600s SAMPLE_EVERY=60 bench/login-load.sh   # long run, memory every minute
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
queries=${QUERIES:-200000}
sign_seconds=${SIGN_SECONDS:-10}
hash_seconds=${HASH_SECONDS:-10}
password_settings=""
[ -n "${PASSWORD_MEMORY_KIB:-}" ] && password_settings+=", \"password-memory-kib\": $PASSWORD_MEMORY_KIB"
[ -n "${PASSWORD_PASSES:-}" ] && password_settings+=", \"password-passes\": $PASSWORD_PASSES"
sample_every=${SAMPLE_EVERY:-0}
slices=${SLICES:-4}
cores=$(nproc)
hz=$(getconf CLK_TCK)
build=${LOAD_BUILD_DIR:-build-load}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target rideportal pwhash >/dev/null

work=$(mktemp -d)
pid=""
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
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
trap 'sql -e "SET GLOBAL general_log = 0; DROP DATABASE IF EXISTS $db" || true; cleanup' EXIT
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
            "auth": { "app-key": "sample-app-key", "certificate-path": "$work/key.pem"$password_settings } },
  "log": { "log-to-file": true, "path": "/dev/null" },
  "cache": { "server": "127.0.0.1", "port": ${TEST_SENTINEL_PORT:-0}, "pass": "${TEST_REDIS_PASS:-}",
             "master-name": "${TEST_CACHE_MASTER:-}", "prefix": "load", "default-expiration": "1m" }
}
JSON
# The login's SELECT as the server ran it, parameters filled in, from the general log. The server
# writes the parameters into the log only for statements prepared while it logs, and the service
# keeps its statements prepared, so the log is on from before the service starts.
sql -e "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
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

sql -e "SET GLOBAL general_log = 0"
select=$(sql -N -B --raw -e "SELECT argument FROM mysql.general_log WHERE command_type = 'Execute'
  AND argument LIKE 'SELECT IFNULL(b.password%tab_login%' AND argument LIKE '%demo@example.com%'
  ORDER BY event_time DESC LIMIT 1" | tr '\n' ' ')
[ -n "$select" ] || { echo "the login's SELECT was not found in the general log" >&2; exit 1; }
# The hash that the first login stored in place of the old value, which every later login checks.
stored=$(sql -N -B --raw "$db" -e "SELECT password FROM tab_login WHERE email = 'demo@example.com'")
case "$stored" in
  '$argon2id$'*) ;;
  *) echo "the first login did not store an Argon2id hash: $stored" >&2; exit 1 ;;
esac
hash_settings=$(echo "$stored" | cut -d'$' -f4)

cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["App"] = "sample-app-key"
LUA

# The server's process, for its CPU time.
db_pid=$(cat "$(sql -N -B -e "SELECT @@pid_file")" 2>/dev/null || true)
[ -n "$db_pid" ] && [ -r "/proc/$db_pid/stat" ] || db_pid=""
ticks() {  # pid -> user + system CPU time in clock ticks
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
  awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}
status_of() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }  # pid, field

# Each round takes its three measures in turns of SLICES slices each (select, signatures, logins,
# again and again), so that what else the host runs meanwhile weighs on the three alike.
slice_of() {  # duration ("10s", "2m", "600") / slices -> whole seconds, at least 1
  local d=$1 n
  case "$d" in *m) n=$(( ${d%m} * 60 ));; *s) n=${d%s};; *) n=$d;; esac
  n=$(( n / slices )); [ "$n" -ge 1 ] || n=1; echo "$n"
}
measure_login() {  # seconds -> requests, seconds, service ticks, MariaDB ticks
  local s0 d0 s1 d1
  s0=$(ticks "$pid"); d0=$(ticks "$db_pid")
  wrk -t"$threads" -c"$connections" -d"$1s" -s "$work/login.lua" \
    "http://127.0.0.1:$port/v1/authenticate/portal" >"$work/wrk.txt"
  s1=$(ticks "$pid"); d1=$(ticks "$db_pid")
  cat "$work/wrk.txt" >&2
  if grep -q "Non-2xx" "$work/wrk.txt"; then echo "some logins failed" >&2; exit 1; fi
  awk -v s="$((s1 - s0))" -v d="$((d1 - d0))" '
    /requests in/ {n = $1; t = $4; sub(/,$/, "", t)
      if (t ~ /ms$/) {sub(/ms$/, "", t); t /= 1000} else if (t ~ /m$/) {sub(/m$/, "", t); t *= 60} else sub(/s$/, "", t)}
    END {print n, t, s, d}' "$work/wrk.txt"
}
measure_select() {  # queries -> queries, seconds, MariaDB ticks
  local secs d0 d1
  d0=$(ticks "$db_pid")
  secs=$(mariadb-slap --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" \
    --create-schema="$db" --concurrency="$connections" --iterations=1 --number-of-queries="$1" \
    --query="$select" | awk '/Average number of seconds/ {print $(NF-1)}')
  d1=$(ticks "$db_pid")
  echo "mariadb-slap: $1 queries over $connections connections in $secs s" >&2
  echo "$1 $secs $((d1 - d0))"
}
measure_hash() {  # seconds -> checks/s of the stored hash (four at once, as in the service), CPU ms per check
  local out
  out=$("$root/$build/pwhash" "$stored" demo-password "$1" "$cores")
  echo "pwhash: $(echo "$out" | awk '{print $3}') checks/s of the stored Argon2id hash ($hash_settings), $cores threads asking" >&2
  echo "$out" | awk '{print $3, $4}'
}
measure_sign() {  # seconds -> RS256 (RSA 2048) signatures/s on every core
  local rate
  rate=$(openssl speed -multi "$cores" -seconds "$1" rsa2048 2>/dev/null |
    awk '/^rsa 2048 bits/ {print $(NF-1)}')
  echo "openssl speed: $rate RSA 2048 signatures/s on $cores cores" >&2
  echo "$rate"
}

login_rps=(); select_qps=(); select_db_ms=(); sign_rate=(); hash_rate=(); hash_ms=(); limits=(); ratios=(); svc_ms=(); db_ms=(); memory=()
login_slice=$(slice_of "$duration"); sign_slice=$(slice_of "$sign_seconds"); hash_slice=$(slice_of "$hash_seconds")
select_slice=$(( queries / slices ))
[ "$select_slice" -ge "$connections" ] || select_slice=$connections
for _ in $(seq "$rounds"); do
  if [ "$sample_every" -gt 0 ]; then
    (t=0; while sleep "$sample_every"; do t=$((t + sample_every))
       echo "$t $(status_of "$pid" VmRSS) $(status_of "$pid" Threads)"; done) >"$work/samples" &
    sampler=$!
  fi
  q=0; qs=0; qd=0; sg=0; hs=0; hc=0; ln=0; lt=0; lsv=0; ldb=0
  for _ in $(seq "$slices"); do
    read -r a b c <<<"$(measure_select "$select_slice")"
    q=$((q + a)); qs=$(awk -v x="$qs" -v y="$b" 'BEGIN {print x + y}'); qd=$((qd + c))
    sg=$(awk -v x="$sg" -v y="$(measure_sign "$sign_slice")" 'BEGIN {print x + y}')
    read -r a b <<<"$(measure_hash "$hash_slice")"
    hs=$(awk -v x="$hs" -v y="$a" 'BEGIN {print x + y}'); hc=$(awk -v x="$hc" -v y="$b" 'BEGIN {print x + y}')
    read -r a b c d <<<"$(measure_login "$login_slice")"
    ln=$((ln + a)); lt=$(awk -v x="$lt" -v y="$b" 'BEGIN {print x + y}'); lsv=$((lsv + c)); ldb=$((ldb + d))
  done
  if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; sampler=""; fi
  sq=$(awk -v q="$q" -v s="$qs" 'BEGIN {printf "%.1f", q / s}')
  sg=$(awk -v x="$sg" -v n="$slices" 'BEGIN {printf "%.1f", x / n}')
  hs=$(awk -v x="$hs" -v n="$slices" 'BEGIN {printf "%.1f", x / n}')
  hc=$(awk -v x="$hc" -v n="$slices" 'BEGIN {printf "%.3f", x / n}')
  lr=$(awk -v n="$ln" -v t="$lt" 'BEGIN {printf "%.2f", n / t}')
  dbms() { awk -v d="$1" -v n="$2" -v hz="$hz" -v db="$db_pid" 'BEGIN {print db == "" ? "n/a" : sprintf("%.3f", d / hz / n * 1000)}'; }
  sdm=$(dbms "$qd" "$q"); dm=$(dbms "$ldb" "$ln")
  sm=$(awk -v s="$lsv" -v n="$ln" -v hz="$hz" 'BEGIN {printf "%.3f", s / hz / n * 1000}')
  lim=$(awk -v a="$sq" -v b="$sg" -v h="$hs" 'BEGIN {printf "%.1f", 1 / (1 / a + 1 / b + 1 / h)}')
  select_qps+=("$sq"); select_db_ms+=("$sdm"); sign_rate+=("$sg"); hash_rate+=("$hs"); hash_ms+=("$hc"); login_rps+=("$lr"); limits+=("$lim")
  ratios+=("$(awk -v a="$lr" -v b="$lim" 'BEGIN {printf "%.2f", a / b}')")
  svc_ms+=("$sm"); db_ms+=("$dm")
  memory+=("$(status_of "$pid" VmRSS)kB/$(status_of "$pid" Threads)thr")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo
echo "rounds: $rounds of $slices slices each, $connections connections, $cores cores"
echo "password hash: Argon2id $hash_settings"
printf '%-28s %12s   %s\n' "" "median" "rounds"
printf '%-28s %12s   %s\n' "SELECT straight to DB /s" "$(median "${select_qps[@]}")" "${select_qps[*]}"
printf '%-28s %12s   %s\n' "RS256 signatures /s" "$(median "${sign_rate[@]}")" "${sign_rate[*]}"
printf '%-28s %12s   %s\n' "Argon2id checks /s" "$(median "${hash_rate[@]}")" "${hash_rate[*]}"
printf '%-28s %12s   %s\n' "limit, the three combined /s" "$(median "${limits[@]}")" "${limits[*]}"
printf '%-28s %12s   %s\n' "staff login (HTTP) /s" "$(median "${login_rps[@]}")" "${login_rps[*]}"
printf '%-28s %12s   %s\n' "service CPU ms per login" "$(median "${svc_ms[@]}")" "${svc_ms[*]}"
printf '%-28s %12s   %s\n' "CPU ms per Argon2id check" "$(median "${hash_ms[@]}")" "${hash_ms[*]}"
printf '%-28s %12s   %s\n' "MariaDB CPU ms per SELECT" "$(median "${select_db_ms[@]}")" "${select_db_ms[*]}"
printf '%-28s %12s   %s\n' "MariaDB CPU ms per login" "$(median "${db_ms[@]}")" "${db_ms[*]}"
printf '%-28s %12s   %s\n' "service memory after round" "" "${memory[*]}"
printf '%-28s %12s   %s\n' "ratio login/limit" "$(median "${ratios[@]}")" "${ratios[*]}"
echo "ratio login/SELECT: $(awk -v a="$(median "${login_rps[@]}")" -v b="$(median "${select_qps[@]}")" 'BEGIN {printf "%.4f", a / b}')"
if [ "$sample_every" -gt 0 ] && [ -s "$work/samples" ]; then
  echo "service memory during the last round (seconds, VmRSS kB, threads):"
  cat "$work/samples"
fi
