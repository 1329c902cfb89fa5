#!/usr/bin/env bash
# A throwaway net-snmp agent for the SNMP engine tests: snmpd in the
# foreground on 127.0.0.1 at a free high port, its configuration and
# persistent folder under /tmp, a random full-view community, one limited to
# the system group, one whose view lacks ifHCInOctets, and SNMPv3 users for
# every authentication and privacy pair. Every wait is bounded.
#   start   prints export lines for the tests
#   stop    stops the agent ($NV_SNMPD_DIR) and removes its folder
set -euo pipefail

log() { printf '[snmpd] %s\n' "$*" >&2; }

free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Writes the agent configuration for the listening address $2 into folder $1;
# the communities and pass phrase come from $3 $4 $5 $6.
write_conf() {
  local dir=$1 listen=$2 full=$3 sys=$4 nohc=$5 pass=$6
  cat >"$dir/snmpd.conf" <<CONF
agentaddress udp:$listen
view all included .1
view systemonly included .1.3.6.1.2.1.1
view nohc included .1
view nohc excluded .1.3.6.1.2.1.31.1.1.1.6
rocommunity $full default -V all
rocommunity $sys default -V systemonly
rocommunity $nohc default -V nohc
createUser nvnone
createUser nvmd5 MD5 "$pass"
createUser nvsha SHA "$pass"
createUser nvmd5des MD5 "$pass" DES "$pass"
createUser nvmd5aes MD5 "$pass" AES "$pass"
createUser nvshades SHA "$pass" DES "$pass"
createUser nvshaaes SHA "$pass" AES "$pass"
rouser nvnone noauth
rouser nvmd5 auth
rouser nvsha auth
rouser nvmd5des priv
rouser nvmd5aes priv
rouser nvshades priv
rouser nvshaaes priv
sysLocation nv test rack
sysContact nv@test
CONF
}

start() {
  command -v snmpd >/dev/null || { log "snmpd is not installed (scripts/packages/test/snmp.txt)"; exit 1; }
  local dir port full sys nohc pass
  dir=$(mktemp -d /tmp/nv-snmpd.XXXXXX)
  port=$(free_udp_port)
  full=nvc$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  sys=nvsys$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  nohc=nvnohc$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  pass=nvpass$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  mkdir -p "$dir/persist"
  write_conf "$dir" "127.0.0.1:$port" "$full" "$sys" "$nohc" "$pass"
  SNMP_PERSISTENT_DIR="$dir/persist" setsid snmpd -f -C -c "$dir/snmpd.conf" -Lf "$dir/snmpd.log" \
    -p "$dir/snmpd.pid" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/snmpd.pid.spawn"
  local i
  for i in $(seq 1 50); do
    if snmpget -v2c -c "$full" -t 0.2 -r 0 "127.0.0.1:$port" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then
      echo "export NV_SNMPD_DIR=$dir NV_TEST_SNMP_HOST=127.0.0.1 NV_TEST_SNMP_PORT=$port"
      echo "export NV_TEST_SNMP_COMMUNITY=$full NV_TEST_SNMP_SYS_COMMUNITY=$sys NV_TEST_SNMP_NOHC_COMMUNITY=$nohc"
      echo "export NV_TEST_SNMP_PASS=$pass"
      return 0
    fi
    sleep 0.1
  done
  log "snmpd did not answer; its log:"
  cat "$dir/snmpd.log" >&2 || true
  exit 1
}

stop() {
  local dir=${NV_SNMPD_DIR:-}
  case "$dir" in /tmp/nv-snmpd.*) ;; *) log "no agent to stop"; return 0 ;; esac
  if [ -f "$dir/snmpd.pid.spawn" ]; then
    local pid
    pid=$(cat "$dir/snmpd.pid.spawn")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
