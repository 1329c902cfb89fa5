#!/usr/bin/env bash
# Failover of a central on two Pacemaker nodes with its product database on
# a three-node Galera cluster, all in network namespaces of this run on one
# machine: a bridge (the LAN, where this script's own client sits at
# 10.94.0.1), MariaDB with galera-4 on db1..db3 (10.94.0.11-13, rsync SST),
# and Corosync (knet, two_node quorum) with Pacemaker on p1 and p2
# (10.94.0.21-22), each node also in a mount and UTS namespace of its own
# (its /run, /dev/shm and cluster state folders are its own), no fencing
# device. The resource group is the README's recipe: an IPaddr2 floating
# address 10.94.0.100, a Filesystem resource that mounts the shared data
# home, and ocf:norvane:norvandclres with datamount naming that mount. The
# shared storage is stood in for by an ext4 file system in a file on a loop
# device that both nodes see (a real cluster uses DRBD or a shared disk);
# norvand.cnf on it names two Galera nodes in dbaddr, its password sealed
# under the credential key beside it (nv_cluster_config).
#
# What it measures, through the console on the floating address as a user
# would: the failover time (from the fault to the console answering again)
# after a clean stop of the active node's Pacemaker, after a hard loss of the
# active node (every process of its namespaces killed, its link down), and
# after kill -9 of norvand; what a hard loss kept (the self-monitoring
# readings in the series, syslog events sent to the floating address,
# devices added through the console, the certificate the browser gets, the
# database password sealed on the shared file system, the session); and the
# writes through the console that a kill -9 of the database node norvand
# writes to refuses, with dbaddr listing two nodes and (for comparison) one.
# It also counts the errors the other Galera nodes logged for replicated
# statements ("Slave SQL" errors, as a failed ALTER at start makes).
#
# Not run by CI. Run as root after building norvand, the agent and
# nv_cluster_config (ninja -C build norvand norvandclres_agent
# libnorvandclres nv_cluster_config):
#   bench/cluster/failover.sh [build-dir]
# Its tools are Debian packages: galera-4, mariadb-server, mariadb-client,
# pacemaker, corosync, resource-agents, rsync, e2fsprogs, curl, openssl
# (apt-get install them where missing). Nothing of the machine's own is
# changed: the agent is linked into a copy of /usr/lib/ocf/resource.d that
# only the nodes' mount namespaces see.
# Settings (environment): NV_CLUSTER_READINGS (self-monitoring readings made
# before the hard loss, 30 s apart; default 6), NV_CLUSTER_KEEP=1 (keep the
# work folder with every log), NV_CLUSTER_SINGLE=0 (skip the comparison run
# with one address in dbaddr).
set -euo pipefail

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: failover.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
pfx=nvfo
net=10.94.0
vip=$net.100
console=https://$vip:8443

# ---- one Pacemaker node, as the first process of its namespaces ------------
if [ "${1:-}" = "--node" ]; then
  node=$2 work=$3 nodeid=$4
  d=$work/$node
  hostname "$node"
  mount --make-rprivate /
  mount -t tmpfs -o size=64m tmpfs /dev/shm
  mount -t tmpfs -o size=64m tmpfs /run
  mkdir -p "$d/pacemaker/cib" "$d/pacemaker/pengine" "$d/pacemaker/blackbox" "$d/pacemaker/cores" \
    "$d/corosync" "$d/etc-corosync"
  chown -R hacluster:haclient "$d/pacemaker"
  chmod 750 "$d/pacemaker"/*
  mount --bind "$d/pacemaker" /var/lib/pacemaker
  mount --bind "$d/corosync" /var/lib/corosync
  mount --bind "$d/etc-corosync" /etc/corosync
  mount --bind "$work/resource.d" /usr/lib/ocf/resource.d
  cat >/etc/corosync/corosync.conf <<CONF
totem {
  version: 2
  cluster_name: nvfailover
  transport: knet
  crypto_cipher: none
  crypto_hash: none
}
nodelist {
  node {
    ring0_addr: $net.21
    name: p1
    nodeid: 1
  }
  node {
    ring0_addr: $net.22
    name: p2
    nodeid: 2
  }
}
quorum {
  provider: corosync_votequorum
  two_node: 1
}
logging {
  to_logfile: yes
  logfile: $d/corosync.log
  to_syslog: no
  to_stderr: no
  timestamp: on
}
CONF
  : "$nodeid"
  touch "$d/pacemaker.log"
  chown hacluster:haclient "$d/pacemaker.log"
  # What norvand and the agent read: the node's own key file (the same text
  # on both nodes) and run folder; no service manager runs here.
  export NORVANE_ETC=$d/etc NORVANE_VARLIB=$d/varlib NORVANE_RUN=/run/norvane
  unset NOTIFY_SOCKET NORVANE_SYSTEMCTL
  # The Filesystem agent looks for modprobe (kmod), which a machine without
  # module tools lacks; ext4 is in the running kernel already.
  export PATH=$work/bin:$PATH
  corosync
  PCMK_logfile="$d/pacemaker.log" pacemakerd &
  pcmk=$!
  trap 'kill -TERM $pcmk 2>/dev/null; wait $pcmk; corosync-cfgtool -H --force 2>/dev/null || true' TERM
  wait $pcmk || true
  corosync-cfgtool -H --force 2>/dev/null || true
  exit 0
fi

# ---- the run ---------------------------------------------------------------
[ "$(id -u)" = 0 ] || { echo "failover: run as root (network namespaces, mounts, a loop device)" >&2; exit 2; }
build=$(cd "${1:-$here/../../build}" && pwd)
for bin in norvand/norvand norvand/norvandclres norvand/libnorvandclres.so bench/cluster/nv_cluster_config; do
  [ -e "$build/$bin" ] || { echo "failover: $build/$bin is not built" >&2; exit 2; }
done
for tool in mariadbd mariadb mariadb-install-db wsrep_sst_rsync rsync corosync pacemakerd cibadmin crm_mon \
  crm_resource mkfs.ext4 losetup nsenter unshare curl openssl ip; do
  command -v "$tool" >/dev/null ||
    { echo "failover: $tool is missing (apt-get install galera-4 mariadb-server mariadb-client pacemaker corosync resource-agents rsync e2fsprogs curl)" >&2; exit 2; }
done
[ -e /usr/lib/galera/libgalera_smm.so ] || { echo "failover: galera-4 is not installed" >&2; exit 2; }
[ -e /usr/lib/ocf/resource.d/heartbeat/Filesystem ] || { echo "failover: resource-agents is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/nv-cluster.XXXXXX)
chmod 755 "$work"
loopdev=
dbpass=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')

say() { printf '[failover] %s\n' "$*" >&2; }
ms() { date +%s%3N; }
in_lan() { ip netns exec "$pfx-lan" "$@"; }

# Every process of a namespace, killed at once.
kill_netns() {
  local ns=$1 inode p
  [ -e "/run/netns/$ns" ] || return 0
  inode=$(stat -L -c %i "/run/netns/$ns")
  for p in /proc/[0-9]*; do
    [ "$(stat -L -c %i "$p/ns/net" 2>/dev/null)" = "$inode" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}

# The pid of the process of that name in the namespace (the nodes share the
# machine's process ids, so pidof would find the other node's too).
pid_in_netns() {  # namespace name
  local inode p
  inode=$(stat -L -c %i "/run/netns/$1")
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$2" ] && [ "$(stat -L -c %i "$p/ns/net" 2>/dev/null)" = "$inode" ] &&
      { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

cleanup() {
  set +e
  for ns in p1 p2 db1 db2 db3 lan; do kill_netns "$pfx-$ns"; done
  sleep 1
  for ns in p1 p2 db1 db2 db3 lan; do ip netns del "$pfx-$ns" 2>/dev/null; done
  [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null
  if [ "${NV_CLUSTER_KEEP:-0}" = 1 ]; then
    say "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# -- the network: a bridge in the LAN namespace, a link to each node
ip netns add "$pfx-lan"
in_lan ip link set lo up
in_lan ip link add br0 type bridge
in_lan ip link set br0 up
in_lan ip addr add "$net.1/24" dev br0
host_of() { case $1 in db1) echo 11 ;; db2) echo 12 ;; db3) echo 13 ;; p1) echo 21 ;; p2) echo 22 ;; esac; }
for n in db1 db2 db3 p1 p2; do
  ip netns add "$pfx-$n"
  ip link add "v-$n" netns "$pfx-lan" type veth peer name eth0 netns "$pfx-$n"
  in_lan ip link set "v-$n" master br0 up
  ip netns exec "$pfx-$n" ip link set lo up
  ip netns exec "$pfx-$n" ip link set eth0 up
  ip netns exec "$pfx-$n" ip addr add "$net.$(host_of "$n")/24" dev eth0
done

# -- Galera: three MariaDB 10.11 nodes, the first bootstraps
db_start() {  # node [--wsrep-new-cluster]
  local n=$1 d=$work/$1
  # The rsync daemon of an SST joiner runs as nobody when started by root.
  chown -R nobody:nogroup "$d/data"
  ip netns exec "$pfx-$n" setsid mariadbd --defaults-file="$d/my.cnf" ${2:-} </dev/null >>"$d/mariadbd.out" 2>&1 &
}
db_ready() {  # node: the node is synced
  ip netns exec "$pfx-$1" mariadb --defaults-file="$work/$1/my.cnf" -uroot -N -e \
    "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='wsrep_local_state_comment'" \
    2>/dev/null | grep -q Synced
}
wait_db() {
  local i
  for i in $(seq 1 240); do db_ready "$1" && return 0; sleep 0.5; done
  say "$1 did not become Synced"; tail -n 30 "$work/$1/error.log" >&2; exit 1
}
for n in db1 db2 db3; do
  d=$work/$n
  mkdir -p "$d"
  cat >"$d/my.cnf" <<CNF
[mysqld]
datadir=$d/data
socket=$d/sock
pid-file=$d/pid
log-error=$d/error.log
bind-address=$net.$(host_of "$n")
port=3306
user=root
skip-name-resolve
innodb-buffer-pool-size=64M
innodb-log-file-size=32M
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=nvfailover
wsrep_cluster_address=gcomm://$net.11,$net.12,$net.13
wsrep_node_address=$net.$(host_of "$n")
wsrep_node_name=$n
wsrep_sst_method=rsync
[client]
socket=$d/sock
CNF
  mariadb-install-db --defaults-file="$d/my.cnf" --auth-root-authentication-method=normal --skip-test-db \
    >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; exit 1; }
done
say "starting Galera (db1 bootstraps, db2 and db3 join by rsync SST)"
db_start db1 --wsrep-new-cluster
wait_db db1
db_start db2
wait_db db2
db_start db3
wait_db db3
sql() {  # node statement
  ip netns exec "$pfx-$1" mariadb --defaults-file="$work/$1/my.cnf" -uroot -N -e "$2"
}
sql db1 "CREATE DATABASE nvdb CHARACTER SET utf8mb4; CREATE USER 'nv'@'$net.%' IDENTIFIED BY '$dbpass';
         GRANT ALL ON nvdb.* TO 'nv'@'$net.%';"
say "Galera: cluster size $(sql db1 "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='wsrep_cluster_size'")"
# The client's own reads go to db3, which no fault stops.
nvsql() { sql db3 "USE nvdb; $1"; }

# -- the shared data home: ext4 on a loop device, the data home's folder and
# norvand.cnf made on it once
truncate -s 1G "$work/shared.img"
mkfs.ext4 -q -F "$work/shared.img"
loopdev=$(losetup -f --show "$work/shared.img")
mnt=$work/mnt
mkdir -p "$mnt"
write_config() {  # dbaddr
  unshare -m --propagation private sh -c "mount '$loopdev' '$mnt' && mkdir -p '$mnt/monitor' && chmod 700 '$mnt/monitor' &&
    NV_CLUSTER_DB_PASSWORD='$dbpass' '$build/bench/cluster/nv_cluster_config' '$mnt/monitor' '$1' nv nvdb" >&2
}
write_config "$net.11,$net.12"

mkdir -p "$work/bin"
if ! command -v modprobe >/dev/null; then
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/modprobe"
  chmod 755 "$work/bin/modprobe"
fi

# -- the agent, in a copy of the agents' folder that only the nodes see
cp -a /usr/lib/ocf/resource.d "$work/resource.d"
mkdir -p "$work/resource.d/norvane"
ln -s "$build/norvand/norvandclres" "$work/resource.d/norvane/norvandclres"

# -- the two Pacemaker nodes
declare -A holder
node_up() {  # node
  local n=$1 d=$work/$1
  mkdir -p "$d/etc/norvane/monitor" "$d/varlib"
  printf '%s\n' "$mnt/monitor" >"$d/etc/norvane/monitor/AppDataPath"
  chmod 644 "$d/etc/norvane/monitor/AppDataPath"
  ip netns exec "$pfx-lan" ip link set "v-$n" up
  ip netns exec "$pfx-$n" unshare -m -u --propagation private bash "$0" --node "$n" "$work" "$(host_of "$n")" \
    </dev/null >>"$d/holder.out" 2>&1 &
  holder[$n]=$!
}
on_node() {  # node command...: inside the node's mount, UTS and network namespaces
  local n=$1
  shift
  nsenter -t "${holder[$n]}" -m -u -n "$@"
}
crm() { on_node "${1}" "${@:2}" 2>&1; }
wait_for() {  # node seconds regex [command...]: polls crm_mon (or the command) until its output matches
  local n=$1 s=$2 re=$3 i out=
  shift 3
  [ $# -gt 0 ] || set -- crm_mon -1 -r
  for i in $(seq 1 $((s * 2))); do
    out=$(on_node "$n" "$@" 2>&1 || true)
    if printf '%s' "$out" | grep -Eq "$re"; then return 0; fi
    sleep 0.5
  done
  say "waited $s s for /$re/ on $n:"
  printf '%s\n' "$out" >&2
  return 1
}
say "starting Corosync and Pacemaker on p1 and p2"
node_up p1
node_up p2
sleep 2
wait_for p1 120 "Current DC: p[12] " || exit 1
wait_for p1 60 "2 nodes configured" || true
on_node p1 crm_attribute -t crm_config -n stonith-enabled -v false
on_node p1 crm_attribute -t rsc_defaults -n resource-stickiness -v 100
on_node p1 cibadmin -C -o resources -X "<group id=\"nvgroup\">
  <primitive id=\"vip\" class=\"ocf\" provider=\"heartbeat\" type=\"IPaddr2\">
    <instance_attributes id=\"vip-a\"><nvpair id=\"vip-ip\" name=\"ip\" value=\"$vip\"/>
      <nvpair id=\"vip-mask\" name=\"cidr_netmask\" value=\"24\"/><nvpair id=\"vip-nic\" name=\"nic\" value=\"eth0\"/>
    </instance_attributes>
    <operations><op id=\"vip-mon\" name=\"monitor\" interval=\"10s\"/></operations>
  </primitive>
  <primitive id=\"fs\" class=\"ocf\" provider=\"heartbeat\" type=\"Filesystem\">
    <instance_attributes id=\"fs-a\"><nvpair id=\"fs-dev\" name=\"device\" value=\"$loopdev\"/>
      <nvpair id=\"fs-dir\" name=\"directory\" value=\"$mnt\"/><nvpair id=\"fs-type\" name=\"fstype\" value=\"ext4\"/>
    </instance_attributes>
    <operations><op id=\"fs-mon\" name=\"monitor\" interval=\"20s\"/>
      <op id=\"fs-start\" name=\"start\" timeout=\"60s\" interval=\"0\"/><op id=\"fs-stop\" name=\"stop\" timeout=\"60s\" interval=\"0\"/></operations>
  </primitive>
  <primitive id=\"nv\" class=\"ocf\" provider=\"norvane\" type=\"norvandclres\">
    <instance_attributes id=\"nv-a\"><nvpair id=\"nv-mount\" name=\"datamount\" value=\"$mnt\"/></instance_attributes>
    <operations><op id=\"nv-mon\" name=\"monitor\" interval=\"10s\" timeout=\"20s\"/>
      <op id=\"nv-start\" name=\"start\" timeout=\"120s\" interval=\"0\"/><op id=\"nv-stop\" name=\"stop\" timeout=\"90s\" interval=\"0\"/></operations>
  </primitive>
</group>"

# Where the group runs ("p1"/"p2"), from a node that is up.
active() {
  local n
  for n in "$@"; do
    on_node "$n" crm_resource --locate -r nv 2>/dev/null | sed -n 's/.*is running on: \([a-z0-9]*\).*/\1/p' | head -n1 &&
      return 0
  done
}
# The console answers on the floating address (its sign-in page).
console_up() { in_lan curl -sk --max-time 2 -o /dev/null -w '%{http_code}' "$console/login" 2>/dev/null | grep -q 200; }
wait_console_down() {  # seconds: until the console stops answering
  local i
  for i in $(seq 1 $(($1 * 10))); do console_up || return 0; sleep 0.1; done
  return 1
}
wait_console() {  # seconds: ms until the console answered, from now
  local from i
  from=$(ms)
  for i in $(seq 1 $(($1 * 10))); do
    if console_up; then echo $(($(ms) - from)); return 0; fi
    sleep 0.1
  done
  echo -1
}
say "waiting for the group (first start: the schema is made on Galera)"
first=$(wait_console 240)
[ "$first" -ge 0 ] || { say "the console did not answer"; on_node p1 crm_mon -1 -r >&2; exit 1; }
act=$(active p1 p2)
say "the group runs on $act; the console answers on $vip"
other() { [ "$1" = p1 ] && echo p2 || echo p1; }
datahome_file() { on_node "$(active p1 p2)" cat "$mnt/monitor/$1"; }

# -- sign in with the one-time password the first start left on the shared
# file system (the agent's console run shows nobody its output)
line=$(datahome_file first-admin-password.txt | head -n1)
user=$(printf '%s' "$line" | sed -n 's/.*user name \([A-Za-z0-9_]*\), password.*/\1/p')
pass=$(printf '%s' "$line" | sed -n 's/.*password \([A-Za-z0-9]*\).*/\1/p')
[ -n "$user" ] && [ -n "$pass" ] || { say "no one-time password file: $line"; exit 1; }
jar=$work/cookies
api() {  # path [curl args...]: the answer's body
  local p=$1
  shift
  in_lan curl -sk --max-time 30 -b "$jar" -c "$jar" -H "Origin: $console" "$@" "$console$p" 2>/dev/null || true
}
signin=$(api /api/login --data "username=$user&password=$pass")
printf '%s' "$signin" | grep -q '"ok":true' || { say "sign-in failed: $signin"; exit 1; }

cert() { in_lan sh -c "openssl s_client -connect $vip:8443 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256" | sed 's/.*=//'; }

# -- writes through the console: devices added, each answered
added=$work/added refused=$work/refused
: >"$added"
: >"$refused"
add_device() {  # label serial
  local a
  a=$(api /api/device --data "display_name=fo-$1$2&primary_address=10.$3.$(($2 / 250 % 250)).$(($2 % 250 + 1))")
  if printf '%s' "$a" | grep -q '"ok":true'; then echo "fo-$1$2" >>"$added"; else echo "fo-$1$2 $a" >>"$refused"; fi
}
writer_pid=
net_of_label=100
start_writer() {  # label: a write every ~50 ms until stopped, each device at an address of its own
  net_of_label=$((net_of_label + 1))
  ( n=0; while :; do n=$((n + 1)); add_device "$1" "$n" "$net_of_label"; sleep 0.05; done ) &
  writer_pid=$!
}
stop_writer() { [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null; wait "$writer_pid" 2>/dev/null || true; writer_pid=; }
kept_devices() {  # how many of the answered names the database holds
  local names
  names=$(sed "s/.*/'&'/" "$added" | paste -sd, -)
  [ -n "$names" ] || { echo 0; return; }
  nvsql "SELECT COUNT(DISTINCT display_name) FROM nrvn_s_device WHERE display_name IN ($names)"
}
events_sent=0
run_start=$(date +%s)
send_event() { in_lan bash -c "printf '<13>nvfo: failover-event-$1\n' >/dev/udp/$vip/514" 2>/dev/null || true; }
events_seen() {  # how many of the events sent the console lists
  api "/api/events?limit=500&since=$run_start" | grep -o 'failover-event-[0-9]*' | sort -u | wc -l
}

# The self-monitoring sensor with the most readings, and its readings.
self_dpid() {
  nvsql "SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did
         WHERE d.guid = 'norvane-self-00000000000000000000000' AND dp.enabled <> 0 ORDER BY dp.dpid LIMIT 1"
}
readings() {  # dpid until: the reading times at or before until, one a line
  api "/api/sensor.csv?dpid=$1&range=24h" | tr -d '\r' | awk -F, -v u="$2" 'NR > 1 && $1 != "" && $1 <= u && $2 != "" { print $1 }'
}

# ======== 1. a hard loss of the active node ==================================
dpid=$(self_dpid)
want=${NV_CLUSTER_READINGS:-6}
say "scenario 1: readings of sensor $dpid while events and devices are written, then a hard loss of $act"
start_writer h
for i in $(seq 1 900); do
  events_sent=$((events_sent + 1))
  send_event "$events_sent"
  [ $((i % 10)) = 0 ] && [ "$(readings "$dpid" "$(date +%s)" | wc -l)" -ge "$want" ] && break
  sleep 1
done
cert_before=$(cert)
sleep 3  # the last event and write answered well before the loss
stop_writer
before=$(readings "$dpid" "$(date +%s)")
nbefore=$(printf '%s\n' "$before" | grep -c . || true)
devices_before=$(wc -l <"$added")
loss_at=$(date +%s)
t0=$(ms)
kill_netns "$pfx-$act"
in_lan ip link set "v-$act" down
hard=$(wait_console 300)
t_hard=$(( $(ms) - t0 ))
new=$(active "$(other "$act")")
say "hard loss: the console answered again after $t_hard ms, from $new"
session=$(api /api/status -o /dev/null -w '%{http_code}')
after=$(readings "$dpid" "$loss_at")
kept=$(printf '%s\n' "$before" | grep -c -x -F -f <(printf '%s\n' "$after") || true)
seen=$(events_seen)
kept_dev=$(kept_devices)
cert_after=$(cert)
# The next reading, made on the other node.
first_new=
for i in $(seq 1 180); do
  first_new=$(readings "$dpid" 99999999999 | awk -v t="$loss_at" '$1 > t' | head -n1)
  [ -n "$first_new" ] && break
  sleep 1
done
log=$(datahome_file logs/norvand.log)
sealed_bad=$(printf '%s\n' "$log" | grep -c 'dbpass in norvand.cnf could not be opened' || true)
r1="readings kept $kept of $nbefore; events listed $seen of $events_sent sent; devices kept $kept_dev of $devices_before answered; certificate $([ "$cert_before" = "$cert_after" ] && echo same || echo CHANGED); sealed database password $([ "$sealed_bad" = 0 ] && echo opened || echo 'NOT opened'); session cookie $([ "$session" = 200 ] && echo kept || echo "lost ($session)"); first reading on $new at +$(( ${first_new:-$loss_at} - loss_at )) s after the loss"
say "$r1"
# The lost node comes back and joins as the standby.
node_up "$act"
wait_for "$new" 120 "Online: \[ p1 p2 \]" || true
act=$new

# ======== 2. a clean stop of the active node's Pacemaker ========================
say "scenario 2: a clean stop of Pacemaker on $act"
pm=$(pid_in_netns "$pfx-$act" pacemakerd)
t0=$(ms)
kill -TERM "$pm"
wait_console_down 120 || say "the console still answered 120 s after the stop"
clean=$(wait_console 300)
t_clean=$(( $(ms) - t0 ))
new=$(active "$(other "$act")")
say "clean stop: the console answered again after $t_clean ms, from $new"
for i in $(seq 1 120); do kill -0 "${holder[$act]}" 2>/dev/null || break; sleep 0.5; done
node_up "$act"
wait_for "$new" 120 "Online: \[ p1 p2 \]" || true
act=$new

# ======== 3. kill -9 of norvand =================================================
say "scenario 3: kill -9 of norvand on $act"
nvpid=$(pid_in_netns "$pfx-$act" norvand)
t0=$(ms)
kill -KILL "$nvpid"
wait_console_down 10 || say "the console still answered 10 s after kill -9"
killed=$(wait_console 300)
t_kill=$(( $(ms) - t0 ))
say "kill -9: the console answered again after $t_kill ms, on $(active p1 p2)"
act=$(active p1 p2)

# ======== 4. kill -9 of the database node norvand writes to ======================
db_kill() {  # label: writes through the console while the node norvand reached is killed
  local label=$1 node reached a
  sleep 5
  : >"$added"
  : >"$refused"
  reached=$(datahome_file logs/norvand.log | grep -oE '(connected to|server at) [0-9.]+:3306' | tail -n1 |
    grep -oE '[0-9.]+:3306' | sed 's/:3306//')
  node=db$(( ${reached##*.} - 10 ))
  start_writer "$label"
  sleep 5
  a=$(wc -l <"$added")
  kill_netns "$pfx-$node"
  sleep 20
  stop_writer
  reopened=$(datahome_file logs/norvand.log | grep -c "a lost database connection to $reached:3306 was reopened" || true)
  say "$label: $node ($reached) killed with $a writes answered before; $(wc -l <"$added") answered in all, $(wc -l <"$refused") refused, $(kept_devices) of the answered stored"
  echo "$label: killed $node ($reached); writes answered $(wc -l <"$added"), refused $(wc -l <"$refused"), stored $(kept_devices); connections reopened elsewhere: $reopened" >>"$work/dbkills"
  head -n 3 "$refused" >&2
  # The node comes back (IST from the others).
  db_start "$node"
  wait_db "$node"
}
: >"$work/dbkills"
say "scenario 4: kill -9 of the database node norvand writes to, dbaddr = $net.11,$net.12"
db_kill list
if [ "${NV_CLUSTER_SINGLE:-1}" = 1 ]; then
  say "scenario 4b: the same with one address in dbaddr ($net.12)"
  on_node "$act" crm_resource -r nv --meta -p target-role -v Stopped >/dev/null
  wait_for "$act" 120 "nv\s+\(ocf:norvane:norvandclres\):\s+Stopped" || true
  on_node "$act" sh -c "NV_CLUSTER_DB_PASSWORD='$dbpass' '$build/bench/cluster/nv_cluster_config' '$mnt/monitor' '$net.12' nv nvdb" >&2
  on_node "$act" crm_resource -r nv --meta -p target-role -v Started >/dev/null
  [ "$(wait_console 240)" -ge 0 ] || say "the console did not come back"
  api /api/login --data "username=$user&password=$pass" >/dev/null
  db_kill single
fi

# norvand's log, kept with the run's other logs.
datahome_file logs/norvand.log >"$work/norvand.log" 2>/dev/null || true

# Errors the other nodes logged for replicated statements.
slave_errors=0
for n in db1 db2 db3; do
  c=$(grep -c -E 'Slave SQL|\[ERROR\].*(1060|Duplicate column)' "$work/$n/error.log" || true)
  slave_errors=$((slave_errors + c))
done

printf '\nFailover of the central on two Pacemaker nodes, product database on a three-node Galera cluster (%s cores, load %s)\n' \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  first start (schema made on Galera) to console up  %6.1f s\n' "$(echo "$first" | awk '{ print $1 / 1000 }')"
printf '  hard loss of the active node                       %6.1f s\n' "$(echo "$t_hard" | awk '{ print $1 / 1000 }')"
printf '  clean stop of the active node'"'"'s Pacemaker         %6.1f s\n' "$(echo "$t_clean" | awk '{ print $1 / 1000 }')"
printf '  kill -9 of norvand (restarted in place)             %6.1f s\n' "$(echo "$t_kill" | awk '{ print $1 / 1000 }')"
printf '  what the hard loss kept: %s\n' "$r1"
sed 's/^/  database node kill, dbaddr /' "$work/dbkills"
printf '  errors the Galera nodes logged for replicated statements: %s\n' "$slave_errors"
: "$hard" "$clean" "$killed"
