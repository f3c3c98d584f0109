#!/usr/bin/env bash
# Soak run of the built service: mixed load for a long while, reporting each part's throughput
# and tail latency and the service's memory after the warm-up, every few seconds and at the end.
#
#   bench/soak.sh                              # ten minutes after a 120 s warm-up
#   DURATION=60 WARMUP=10 bench/soak.sh        # seconds
#   CONNECTIONS=32 THREADS=4 bench/soak.sh     # connections of the busiest parts
#   WS_SOCKETS=50 WS_INTERVAL_MS=200 bench/soak.sh   # open websockets, one message per interval
#   BOOKING_RATE=5 BOOKING_CONNECTIONS=2 bench/soak.sh   # bookings a second; 0 leaves them out
#   KEEP_BOOKINGS=1 bench/soak.sh              # keep the booked rows (see prune below)
#   SETTLE=10 bench/soak.sh                    # seconds without load before the memory is read
#   SAMPLE_SECONDS=2 bench/soak.sh             # samples more often (the slopes of a short soak)
#   SAMPLES_DIR=/tmp/s bench/soak.sh           # keep the samples (samples.txt, malloc.txt) there
#   RUN_UNDER="heaptrack -o /tmp/s/ht" bench/soak.sh   # the service runs under this command
#
# The parts run side by side (in the warm-up too), each its own wrk with its own connections:
#   staff logins, member logins, health checks, the lookups that a signed-in staff user makes
#   (those whose routes answer 200; the others are named and left out), open websockets of the
#   staff user's in-app channel receiving a message per interval (bench/wssoak.cpp, signed in
#   with the staff user's token), and ride bookings (POST <prefix>/<app>/rides, cycling through
#   to_visit, roundtrip, roundtrip_call and from_visit_call) by a staff user of the soak's own for
#   the demo member at a provider the script adds, at a fixed rate.
# The bookings and their background notifications reach fakes of the outside services on
# loopback (bench/soakfakes.py): the ride-hailing API, the SMS API, the URL shortener and an SMTP
# server; every other outside address of the configuration points at a fake that answers 503
# and counts. The report names what each fake received, the booking answers by status, and the
# service's error lines, so a booking path or notification that fails quietly shows.
# The heap grows for the first minute or two (the database connections prepare and keep their
# statements) and is flat after it: hence the 120 s warm-up.
# Every SAMPLE_SECONDS (10), from the warm-up on, the script samples the service's resident memory, its thread
# count, the server's prepared statements and the service's database connections, and the
# allocator's own view from inside the service (bench/mallocstats.cpp, loaded with LD_PRELOAD).
# The report gives the memory after the warm-up and at the end, each read SETTLE seconds (10)
# after that part's load stopped, and the slope of the samples under load over the soak and over
# its last half (least squares, MiB and per cent per 10 minutes), of the resident memory and of
# the allocator's. The resident memory under load swings with the sign-ins running at the moment:
# each password hash maps its work memory (19 MiB by default) outside the allocator; the
# allocator's resident memory leaves that out but holds the freed pages that it gives back within
# about a second (its "dirty" pages), which the samples once settled show.
# Needs wrk (Debian package "wrk") and python3. Uses the test servers of TEST_DB_* (and the
# Sentinel of TEST_SENTINEL_PORT) when they are set, otherwise starts its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 2; }

duration=${DURATION:-600}
warmup=${WARMUP:-120}
connections=${CONNECTIONS:-32}
threads=${THREADS:-4}
ws_sockets=${WS_SOCKETS:-50}
ws_interval=${WS_INTERVAL_MS:-200}
every=${SAMPLE_SECONDS:-10}
build=${LOAD_BUILD_DIR:-build-load}
app=rides

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target rideportal wssoak mallocstats >/dev/null

work=$(mktemp -d)
pid=""
db=""
sql() { mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" "$@"; }
fakes=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${runner:-}" ] && { wait "$runner" 2>/dev/null || true; }
  [ -n "$fakes" ] && kill "$fakes" 2>/dev/null && wait "$fakes" 2>/dev/null || true
  [ -n "${pruner:-}" ] && kill "$pruner" 2>/dev/null || true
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
# What the bookings need besides the demo rows: a provider with its NPI key and organisation, and
# a staff user of its own who books (so that the booking messages to the dispatcher do not reach
# the demo staff user's websockets).
booker='{"email":"soak-dispatcher@example.com","pass":"ZGVtby1wYXNzd29yZA=="}'
sql "$db" <<'SQL'
INSERT INTO tab_provider (provider_uuid, provider_internal_id, provider_muk_id, provider_name, organization_name,
                          created_user)
SELECT 'e1d2c3b4-a5f6-4e7d-8c9b-0a1b2c3d4e50', 'SOAK000001', 'SOAK-MUK-1', 'Soak Clinic', 'Soak Clinic', user_id
  FROM tab_user WHERE user_uuid = '5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30';
INSERT INTO tab_provider_key (provider_id, internal_id, plan_code, created_user)
SELECT provider_id, 'SOAK000001', 'PLAN-1', created_user FROM tab_provider WHERE provider_internal_id = 'SOAK000001';
INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name,
                              organization_description, organization_reference_id)
SELECT 'f0e1d2c3-b4a5-4f6e-9d8c-7b6a5f4e3d20', t.organization_type_id, 'Soak Clinic', 'Soak Clinic', p.provider_id
  FROM tab_organization_type t, tab_provider p
 WHERE t.organization_type_key = 'provider' AND p.provider_internal_id = 'SOAK000001';
INSERT INTO tab_user (user_uuid, `name`, gender, member_type, user_test)
VALUES ('c3a1e5f7-2b4d-4c6e-8f0a-1b3d5f7a9c20', 'Soak Dispatcher', 'U', 'S', 1);
INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`)
SELECT 'd4b2f6a8-3c5e-4d7f-9a1b-2c4e6a8b0d30', user_id, 'soak-dispatcher@example.com', '+13125550102',
       'a5c3e7b9-4d6f-4e8a-8b2c-3d5f7b9c1e40', sha2('demo-password', 512)
  FROM tab_user WHERE user_uuid = 'c3a1e5f7-2b4d-4c6e-8f0a-1b3d5f7a9c20';
INSERT INTO tab_profile_login (profile_id, login_id, organization_id)
SELECT p.profile_id, l.login_id, o.organization_id
  FROM tab_profile p, tab_login l, tab_organization o
 WHERE p.`key` = 'SP' AND l.login_uuid = 'd4b2f6a8-3c5e-4d7f-9a1b-2c4e6a8b0d30'
   AND o.organization_uuid = 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10';
SQL

# The outside services of a booking and its notifications, on loopback (bench/soakfakes.py).
python3 bench/soakfakes.py "$work/fakes.json" "$work/fakes-counts.json" >"$work/fakes.log" 2>&1 &
fakes=$!
for _ in $(seq 100); do [ -s "$work/fakes.json" ] && break; sleep 0.05; done
[ -s "$work/fakes.json" ] || { echo "the fake outside services did not start:" >&2; cat "$work/fakes.log" >&2; exit 1; }
fake() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/fakes.json" "$1"; }
ride_hailing="http://127.0.0.1:$(fake ride-hailing)"
sms="http://127.0.0.1:$(fake sms)"
shortener="http://127.0.0.1:$(fake shortener)"
smtp_port=$(fake smtp)
other="http://127.0.0.1:$(fake other)"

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
             "master-name": "${TEST_CACHE_MASTER:-}", "prefix": "soak", "default-expiration": "1m" },
  "lyft": { "key": "soak-client", "secret": "soak-secret", "token": "soak-refresh", "api-url": "$ride_hailing" },
  "lyft-prod": { "key": "soak-client", "secret": "soak-secret", "token": "soak-refresh" },
  "twilio": { "account": "ACsoak", "token": "soak-token", "sender": "+13125550190", "api-url": "$sms" },
  "email": { "server": "127.0.0.1", "port": $smtp_port, "user": "soak", "pass": "soak",
             "sender": "Rides <noreply@soak.test>" },
  "google-shortener": { "api-key": "soak-key", "api-url": "$shortener" },
  "notification": { "portal-url": "https://portal.soak.test/", "copy-phone": "+13125550191",
                    "copy-email": "monitor@soak.test" },
  "maps": { "api-url": "$other" },
  "zrq": { "url": "$other" }, "tanzo": { "url": "$other" }, "eligibility": { "url": "$other" },
  "provider-directory": { "url": "$other" }
}
JSON
# RUN_UNDER's command (heaptrack, say) starts the service itself: its pid is found as the
# program listening on the port.
read -r -a run_under <<<"${RUN_UNDER:-}"
(cd "$work" && MALLOCSTATS_FILE="$work/malloc.txt" MALLOCSTATS_PROGRAM=rideportal MALLOCSTATS_INTERVAL="$every" \
  LD_PRELOAD="$root/$build/libmallocstats.so${LD_PRELOAD:+:$LD_PRELOAD}" \
  exec "${run_under[@]}" "$root/$build/rideportal" >"$work/stdout" 2>&1) & pid=$!
runner=""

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
if [ "${#run_under[@]}" -gt 0 ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != rideportal ]; then
  runner=$pid
  pid=$(pgrep -n -x rideportal -P "$runner" || pgrep -n -x rideportal -P "$(pgrep -d, -P "$runner")") || {
    echo "the service's process under RUN_UNDER was not found" >&2; exit 1; }
fi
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

# Bookings: posted by the soak's own staff user for the demo member at the soak's provider, two
# days ahead, cycling through the trip types (one or two dispatches, or a will-call return).
[ "$(post /v1/authenticate/portal "$booker")" = 200 ] || {
  echo "the booking staff user's login does not answer 200:" >&2; cat "$work/answer" >&2; exit 1; }
booker_token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/answer")
member_uuid=9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d650
booking_conns=${BOOKING_CONNECTIONS:-2}
booking_rate=${BOOKING_RATE:-5}
booking_pause=$(( booking_conns * 1000 / (booking_rate > 0 ? booking_rate : 1) ))
cat >"$work/booking.lua" <<LUA
-- Each connection books, then pauses ${booking_pause} ms: about $booking_rate bookings a second in all.
local trips = { "to_visit", "roundtrip", "roundtrip_call", "from_visit_call" }
local threads = {}
local next_thread = 0
function setup(thread)
  next_thread = next_thread + 1
  thread:set("tid", next_thread)
  table.insert(threads, thread)
end
function init(args)
  n = 0
  statuses = {}
  failed = ""
end
function delay() return $booking_pause end
local function stamp(t) return os.date("!%Y-%m-%dT%H:%M:%SZ", t) end
function request()
  n = n + 1
  local day = (math.floor(os.time() / 86400) + 2) * 86400
  local trip = trips[(n % #trips) + 1]
  local body = string.format('{"user_uuid":"$member_uuid","user_consent":true,'
    .. '"origin":{"id":"home1","name":"Home","lat":41.1,"lng":-87.1,"address":"1 Main St"},'
    .. '"destination":{"id":"clinic1","name":"Soak Clinic","lat":41.9,"lng":-87.9,"address":"9 Lake St"},'
    .. '"raw_provider":{"orgName":"Soak Clinic","fivePartKeyGroups":[{"providerNum":"SOAK000001"}]},'
    .. '"trip_type":{"key":"%s","value":"%s"},"pickup_time":"%s","return_time":"%s",'
    .. '"visit_date":"%s","visit_time":"%s","visit_external_id":"SOAK-%d-%d","distance":3.5}',
    trip, trip, stamp(day + 10 * 3600), stamp(day + 13 * 3600), stamp(day + 11 * 3600), stamp(day + 11 * 3600),
    tid, n)
  return wrk.format("POST", nil, { ["Token"] = "Bearer $booker_token", ["Content-Type"] = "application/json" }, body)
end
function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
  if (status < 200 or status > 299) and failed == "" then failed = tostring(status) .. " " .. body end
end
function done(summary, latency, requests)
  local all, first = {}, ""
  for _, t in ipairs(threads) do
    for status, count in pairs(t:get("statuses")) do all[status] = (all[status] or 0) + count end
    if first == "" then first = t:get("failed") end
  end
  local keys = {}
  for status in pairs(all) do table.insert(keys, status) end
  table.sort(keys)
  local parts = {}
  for _, status in ipairs(keys) do table.insert(parts, status .. " x " .. all[status]) end
  print("booking answers: " .. table.concat(parts, ", "))
  if first ~= "" then print("first failed booking: " .. string.sub(string.gsub(first, "%s+", " "), 1, 300)) end
end
LUA
bookings=""
code=$(curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base/v1/$app/rides" -H "Token: Bearer $booker_token" \
  -H 'Content-Type: application/json' -d '{}' || true)
if [ "$booking_rate" -le 0 ]; then
  notes+=("bookings: BOOKING_RATE=$booking_rate: left out")
elif [ "$code" = 501 ] || [ "$code" = 404 ]; then
  notes+=("bookings: POST /v1/$app/rides answers $code (not served yet): left out")
else
  # One booking of the load's own kind must succeed before the part runs.
  wrk -t1 -c1 -d1s -s "$work/booking.lua" "$base/v1/$app/rides" >"$work/booking-probe.txt" 2>&1 || true
  if grep -q '^booking answers: 200 x' "$work/booking-probe.txt" && ! grep -q '^first failed booking' "$work/booking-probe.txt"; then
    bookings=1
  else
    notes+=("bookings: the probe's bookings failed: left out ($(grep '^booking answers\|^first failed' "$work/booking-probe.txt" | tr '\n' ' '))")
    { echo "the probe's bookings failed; the service's last lines:"; grep -v "^{\"id\"" "$work/stdout" | tail -n 20; } >&2
  fi
fi

# Websockets of the demo staff user, signed in with its token in the query.
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/v1/notification/ws?id=$staff_uuid&token=$token" \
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
# One sample: unix time, resident KiB, threads, the server's prepared statements (every
# connection's; the soak's database is the only one in use on the test servers), the service's
# open connections to its database.
sample() {
  local now proc db_now
  now=$(date +%s)
  proc=$(awk '/^VmRSS/ {r = $2} /^Threads/ {t = $2} END {print r, t}' "/proc/$pid/status" 2>/dev/null) || return 1
  db_now=$(sql -N -B -e "SELECT (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
                                  WHERE VARIABLE_NAME = 'PREPARED_STMT_COUNT'),
                                 (SELECT COUNT(*) FROM information_schema.PROCESSLIST
                                  WHERE DB = '$db' AND ID <> CONNECTION_ID())" 2>/dev/null | tr '\t' ' ')
  echo "$now $proc ${db_now:-- -}"
}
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
    "$root/$build/wssoak" "$port" /v1/notification/ws "$staff_uuid" "$ws_sockets" "$secs" "$ws_interval" "$token" \
      >"$work/$tag-ws.txt" 2>&1 &
    w5=$!
  fi
  local w6=""
  if [ -n "$bookings" ]; then
    wrk -t1 -c"$booking_conns" -d"${secs}s" --latency -s "$work/booking.lua" "$base/v1/$app/rides" \
      >"$work/$tag-booking.txt" 2>&1 &
    w6=$!
  fi
  wait $w1 $w2 $w3 $w4 $w6
  # A websocket that did not open is counted in the program's line; the run goes on.
  if [ -n "$w5" ]; then wait "$w5" || true; fi
}

# The booked rows are deleted once they are 5 s old (every 2 s): the lookups' ride, visit and
# member lists are not paged and carry the visits and rides, so they would otherwise grow with
# every booking and measure a heavier load at the end than at the start. KEEP_BOOKINGS=1 keeps them.
prune() {
  while sleep 2; do
    sql "$db" -e "
      CREATE TEMPORARY TABLE old_ride AS SELECT ride_id FROM tab_ride WHERE create_date < NOW() - INTERVAL 5 SECOND;
      CREATE TEMPORARY TABLE old_history AS
        SELECT ride_history_id FROM tab_ride_history WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_ride_route_history WHERE ride_history_id IN (SELECT ride_history_id FROM old_history);
      DELETE FROM tab_ride_passenger_history WHERE ride_history_id IN (SELECT ride_history_id FROM old_history);
      DELETE FROM tab_ride_driver_history WHERE ride_history_id IN (SELECT ride_history_id FROM old_history);
      DELETE FROM tab_ride_vehicle_history WHERE ride_history_id IN (SELECT ride_history_id FROM old_history);
      DELETE FROM tab_ride_history WHERE ride_history_id IN (SELECT ride_history_id FROM old_history);
      DELETE FROM tab_ride_route WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_ride_passenger WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_ride_driver WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_ride_vehicle WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_notification WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_ride WHERE ride_id IN (SELECT ride_id FROM old_ride);
      DELETE FROM tab_visit WHERE created_date < NOW() - INTERVAL 5 SECOND;" || true
  done
}
pruner=""
if [ -n "$bookings" ] && [ -z "${KEEP_BOOKINGS:-}" ]; then
  prune >/dev/null 2>&1 &
  pruner=$!
fi

echo "warm-up: ${warmup} s"
( while kill -0 "$pid" 2>/dev/null; do sample; sleep "$every"; done ) >"$work/warmup-samples.txt" 2>/dev/null &
sampler=$!
run_parts "$warmup" warmup
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
# The memory after the warm-up and at the end is read once the load has stopped and settled: the
# sign-ins still queued have finished (each running password hash maps its work memory outside
# the allocator and gives it back at its end) and the allocator has given back the freed pages.
settle=${SETTLE:-10}
sleep "$settle"
rss_start=$(rss)
soak_start=$(date +%s)
echo "soak: ${duration} s, memory after the warm-up $((rss_start / 1024)) MiB"
# The first sample waits one interval: the soak's load is then under way.
# The samples end with the load's duration: a part's client may take a moment more to finish
# (its last answers, its sockets' close), while the load has already stopped.
soak_end=$((soak_start + duration))
( sleep "$every"; while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$soak_end" ]; do sample; sleep "$every"; done ) \
  >"$work/samples.txt" 2>/dev/null &
sampler=$!
run_parts "$duration" soak
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sleep "$settle"
rss_end=$(rss)
[ -n "$pruner" ] && { kill "$pruner" 2>/dev/null; wait "$pruner" 2>/dev/null || true; }
# The fakes write what they received when they stop; the service's notification tasks get a
# moment to finish first.
sleep 1
kill "$fakes" 2>/dev/null && wait "$fakes" 2>/dev/null || true
fakes=""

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
[ -n "$bookings" ] && report "bookings" "$work/soak-booking.txt"
echo
[ -z "$token_only" ] && echo "lookups: ${lookups[*]}"
[ -n "$websockets" ] && echo "websockets ($ws_sockets, a message every $ws_interval ms): $(cat "$work/soak-ws.txt")"
if [ -n "$bookings" ]; then
  echo "bookings ($booking_conns connections, about $booking_rate a second): $(grep -h '^booking answers\|^first failed' "$work/soak-booking.txt" | tr '\n' ' ')"
  # What the fakes received over the whole run (probe and warm-up included), and the service's
  # error lines: a booking path or notification task that fails quietly shows here.
  python3 - "$work/fakes-counts.json" <<'PY'
import json, sys
try:
    counts = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    print("fakes: no counts (the fake outside services did not stop cleanly)")
    sys.exit(0)
for name, c in counts.items():
    total = sum(c["calls"].values())
    calls = ", ".join(f"{what} {n}" for what, n in c["calls"].items())
    line = f"fake {name}: {total} calls" + (f" ({calls})" if calls else "")
    if c["failed"]:
        line += "; answered outside 2xx: " + ", ".join(f"{what} x {n}" for what, n in c["failed"].items())
    if name != "other" and total == 0:
        line += "  <- nothing reached this fake"
    print(line)
PY
  # A websocket closed by its client at the end of a part prints "End of file": no fault.
  grep -i 'error' "$work/stdout" | grep -v 'websocket: End of file' >"$work/errors.txt" || true
  errors=$(wc -l <"$work/errors.txt")
  echo "service error lines (websocket closes aside): $errors$( [ "$errors" -gt 0 ] && echo " (first: $(head -n1 "$work/errors.txt" | cut -c1-200))")"
fi
for n in "${notes[@]}"; do echo "note: $n"; done
echo
awk 'NR == 1 {min = $2; max = $2} {if ($2 < min) min = $2; if ($2 > max) max = $2}
     END {if (NR) printf "memory during the soak: %d samples, %.1f to %.1f MiB\n", NR, min / 1024, max / 1024}' \
  "$work/samples.txt"
echo "memory every $every s (MiB): $(awk '{printf "%.1f ", $2 / 1024}' "$work/samples.txt")"
# Least-squares slope of the "unix-time MiB" lines on its input from FROM to TO (unix times), in
# MiB and per cent of the first value per 10 minutes.
slope() {  # slope FROM TO < lines "unix-time MiB"
  awk -v from="$1" -v to="$2" '$1 >= from && $1 <= to {n++; x = $1 - from; y = $2; sx += x; sy += y; sxx += x * x; sxy += x * y
                                              if (n == 1) first = y}
    END {
      if (n < 3) { print "too few samples"; exit }
      d = n * sxx - sx * sx
      b = (n * sxy - sx * sy) / d * 600
      printf "%+.2f MiB per 10 min (%+.2f%%)", b, b * 100 / first
    }'
}
rss_mib() { awk '{print $1, $2 / 1024}' "$work/samples.txt"; }
awk 'NR == 1 {t0 = $3; n0 = $4; c0 = $5} {t = $3; n = $4; c = $5; if ($3 > tmax) tmax = $3}
     END {if (!NR) exit
          printf "threads: %d after the warm-up, %d at the end, at most %d\n", t0, t, tmax
          if (c0 > 0 && c > 0)
            printf "prepared statements on the server: %d on %d connections after the warm-up (%.1f each), %d on %d at the end (%.1f each)\n", n0, c0, n0 / c0, n, c, n / c}' \
  "$work/samples.txt"
# The allocator's view from inside the service at the soak's first and last samples.
if [ -s "$work/malloc.txt" ]; then
  # The first and last samples under load, and the last of each settling pause (after the
  # warm-up's load and after the soak's).
  awk -v from="$((soak_start + every))" -v s0="$((soak_start - settle))" -v s1="$soak_start" -v e0="$soak_end" '
    function show(line,   f, i, kv, out) {
      n = split(line, f, " "); out = f[2]
      for (i = 3; i <= n; i++) { split(f[i], kv, "="); out = out " " kv[1] "=" (kv[1] == "arenas" ? kv[2] : sprintf("%.1fMiB", kv[2] / 1048576)) }
      return out }
    $1 >= from && $1 <= e0 {if (!first) first = $0; last = $0}
    $1 > s0 && $1 <= s1 {settled0 = $0} $1 > e0 {settled1 = $0}
    END {if (first) {print "allocator at the soak'"'"'s first sample: " show(first); print "allocator at its last sample:      " show(last)}
         if (settled0) print "allocator settled after the warm-up: " show(settled0)
         if (settled1) print "allocator settled at the end:        " show(settled1)}' \
    "$work/malloc.txt"
  # The allocator's resident memory leaves out what is mapped outside it (the password hashes' work
  # memory, thread stacks): its slope shows whether the heap itself keeps growing.
  resident_mib() {
    awk '$2 == "jemalloc" {for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "resident") print $1, kv[2] / 1048576 }}' \
      "$work/malloc.txt"
  }
  if grep -q ' jemalloc ' "$work/malloc.txt"; then
    echo "allocator's resident, slope after the warm-up: $(resident_mib | slope $((soak_start + every)) "$soak_end"); over the soak's last half: $(resident_mib | slope $(( (soak_start + soak_end) / 2 )) "$soak_end")"
  fi
fi
if [ -n "${SAMPLES_DIR:-}" ]; then
  mkdir -p "$SAMPLES_DIR"
  cp "$work/warmup-samples.txt" "$work/samples.txt" "$SAMPLES_DIR/"
  [ -f "$work/malloc.txt" ] && cp "$work/malloc.txt" "$SAMPLES_DIR/"
fi
awk -v a="$rss_start" -v b="$rss_end" 'BEGIN {
  printf "memory (RSS, '"$settle"' s after the load) after the warm-up %.1f MiB, at the end %.1f MiB: %+.1f%%", a / 1024, b / 1024, (b - a) * 100 / a
  if ((b - a) * 100 / a > 5) print " (more than 5% up)"; else print " (within 5%)" }'
echo "memory's slope after the warm-up: $(rss_mib | slope "$soak_start" "$soak_end"); over the soak's last half: $(rss_mib | slope $(( (soak_start + soak_end) / 2 )) "$soak_end")"
