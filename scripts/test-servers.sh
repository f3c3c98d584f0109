#!/usr/bin/env bash
# Starts or stops the servers the tests talk to, on loopback and free ports:
# a MariaDB server in a data folder of its own, a Redis server with a password and a Sentinel
# that knows that Redis under the test master name and under "iifzdl66".
#   scripts/test-servers.sh start STATEDIR   (writes STATEDIR/env to be sourced)
#   scripts/test-servers.sh stop STATEDIR
set -euo pipefail

cmd=${1:?usage: test-servers.sh start|stop STATEDIR}
state=${2:?usage: test-servers.sh start|stop STATEDIR}
mkdir -p "$state"
state=$(cd "$state" && pwd)

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Ports are taken below the kernel's range for outgoing connections: a port that some outgoing
# connection holds as its own end looks free to the probe (nothing listens), but a server cannot
# bind it.
ephemeral_low=$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
if [ "${ephemeral_low:-0}" -gt 12000 ]; then
  port_base=10000; port_span=$(( ephemeral_low - 10000 ))
else
  port_base=20000; port_span=30000
fi
free_port() {
  local p
  while :; do
    p=$(( port_base + (RANDOM * 32768 + RANDOM) % port_span ))
    if port_free "$p"; then echo "$p"; return; fi
  done
}

stop_pidfile() {
  local f=$1
  [ -f "$f" ] || return 0
  local pid
  pid=$(cat "$f" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$f"
}

# A server that did not start: names it and its log on the terminal with the log's last lines,
# stops whatever this start left running and keeps the logs (the caller's clean-up must keep
# them too; see scripts/test.sh).
fail_start() {  # fail_start WHAT LOG
  local what=$1 log=$2
  echo "$what did not start; its log is kept at $log" >&2
  if [ -s "$log" ]; then
    echo "--- last lines of $log:" >&2
    tail -n 30 "$log" >&2 || true
    echo "---" >&2
  else
    echo "(the log is empty)" >&2
  fi
  stop || true
}

# Waits until the check passes, failing early when the server's process has ended.
wait_up() {  # wait_up SECONDS PID command...
  local secs=$1 pid=$2; shift 2
  local i
  for ((i = 0; i < secs * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

find_bin() {  # first of the names found on PATH or in the sbin folders
  local n
  for n in "$@"; do
    if command -v "$n" >/dev/null 2>&1; then command -v "$n"; return; fi
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$d/$n" ]; then echo "$d/$n"; return; fi
    done
  done
  echo "missing: $*" >&2
  return 1
}

start() {
  stop || true
  local mysqld installdb client redis sentinel
  mysqld=$(find_bin mariadbd mysqld)
  installdb=$(find_bin mariadb-install-db mysql_install_db)
  client=$(find_bin mariadb mysql)
  redis=$(find_bin redis-server)
  sentinel=$(find_bin redis-sentinel)

  local db_port redis_port sentinel_port
  db_port=$(free_port)
  redis_port=$(free_port)
  while [ "$redis_port" = "$db_port" ]; do redis_port=$(free_port); done
  sentinel_port=$(free_port)
  while [ "$sentinel_port" = "$db_port" ] || [ "$sentinel_port" = "$redis_port" ]; do sentinel_port=$(free_port); done

  local db_user=rides db_pass=rides-test-pass redis_pass=redis-test-pass
  local user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi

  # MariaDB. --force: the data folder is made without looking up the host name, which a bare
  # container or chroot (no /etc/hosts) cannot resolve; the server runs with --skip-name-resolve.
  # Its own temporary folder: a MariaDB that starts removes every "#sql" file of its temporary
  # folder, and with a shared /tmp those are the internal temporary tables of another server
  # running on the machine (the fault tests start and restart their own).
  rm -rf "$state/mariadb"
  mkdir -p "$state/mariadb/data" "$state/mariadb/tmp"
  if ! "$installdb" --no-defaults --force --datadir="$state/mariadb/data" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$state/mariadb/install.log" 2>&1; then
    fail_start "MariaDB (mariadb-install-db)" "$state/mariadb/install.log"
    return 1
  fi
  "$mysqld" --no-defaults --datadir="$state/mariadb/data" --tmpdir="$state/mariadb/tmp" "${user_opt[@]}" \
    --bind-address=127.0.0.1 --port="$db_port" --socket="$state/mariadb/mysqld.sock" \
    --pid-file="$state/mariadb/mysqld.pid" --skip-name-resolve --log-error="$state/mariadb/error.log" \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=0 --skip-log-bin \
    --max-connections=500 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >>"$state/mariadb/error.log" 2>&1 &
  echo $! >"$state/mariadb.pid"
  if ! wait_up 60 "$(cat "$state/mariadb.pid")" \
    "$client" --no-defaults -uroot --socket="$state/mariadb/mysqld.sock" -e "SELECT 1"; then
    fail_start "MariaDB" "$state/mariadb/error.log"
    return 1
  fi
  if ! "$client" --no-defaults -uroot --socket="$state/mariadb/mysqld.sock" >"$state/mariadb/setup.log" 2>&1 <<SQL
CREATE USER IF NOT EXISTS '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_pass';
CREATE USER IF NOT EXISTS '$db_user'@'localhost' IDENTIFIED BY '$db_pass';
GRANT ALL PRIVILEGES ON *.* TO '$db_user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$db_user'@'localhost' WITH GRANT OPTION;
CREATE DATABASE IF NOT EXISTS rides_test;
FLUSH PRIVILEGES;
SQL
  then
    fail_start "MariaDB (user and database set-up)" "$state/mariadb/setup.log"
    return 1
  fi

  # Redis and its Sentinel
  mkdir -p "$state/redis"
  "$redis" --port "$redis_port" --bind 127.0.0.1 --requirepass "$redis_pass" --masterauth "$redis_pass" \
    --save '' --appendonly no --dir "$state/redis" --daemonize no --logfile "$state/redis/redis.log" \
    >"$state/redis/redis.out" 2>&1 &
  echo $! >"$state/redis.pid"
  if ! wait_up 20 "$(cat "$state/redis.pid")" \
    redis-cli -h 127.0.0.1 -p "$redis_port" -a "$redis_pass" --no-auth-warning ping; then
    cat "$state/redis/redis.out" >>"$state/redis/redis.log" 2>/dev/null || true
    fail_start "Redis" "$state/redis/redis.log"
    return 1
  fi

  cat >"$state/redis/sentinel.conf" <<CONF
port $sentinel_port
bind 127.0.0.1
daemonize no
dir $state/redis
logfile $state/redis/sentinel.log
sentinel monitor mymaster 127.0.0.1 $redis_port 1
sentinel auth-pass mymaster $redis_pass
sentinel down-after-milliseconds mymaster 60000
sentinel monitor iifzdl66 127.0.0.1 $redis_port 1
sentinel auth-pass iifzdl66 $redis_pass
sentinel down-after-milliseconds iifzdl66 60000
CONF
  "$sentinel" "$state/redis/sentinel.conf" >"$state/redis/sentinel.out" 2>&1 &
  echo $! >"$state/sentinel.pid"
  if ! wait_up 20 "$(cat "$state/sentinel.pid")" \
    redis-cli -h 127.0.0.1 -p "$sentinel_port" SENTINEL get-master-addr-by-name iifzdl66; then
    cat "$state/redis/sentinel.out" >>"$state/redis/sentinel.log" 2>/dev/null || true
    fail_start "Redis Sentinel" "$state/redis/sentinel.log"
    return 1
  fi

  cat >"$state/env" <<ENV
export TEST_DB_HOST=127.0.0.1
export TEST_DB_PORT=$db_port
export TEST_DB_USER=$db_user
export TEST_DB_PASS=$db_pass
export TEST_DB_NAME=rides_test
export TEST_DB_SOCKET=$state/mariadb/mysqld.sock
export TEST_REDIS_HOST=127.0.0.1
export TEST_REDIS_PORT=$redis_port
export TEST_REDIS_PASS=$redis_pass
export TEST_SENTINEL_PORT=$sentinel_port
export TEST_CACHE_MASTER=mymaster
ENV
  echo "test servers up: MariaDB :$db_port, Redis :$redis_port, Sentinel :$sentinel_port"
}

stop() {
  stop_pidfile "$state/sentinel.pid"
  stop_pidfile "$state/redis.pid"
  stop_pidfile "$state/mariadb.pid"
  rm -f "$state/env"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: test-servers.sh start|stop STATEDIR" >&2; exit 2 ;;
esac
