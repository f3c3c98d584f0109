#!/usr/bin/env bash
# Sets up everything on a fresh machine and runs the service.
# Without a configuration file in the working folder it starts a local MariaDB, Redis and
# Sentinel under .state/run, loads the database schema, writes a sample configuration and an
# RSA key for the access tokens, and runs the service with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(bash scripts/build-jobs.sh)" --target rideportal

run="$root/.state/run"
mkdir -p "$run"
# A configuration of your own in .state/run is used as it is. Otherwise (and whenever the one
# there is the sample this script wrote) local servers are started for this run and the sample
# configuration is written anew for their ports.
have_config=""
for ext in json toml yaml yml properties props prop hcl; do
  if [ -f "$run/config.$ext" ] || [ -f "$run/config.local.$ext" ]; then have_config=1; fi
done
if [ -f "$run/.sample-config" ]; then have_config=""; fi

if [ -z "$have_config" ]; then
  bash scripts/test-servers.sh start "$run/servers"
  # shellcheck disable=SC1091
  source "$run/servers/env"
  if [ -f db/schema.sql ]; then
    mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" \
      -e "CREATE DATABASE IF NOT EXISTS rides"
    mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" rides <db/schema.sql
    if [ -f db/sample-data.sql ]; then
      mariadb --no-defaults -h"$TEST_DB_HOST" -P"$TEST_DB_PORT" -u"$TEST_DB_USER" -p"$TEST_DB_PASS" rides <db/sample-data.sql
    fi
  fi
  # The token key lives in a folder of its own, readable by this user only; the documentation
  # routes serve no folder in this setup (app.docs.* unset), and never the working directory.
  mkdir -p "$run/keys"
  chmod 700 "$run/keys"
  [ -f "$run/keys/token-key.pem" ] || (umask 077 && openssl genrsa -out "$run/keys/token-key.pem" 2048 2>/dev/null)
  rm -f "$run/token-key.pem"
  cat >"$run/config.json" <<JSON
{
  "app": { "name": "rides", "debug": true, "system-user-uuid": "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50" },
  "db": { "user": "$TEST_DB_USER", "pass": "$TEST_DB_PASS", "name": "rides", "host": "127.0.0.1",
          "port": $TEST_DB_PORT, "max-life-minutes": 5, "max-idle-conns": 4, "max-open-conns": 16 },
  "http": { "port": 8080, "prefix": "/v1",
            "auth": { "app-key": "sample-app-key", "certificate-path": "$run/keys/token-key.pem",
                      "frontend-urls": ["http://localhost:3000"] } },
  "log": { "log-to-file": false },
  "cache": { "server": "127.0.0.1", "port": $TEST_SENTINEL_PORT, "db": 0, "pass": "$TEST_REDIS_PASS",
             "prefix": "rides", "default-expiration": "10m", "master-name": "$TEST_CACHE_MASTER" }
}
JSON
  chmod 600 "$run/config.json"
  touch "$run/.sample-config"
  echo "sample configuration written to $run/config.json"
  trap 'bash "$root/scripts/test-servers.sh" stop "$run/servers" >/dev/null 2>&1 || true' EXIT
fi

cd "$run"
"$root/build/rideportal"
