#!/usr/bin/env bash
# A throwaway OpenLDAP directory for the directory sign-in tests: slapd with a
# slapd.conf-style configuration in a folder under /tmp, listening on
# 127.0.0.1 only (plain LDAP and LDAP over TLS with a certificate from a test
# CA), base dc=nv,dc=test, a few users in groups (memberOf kept by the
# memberof overlay). Every wait is bounded.
#   start   prints export lines for the tests
#   stop    stops the server ($NV_SLAPD_DIR) and removes its folder
set -euo pipefail

log() { printf '[slapd] %s\n' "$*" >&2; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

BASE="dc=nv,dc=test"

make_tls() {
  local tls=$1/tls
  mkdir -p "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=nv ldap test CA"
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile server.ext
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 -subj "/CN=nv other CA"
    chmod 600 server.key
  ) >"$1/tls.log" 2>&1
}

write_conf() {
  local dir=$1 rootpw=$2
  cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include /etc/ldap/schema/nis.schema
modulepath /usr/lib/ldap
moduleload back_mdb.so
moduleload memberof.so
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
TLSCACertificateFile $dir/tls/ca.pem
TLSCertificateFile $dir/tls/server.pem
TLSCertificateKeyFile $dir/tls/server.key
database mdb
maxsize 33554432
suffix "$BASE"
rootdn "cn=admin,$BASE"
rootpw $rootpw
directory $dir/data
overlay memberof
access to attrs=userPassword by anonymous auth by self write by * none
access to * by * read
CONF
}

# Users (password = name + "-pw") and groups. "dave" is also a local
# account name in the tests.
write_ldif() {
  local f=$1
  {
    printf 'dn: %s\nobjectClass: dcObject\nobjectClass: organization\ndc: nv\no: nv test\n\n' "$BASE"
    printf 'dn: ou=people,%s\nobjectClass: organizationalUnit\nou: people\n\n' "$BASE"
    printf 'dn: ou=groups,%s\nobjectClass: organizationalUnit\nou: groups\n\n' "$BASE"
    for u in alice bob carol dave; do
      printf 'dn: uid=%s,ou=people,%s\nobjectClass: inetOrgPerson\nuid: %s\ncn: %s\nsn: %s\nuserPassword: %s-pw\n\n' \
        "$u" "$BASE" "$u" "$u" "$u" "$u"
    done
    printf 'dn: cn=NOC Operators,ou=groups,%s\nobjectClass: groupOfNames\ncn: NOC Operators\nmember: uid=alice,ou=people,%s\nmember: uid=dave,ou=people,%s\n\n' \
      "$BASE" "$BASE" "$BASE"
    printf 'dn: cn=Admins,ou=groups,%s\nobjectClass: groupOfNames\ncn: Admins\nmember: uid=bob,ou=people,%s\n\n' \
      "$BASE" "$BASE"
  } >"$f"
}

start() {
  local dir port tport tries i rootpw
  dir=$(mktemp -d /tmp/nv-slapd.XXXXXX)
  mkdir -p "$dir/data"
  make_tls "$dir" || { log "making the test certificates failed"; cat "$dir/tls.log" >&2; return 1; }
  rootpw=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  write_conf "$dir" "$rootpw"
  write_ldif "$dir/data.ldif"
  for tries in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    tport=$((port + 1))
    port_in_use "$port" && continue
    port_in_use "$tport" && continue
    timeout 20 slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/ ldaps://127.0.0.1:$tport/" \
      >"$dir/slapd.log" 2>&1 || { port=""; continue; }
    for i in $(seq 1 40); do
      if ldapsearch -x -H "ldap://127.0.0.1:$port/" -b "" -s base -o nettimeout=2 >/dev/null 2>&1; then break 2; fi
      sleep 0.25
    done
    [ -f "$dir/slapd.pid" ] && kill "$(cat "$dir/slapd.pid")" 2>/dev/null || true
    port=""
  done
  if [ -z "$port" ]; then
    log "slapd did not start; its output:"
    tail -n 20 "$dir/slapd.log" >&2 || true
    rm -rf "$dir"
    return 1
  fi
  if ! timeout 30 ldapadd -x -H "ldap://127.0.0.1:$port/" -D "cn=admin,$BASE" -w "$rootpw" -f "$dir/data.ldif" \
      >"$dir/ldapadd.log" 2>&1; then
    log "loading the test entries failed"
    cat "$dir/ldapadd.log" >&2
    kill "$(cat "$dir/slapd.pid")" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  echo "export NV_SLAPD_DIR=$dir NV_TEST_LDAP_URI=ldap://127.0.0.1:$port/ NV_TEST_LDAP_HOST=127.0.0.1" \
       "NV_TEST_LDAP_PORT=$port NV_TEST_LDAPS_PORT=$tport NV_TEST_LDAP_BASE=$BASE"
  echo "export NV_TEST_LDAP_CA=$dir/tls/ca.pem NV_TEST_LDAP_OTHER_CA=$dir/tls/other-ca.pem"
}

stop() {
  local dir=${NV_SLAPD_DIR:-} pid i
  case "$dir" in /tmp/nv-slapd.*) ;; *) log "no server to stop"; return 0 ;; esac
  if [ -f "$dir/slapd.pid" ]; then
    pid=$(cat "$dir/slapd.pid")
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 40); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.25
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
