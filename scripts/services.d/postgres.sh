#!/usr/bin/env bash
# Throwaway PostgreSQL servers for the database sensor's tests, listening on
# 127.0.0.1 only, each with its own data folder and every wait bounded; no
# fsync (the data is thrown away). One login per authentication method:
# nv_password (cleartext "password"), nv_md5, nv_scram, nv_trust, and
# nv_sslonly (SCRAM, TLS connections only). The server certificate is for
# 127.0.0.1, signed by a test CA; other-ca.pem beside it is an unrelated CA.
# The server runs as the postgres account (it refuses root).
#   start                  prints export lines for the tests
#                          (NV_TEST_PG_PORT, NV_TEST_PG_PASSWORD: every
#                          user's password, NV_TEST_PG_TLS_CA, NV_PG_DIR)
#   stop                   stops the server of $NV_PG_DIR and removes its folder
#   instance-down DIR      stops the server of DIR (keeps the folder)
#   instance-up DIR        starts the server of DIR again on its port
set -euo pipefail

log() { printf '[postgres] %s\n' "$*" >&2; }
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] || { log "no PostgreSQL server installed"; exit 1; }
account=postgres
id "$account" >/dev/null 2>&1 || account=nobody

random_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
as_account() { if [ "$(id -u)" = 0 ]; then setpriv --reuid="$account" --regid="$(id -g "$account")" --clear-groups "$@"; else "$@"; fi; }

make_tls() {
  local tls=$1/tls
  mkdir -p "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=nv pg test CA"
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile server.ext
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 -subj "/CN=nv other CA"
  ) >"$1/tls.log" 2>&1
}

up() {
  local dir=$1
  as_account "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 10 -o "-p $(cat "$dir/port")" start >/dev/null
}

down() {
  local dir=$1
  [ -d "$dir/data" ] || return 0
  as_account "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 10 stop >/dev/null 2>&1 || true
}

init_and_start() {
  local dir=$1 password port tries
  mkdir -p "$dir"
  make_tls "$dir" || { log "making the test certificates failed"; cat "$dir/tls.log" >&2; return 1; }
  password=$(random_hex 12)
  printf '%s\n' "$password" >"$dir/pwfile"
  chown -R "$account" "$dir"
  chmod 0700 "$dir"
  as_account "$bin/initdb" -D "$dir/data" -U nvadmin --pwfile="$dir/pwfile" -A scram-sha-256 --no-sync \
    >"$dir/initdb.log" 2>&1 || { log "initdb failed"; tail -n 20 "$dir/initdb.log" >&2; return 1; }
  cp "$dir/tls/server.pem" "$dir/tls/server.key" "$dir/data/"
  chown "$account" "$dir/data/server.pem" "$dir/data/server.key"
  chmod 0600 "$dir/data/server.key"
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
ssl = on
ssl_cert_file = 'server.pem'
ssl_key_file = 'server.key'
CONF
  cat >"$dir/data/pg_hba.conf" <<HBA
local   all  all                      trust
hostssl all  nv_sslonly 127.0.0.1/32  scram-sha-256
host    all  nv_password 127.0.0.1/32 password
host    all  nv_md5      127.0.0.1/32 md5
host    all  nv_scram    127.0.0.1/32 scram-sha-256
host    all  nv_trust    127.0.0.1/32 trust
HBA
  port=""
  for tries in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && { port=""; continue; }
    echo "$port" >"$dir/port"
    if up "$dir"; then break; fi
    port=""
  done
  [ -n "$port" ] || { log "the server did not start"; tail -n 20 "$dir/server.log" >&2 || true; return 1; }
  as_account "$bin/psql" -h "$dir" -p "$port" -U nvadmin -d postgres -q -v ON_ERROR_STOP=1 >/dev/null <<SQL
SET password_encryption = 'scram-sha-256';
CREATE ROLE nv_password LOGIN PASSWORD '$password';
CREATE ROLE nv_scram LOGIN PASSWORD '$password';
CREATE ROLE nv_sslonly LOGIN PASSWORD '$password';
CREATE ROLE nv_trust LOGIN;
SET password_encryption = 'md5';
CREATE ROLE nv_md5 LOGIN PASSWORD '$password';
CREATE DATABASE nvt_main;
CREATE DATABASE nv_trust OWNER nv_trust;
SQL
  printf '%s %s\n' "$port" "$password"
}

case "${1:-}" in
  start)
    dir=$(mktemp -d /tmp/nv-postgres.XXXXXX)
    read -r port password < <(init_and_start "$dir")
    [ -n "${port:-}" ] || exit 1
    echo "export NV_PG_DIR=$dir NV_TEST_PG_TLS_CA=$dir/tls/ca.pem NV_TEST_PG_OTHER_CA=$dir/tls/other-ca.pem"
    echo "export NV_TEST_PG_HOST=127.0.0.1 NV_TEST_PG_PORT=$port NV_TEST_PG_PASSWORD=$password NV_TEST_PG_DB=nvt_main"
    ;;
  stop)
    dir=${NV_PG_DIR:-}
    case "$dir" in /tmp/nv-postgres.*) ;; *) log "no server to stop"; exit 0 ;; esac
    down "$dir"
    rm -rf "$dir"
    ;;
  instance-down) down "$2" ;;
  instance-up) up "$2" ;;
  *) echo "usage: $0 start|stop|instance-down DIR|instance-up DIR" >&2; exit 2 ;;
esac
