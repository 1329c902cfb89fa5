#!/usr/bin/env bash
# Throwaway MariaDB servers for the storage tests, listening on 127.0.0.1
# only, each with its own data folder and every wait bounded. The shared
# server keeps its data in memory (/dev/shm when it has room) and none of
# them syncs to disk: the data is thrown away after the run, and a busy disk
# would otherwise make every CREATE TABLE of a test's schema wait on fsync.
#   start                  shared server; prints export lines for the tests
#                          (NV_TEST_MYSQL_TLS_CA: the CA of its certificate;
#                          other-ca.pem beside it is an unrelated CA)
#                          a watcher starts it again on its port should it end
#                          during the run, and keeps what it last logged
#   report                 prints what the watcher saw (nothing when the server ran throughout)
#   stop                   stops the shared server ($NV_MARIADB_DIR) and removes its folder
#   instance-start DIR     initialises DIR, starts a server on a free port and
#                          prints "PORT USER PASSWORD" (for tests that stop and restart their own)
#   instance-down DIR      shuts the server of DIR down (keeps the folder)
#   instance-up DIR PORT   starts the server of DIR again on PORT
#   instance-remove DIR    shuts down and removes DIR
# NV_MARIADB_BIND: the address a server listens on (127.0.0.1; a test in a
# network namespace of its own may give 0.0.0.0 to reach it on any loopback
# address there). NV_MARIADB_EXTRA: more server options, for an instance.
set -euo pipefail

log() { printf '[mariadb] %s\n' "$*" >&2; }

random_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

admin() { mariadb-admin --no-defaults --socket="$1/sock" -uroot --connect-timeout=2 "${@:2}"; }

# A test CA, a server certificate for 127.0.0.1 signed by it, and an
# unrelated CA, so tests can check that required TLS verifies the server.
make_tls() {
  local tls=$1/tls
  mkdir -p "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=nv test CA"
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile server.ext
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 -subj "/CN=nv other CA"
  ) >"$1/tls.log" 2>&1
}

# Starts the server of DIR on PORT and waits (at most 60 s) until it answers.
up() {
  local dir=$1 port=$2 i
  # A temporary folder of its own, not the /tmp every test writes and clears:
  # a temporary table's file that vanished there failed a statement.
  mkdir -p "$dir/tmp"
  setsid mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
    --tmpdir="$dir/tmp" --bind-address="${NV_MARIADB_BIND:-127.0.0.1}" --user=root --pid-file="$dir/pid" --log-error="$dir/error.log" \
    --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    --max-connections=400 --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-flush-method=nosync --sync-binlog=0 --innodb-use-native-aio=0 \
    --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server.key" \
    ${NV_MARIADB_EXTRA:-} </dev/null >/dev/null 2>&1 &
  echo "$port" >"$dir/port"
  for i in $(seq 1 120); do
    if admin "$dir" ping >/dev/null 2>&1; then return 0; fi
    if [ -f "$dir/pid" ] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.5
  done
  log "server in $dir did not answer; last log lines:"
  tail -n 20 "$dir/error.log" >&2 || true
  return 1
}

# Shuts the server of DIR down and waits (at most 30 s) for it to end.
down() {
  local dir=$1 pid="" i
  [ -f "$dir/pid" ] && pid=$(cat "$dir/pid")
  admin "$dir" shutdown >/dev/null 2>&1 || true
  [ -n "$pid" ] || return 0
  for i in $(seq 1 60); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.5
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Watches the shared server of DIR while DIR/watched exists: should it end
# (a crash, or the kernel's out-of-memory killer), the tests after would all
# fail to connect, so its last log lines go to DIR/incidents.log and it is
# started again on PORT over the same data.
watch() {
  local dir=$1 port=$2 pid
  set +e
  while [ -e "$dir/watched" ]; do
    pid=$(cat "$dir/pid" 2>/dev/null)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      sleep 1
      continue
    fi
    sleep 1
    [ -e "$dir/watched" ] || break
    {
      printf '%s the shared MariaDB server%s has ended; its last warnings and errors:\n' "$(date '+%F %T')" "${pid:+ (pid $pid)}"
      grep -v '\[Note\]' "$dir/error.log" | tail -n 40
      dmesg 2>/dev/null | grep -iE 'out of memory|killed process' | tail -n 5
    } >>"$dir/incidents.log" 2>&1
    if up "$dir" "$port" >>"$dir/incidents.log" 2>&1; then
      printf '%s started again on port %s\n' "$(date '+%F %T')" "$port" >>"$dir/incidents.log"
    else
      printf '%s could not be started again; another try in 5 s\n' "$(date '+%F %T')" >>"$dir/incidents.log"
      sleep 5
    fi
  done
}

# Initialises DIR, starts it on a free port and creates the test user, who may
# use every database whose name starts with "nvt_".
init_and_start() {
  local dir=$1 user=nvtest password port tries
  mkdir -p "$dir"
  make_tls "$dir" || { log "making the test certificates failed"; cat "$dir/tls.log" >&2; return 1; }
  # A bootstrap that fails on a busy machine is tried again on a cleared folder;
  # native AIO is off, as its slots are shared by every server on the host.
  for tries in 1 2 3; do
    rm -rf "$dir/data"
    if mariadb-install-db --no-defaults --datadir="$dir/data" --user=root --skip-name-resolve \
      --auth-root-authentication-method=normal --skip-test-db --innodb-use-native-aio=0 \
      >"$dir/install.log" 2>&1; then
      tries=ok
      break
    fi
    log "mariadb-install-db failed (attempt $tries); its errors:"
    grep -iE 'error|fail|cannot|can.t' "$dir/install.log" | head -n 20 >&2 || true
    sleep 1
  done
  [ "$tries" = ok ] || return 1
  for tries in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if up "$dir" "$port"; then break; fi
    down "$dir"
    port=""
  done
  [ -n "$port" ] || return 1
  password=$(random_hex 12)
  mariadb --no-defaults --socket="$dir/sock" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`nvt\\_%\`.* TO '$user'@'127.0.0.1';
GRANT PROCESS ON *.* TO '$user'@'127.0.0.1';
CREATE DATABASE nvt_main;
SQL
  printf '%s %s %s\n' "$port" "$user" "$password"
}

case "${1:-}" in
  start)
    # In memory when /dev/shm is writable and has 1 GiB free (a container's
    # default of 64 MiB does not hold the server's files), else under /tmp.
    base=/tmp
    if [ -d /dev/shm ] && [ -w /dev/shm ] &&
      [ "$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')" -ge 1048576 ] 2>/dev/null; then
      base=/dev/shm
    fi
    dir=$(mktemp -d "$base/nv-mariadb.XXXXXX")
    read -r port user password < <(init_and_start "$dir")
    [ -n "${port:-}" ] || exit 1
    touch "$dir/watched"
    setsid bash "$0" watch "$dir" "$port" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watcher.pid"
    echo "export NV_MARIADB_DIR=$dir NV_TEST_MYSQL_TLS_CA=$dir/tls/ca.pem"
    echo "export NV_TEST_MYSQL_HOST=127.0.0.1 NV_TEST_MYSQL_PORT=$port NV_TEST_MYSQL_USER=$user" \
         "NV_TEST_MYSQL_PASSWORD=$password NV_TEST_MYSQL_DB=nvt_main"
    ;;
  stop)
    dir=${NV_MARIADB_DIR:-}
    case "$dir" in /tmp/nv-mariadb.* | /dev/shm/nv-mariadb.*) ;; *) log "no shared server to stop"; exit 0 ;; esac
    rm -f "$dir/watched"
    [ -f "$dir/watcher.pid" ] && kill "$(cat "$dir/watcher.pid")" 2>/dev/null || true
    down "$dir"
    rm -rf "$dir"
    ;;
  report)
    dir=${NV_MARIADB_DIR:-}
    [ -n "$dir" ] && [ -s "$dir/incidents.log" ] || exit 0
    log "the shared server did not run throughout:"
    cat "$dir/incidents.log" >&2
    ;;
  watch) watch "$2" "$3" ;;
  instance-start) init_and_start "$2" ;;
  instance-down) down "$2" ;;
  instance-up) up "$2" "$3" ;;
  instance-remove) down "$2"; rm -rf "$2" ;;
  *) echo "usage: $0 start|report|stop|instance-start DIR|instance-down DIR|instance-up DIR PORT|instance-remove DIR" >&2; exit 2 ;;
esac
