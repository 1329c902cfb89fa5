#!/usr/bin/env bash
# Failover of a central on two Pacemaker nodes with its product database on
# a three-node Galera cluster, all in network namespaces of this run on one
# machine, set up by the README's recipe ("A central that fails over"): its
# commands are taken from the README as they stand and run on the nodes the
# recipe names. A bridge is the LAN (this script's own client sits at
# 10.0.0.1), MariaDB with galera-4 runs on db1..db3 (10.0.0.11-13, rsync
# SST), Corosync (knet, two_node quorum) with Pacemaker and pcs on p1 and p2
# (10.0.0.21-22), each node also in a mount and UTS namespace of its own:
# its /run, /dev/shm, /srv and cluster state folders are its own, and /etc
# is an overlay whose writes stay in the run's folder. What the recipe's
# commands get in place of the README's: the loop device of the shared disk
# for /dev/drbd0, this build's norvand folder for NVDIR, a random NVPASS,
# and stonith-enabled set back to false after step 5 (no fencing device
# here). The shared storage is ext4 in a file on a loop device that both
# nodes see.
#
# What it measures, through the console on the floating address as a user
# would, with a writer adding devices through the console every ~50 ms that
# is never stopped before a fault (so a write is in flight at each): the
# failover time (from the fault to the console answering again) after a
# hard loss of the active node (every process of its namespaces killed, its
# link down), a clean stop of its Pacemaker, and kill -9 of norvand at
# random moments (median and range over NV_CLUSTER_KILLS kills); for each
# fault the writes answered, refused, the longest one and how many answered
# ones the database lacks; what the hard loss kept (self-monitoring
# readings, syslog events sent to the floating address, the certificate,
# the sealed password, the session); and the same write figures when the
# Galera node norvand writes to is killed, and when it goes silent (its
# packets dropped by nftables in its namespace, not refused); and a split
# (the standby cut off from the active node, no fencing): whether the second
# central stays passive and says so. It also counts
# the errors the Galera nodes logged for replicated statements.
#
# Not run by CI. Run as root after building norvand, norvand-firstconfig
# and the agent (ninja -C build norvand norvand-firstconfig
# norvandclres_agent libnorvandclres):
#   bench/cluster/failover.sh [build-dir]
# Its tools are Debian packages: galera-4, mariadb-server, mariadb-client,
# pacemaker, corosync, pcs, resource-agents, rsync, e2fsprogs, nftables,
# curl, openssl (apt-get install them where missing). Nothing of the
# machine's own is changed: the agent is linked into a copy of
# /usr/lib/ocf/resource.d and the key file written into /etc's overlay,
# which only the nodes' mount namespaces see.
# Settings (environment): NV_CLUSTER_READINGS (self-monitoring readings made
# before the hard loss, 30 s apart; default 6), NV_CLUSTER_KILLS (kills of
# norvand at random moments; default 5), NV_CLUSTER_KEEP=1 (keep the work
# folder with every log).
set -euo pipefail

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: failover.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
readme=$here/../../README.md
pfx=nvfo
net=10.0.0
vip=$net.100
console=https://$vip:8443

# The README's recipe block of that name (after "<!-- recipe:NAME -->").
recipe() {
  awk -v want="<!-- recipe:$1 -->" '
    $0 == want { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}

# ---- one Pacemaker node, as the first process of its namespaces ------------
if [ "${1:-}" = "--node" ]; then
  node=$2 work=$3
  d=$work/$node
  hostname "$node"
  mount --make-rprivate /
  mount -t tmpfs -o size=64m tmpfs /dev/shm
  mount -t tmpfs -o size=64m tmpfs /run
  mount -t tmpfs -o size=16m tmpfs /srv
  # /etc as the node's own: the recipe's writes there stay in its folder.
  mkdir -p "$d/etc-up" "$d/etc-work"
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$d/etc-up,workdir=$d/etc-work" /etc
  mkdir -p "$d/pacemaker/cib" "$d/pacemaker/pengine" "$d/pacemaker/blackbox" "$d/pacemaker/cores" \
    "$d/corosync" "$d/etc-corosync" "$d/varlib"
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
  touch "$d/pacemaker.log"
  chown hacluster:haclient "$d/pacemaker.log"
  # /var/lib/norvane of the node (not the data home, which the key file
  # names); no service manager runs here.
  export NORVANE_VARLIB=$d/varlib
  unset NOTIFY_SOCKET NORVANE_SYSTEMCTL NORVANE_ETC NORVANE_RUN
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
for bin in norvand/norvand norvand/norvand-firstconfig norvand/norvandclres norvand/libnorvandclres.so; do
  [ -e "$build/$bin" ] || { echo "failover: $build/$bin is not built" >&2; exit 2; }
done
for tool in mariadbd mariadb mariadb-install-db wsrep_sst_rsync rsync corosync pacemakerd pcs cibadmin crm_mon \
  crm_resource mkfs.ext4 losetup nsenter unshare curl openssl ip nft modprobe; do
  command -v "$tool" >/dev/null ||
    { echo "failover: $tool is missing (apt-get install galera-4 mariadb-server mariadb-client pacemaker corosync pcs resource-agents kmod rsync e2fsprogs nftables curl)" >&2; exit 2; }
done
[ -e /usr/lib/galera/libgalera_smm.so ] || { echo "failover: galera-4 is not installed" >&2; exit 2; }
[ -e /usr/lib/ocf/resource.d/heartbeat/Filesystem ] || { echo "failover: resource-agents is not installed" >&2; exit 2; }
for block in galera database nodes first resources; do
  [ -n "$(recipe "$block")" ] || { echo "failover: the README has no recipe step \"$block\"" >&2; exit 2; }
done

work=$(mktemp -d /tmp/nv-cluster.XXXXXX)
chmod 755 "$work"
loopdev=
NVPASS=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
NVDIR=$build/norvand
export NVPASS NVDIR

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

writer_pid=
cleanup() {
  set +e
  [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null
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

# -- step 1: Galera, three MariaDB 10.11 nodes with the recipe's settings;
# the first bootstraps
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
  {
    cat <<CNF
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
log-bin=$d/binlog
wsrep_cluster_name=nvfailover
wsrep_cluster_address=gcomm://$net.11,$net.12,$net.13
wsrep_node_address=$net.$(host_of "$n")
wsrep_node_name=$n
wsrep_sst_method=rsync
CNF
    recipe galera
    printf '[client]\nsocket=%s\n' "$d/sock"
  } >"$d/my.cnf"
  mariadb-install-db --defaults-file="$d/my.cnf" --auth-root-authentication-method=normal --skip-test-db \
    >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; exit 1; }
done
say "step 1: starting Galera (db1 bootstraps, db2 and db3 join by rsync SST)"
db_start db1 --wsrep-new-cluster
wait_db db1
db_start db2
wait_db db2
db_start db3
wait_db db3
sql() {  # node statement
  ip netns exec "$pfx-$1" mariadb --defaults-file="$work/$1/my.cnf" -uroot -N -e "$2"
}
say "Galera: cluster size $(sql db1 "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='wsrep_cluster_size'")"

# -- step 2: the database and its account, on db1 as the recipe has it
say "step 2: the database and its account"
# The node's client reads its own socket from root's option file there.
printf '[client]\nsocket=%s\nuser=root\n' "$work/db1/sock" >"$work/db1/.my.cnf"
(cd "$work" && HOME=$work/db1 ip netns exec "$pfx-db1" bash -e -c "$(recipe database)")
# The client's own reads go to db3, which no fault stops.
nvsql() { sql db3 "USE nvdb; $1"; }

# -- the shared disk: ext4 on a loop device, in place of /dev/drbd0
truncate -s 1G "$work/shared.img"
mkfs.ext4 -q -F "$work/shared.img"
loopdev=$(losetup -f --show "$work/shared.img")
ours() { sed "s#/dev/drbd0#$loopdev#g"; }

# -- the agent's folder: a copy of the agents' folder that only the nodes see
cp -a /usr/lib/ocf/resource.d "$work/resource.d"

# -- the two Pacemaker nodes
declare -A holder
node_up() {  # node
  local n=$1 d=$work/$1
  mkdir -p "$d"
  ip netns exec "$pfx-lan" ip link set "v-$n" up
  ip netns exec "$pfx-$n" unshare -m -u --propagation private bash "$0" --node "$n" "$work" \
    </dev/null >>"$d/holder.out" 2>&1 &
  holder[$n]=$!
}
on_node() {  # node command...: inside the node's mount, UTS and network namespaces
  local n=$1
  shift
  nsenter -t "${holder[$n]}" -m -u -n "$@"
}
# A recipe step on a node, as root there, with NVDIR and NVPASS set.
step_on() {  # node block
  on_node "$1" env NVDIR="$NVDIR" NVPASS="$NVPASS" NORVANE_VARLIB="$work/$1/varlib" bash -e -c "$(recipe "$2" | ours)"
}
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

# -- step 3: the key file, the mount point and the agent's link, on both
say "step 3: the key file, the mount point and the agent's link on p1 and p2"
step_on p1 nodes
step_on p2 nodes
# -- step 4: the first configuration, on p1 with the shared disk mounted by hand
say "step 4: the first configuration on p1"
step_on p1 first
# -- step 5: the resources
say "step 5: the resources"
step_on p1 resources
# No fencing device here.
on_node p1 pcs property set stonith-enabled=false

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
datahome_file() { on_node "$(active p1 p2)" cat "/srv/norvane/monitor/$1"; }

# -- step 6: sign in with the one-time password the first start left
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
signin() {
  local a
  a=$(api /api/login --data "username=$user&password=$pass")
  printf '%s' "$a" | grep -q '"ok":true'
}
signin || { say "sign-in failed"; exit 1; }
say "step 6: signed in as $user"
trigger_note=$(datahome_file logs/norvand.log | grep -c 'instead of at once' || true)

cert() { in_lan sh -c "openssl s_client -connect $vip:8443 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256" | sed 's/.*=//'; }

# -- the writer: devices added through the console, every ~50 ms, each
# write's answer and time (ms) kept; it runs through every fault
writes=$work/writes
: >"$writes"
net_of_label=100
start_writer() {  # label
  net_of_label=$((net_of_label + 1))
  local label=$1 octet=$net_of_label
  (
    # Every write is counted, whatever its curl gave.
    set +e +o pipefail
    n=0
    while :; do
      n=$((n + 1))
      name="fo-$label$n"
      out=$(in_lan curl -sk --max-time 120 -b "$jar" -c "$jar" -H "Origin: $console" -w '\n%{time_total}' \
        --data "display_name=$name&primary_address=10.$octet.$((n / 250 % 250)).$((n % 250 + 1))" \
        "$console/api/device" 2>/dev/null || true)
      t=$(printf '%s' "$out" | tail -n1 | awk '{ printf "%d", $1 * 1000 }')
      if printf '%s' "$out" | grep -q '"ok":true'; then echo "$label ok $name $t" >>"$writes"
      else echo "$label refused $name $t $(printf '%s' "$out" | head -n1 | head -c 200)" >>"$writes"; fi
      sleep 0.05
    done
  ) &
  writer_pid=$!
}
stop_writer() { [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null; wait "$writer_pid" 2>/dev/null || true; writer_pid=; }
# What the writes of a label came to: answered, refused, the longest, and
# how many answered ones the database lacks.
write_figures() {  # label
  local label=$1 names lost answered refused longest
  answered=$(awk -v l="$label" '$1 == l && $2 == "ok"' "$writes" | wc -l)
  refused=$(awk -v l="$label" '$1 == l && $2 == "refused"' "$writes" | wc -l)
  longest=$(awk -v l="$label" '$1 == l && $4 > m { m = $4 } END { printf "%.1f", m / 1000 }' "$writes")
  names=$(awk -v l="$label" '$1 == l && $2 == "ok" { printf "%s'\''%s'\''", (n++ ? "," : ""), $3 }' "$writes")
  lost=0
  if [ -n "$names" ]; then
    lost=$((answered - $(nvsql "SELECT COUNT(DISTINCT display_name) FROM nrvn_s_device WHERE display_name IN ($names)")))
  fi
  echo "writes answered $answered, refused $refused, longest ${longest} s, answered but not stored $lost"
}

events_sent=0
run_start=$(date +%s)
send_event() { in_lan bash -c "printf '<13>nvfo: failover-event-$1\n' >/dev/udp/$vip/514" 2>/dev/null || true; }
events_seen() {  # how many of the events sent the console lists
  { api "/api/events?limit=500&since=$run_start" | grep -o 'failover-event-[0-9]*' || true; } | sort -u | wc -l
}

# The self-monitoring sensor with the most readings, and its readings.
self_dpid() {
  nvsql "SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did
         WHERE d.guid = 'norvane-self-00000000000000000000000' AND dp.enabled <> 0 ORDER BY dp.dpid LIMIT 1"
}
readings() {  # dpid until: the reading times at or before until, one a line
  api "/api/sensor.csv?dpid=$1&range=24h" | tr -d '\r' | awk -F, -v u="$2" 'NR > 1 && $1 != "" && $1 <= u && $2 != "" { print $1 }'
}
: >"$work/figures"
figure() { echo "$*" >>"$work/figures"; say "$*"; }

# ======== 0. a fault of one node: its key file missing, the group moved there =
stand=$(other "$act")
say "scenario 0: the key file missing on $stand, the group moved there"
on_node "$stand" rm /etc/norvane/monitor/AppDataPath
start_writer m
sleep 3
t0=$(ms)
on_node "$act" pcs resource move nvgroup "$stand" >/dev/null 2>&1 || true
# Until the start there failed and the group runs where it ran, its
# console answering.
wait_for "$act" 120 "nv_start_0 on $stand 'not installed'" crm_mon -1 -r --show-detail || true
wait_for "$act" 120 "nv\s+\(ocf:norvane:norvandclres\):\s+Started $act" || true
wait_console 300 >/dev/null || true
t_move=$(( $(ms) - t0 ))
sleep 3
stop_writer
back=$(active p1 p2)
reason=$(on_node "$act" crm_mon -1 -r --show-detail 2>/dev/null | grep -m1 -o "nv_start_0 on $stand.*" || true)
figure "key file missing on $stand, the group moved there: the service ran (its console answering) on $back again, from the move, after $(awk -v t="$t_move" 'BEGIN { printf "%.1f", t / 1000 }') s; crm_mon: ${reason:-(no failed start shown)}; $(write_figures m)"
on_node "$stand" sh -c 'echo /srv/norvane/monitor > /etc/norvane/monitor/AppDataPath'
on_node "$act" pcs resource clear nvgroup >/dev/null 2>&1 || true
on_node "$act" pcs resource cleanup nv >/dev/null 2>&1 || true
sleep 5
act=$(active p1 p2)
signin || true

# ======== 1. a hard loss of the active node, a write in flight ==============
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
before=$(readings "$dpid" "$(date +%s)")
nbefore=$(printf '%s\n' "$before" | grep -c . || true)
loss_at=$(date +%s)
t0=$(ms)
kill_netns "$pfx-$act"
in_lan ip link set "v-$act" down
wait_console 300 >/dev/null || true
t_hard=$(( $(ms) - t0 ))
new=$(active "$(other "$act")")
sleep 5
stop_writer
session=$(api /api/status -o /dev/null -w '%{http_code}')
after=$(readings "$dpid" "$loss_at")
kept=$(printf '%s\n' "$before" | grep -c -x -F -f <(printf '%s\n' "$after") || true)
seen=$(events_seen)
cert_after=$(cert)
first_new=
for i in $(seq 1 180); do
  first_new=$(readings "$dpid" 99999999999 | awk -v t="$loss_at" '$1 > t' | head -n1)
  [ -n "$first_new" ] && break
  sleep 1
done
log=$(datahome_file logs/norvand.log)
sealed_bad=$(printf '%s\n' "$log" | grep -c 'dbpass in norvand.cnf could not be opened' || true)
figure "hard loss of $act: console back after $(awk -v t="$t_hard" 'BEGIN { printf "%.1f", t / 1000 }') s from $new; $(write_figures h)"
figure "what the hard loss kept: readings $kept of $nbefore; events listed $seen of $events_sent sent; certificate $([ "$cert_before" = "$cert_after" ] && echo same || echo CHANGED); sealed database password $([ "$sealed_bad" = 0 ] && echo opened || echo 'NOT opened'); session cookie $([ "$session" = 200 ] && echo kept || echo "lost ($session)"); first reading on $new at +$(( ${first_new:-$loss_at} - loss_at )) s"
node_up "$act"
wait_for "$new" 120 "Online: \[ p1 p2 \]" || true
act=$new

# ======== 2. a clean stop of the active node's Pacemaker, a write in flight ==
say "scenario 2: a clean stop of Pacemaker on $act"
start_writer c
sleep 5
pm=$(pid_in_netns "$pfx-$act" pacemakerd)
t0=$(ms)
kill -TERM "$pm"
wait_console_down 120 || say "the console still answered 120 s after the stop"
wait_console 300 >/dev/null || true
t_clean=$(( $(ms) - t0 ))
new=$(active "$(other "$act")")
sleep 5
stop_writer
figure "clean stop of $act: console back after $(awk -v t="$t_clean" 'BEGIN { printf "%.1f", t / 1000 }') s from $new; $(write_figures c)"
for i in $(seq 1 120); do kill -0 "${holder[$act]}" 2>/dev/null || break; sleep 0.5; done
node_up "$act"
wait_for "$new" 120 "Online: \[ p1 p2 \]" || true
act=$new

# ======== 3. kill -9 of norvand at random moments ==============================
kills=${NV_CLUSTER_KILLS:-5}
say "scenario 3: $kills kills -9 of norvand at random moments, a writer running"
start_writer k
: >"$work/kills"
for k in $(seq 1 "$kills"); do
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.1f", 2 + r % 130 / 10 }')"
  act=$(active p1 p2)
  nvpid=$(pid_in_netns "$pfx-$act" norvand) || { say "no norvand on $act"; continue; }
  t0=$(ms)
  kill -KILL "$nvpid"
  wait_console_down 10 || true
  wait_console 300 >/dev/null || true
  echo $(( $(ms) - t0 )) >>"$work/kills"
  signin || true
done
stop_writer
kill_stats=$(sort -n "$work/kills" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "median %.1f s, range %.1f-%.1f s over %d", m / 1000, v[1] / 1000, v[NR] / 1000, NR }')
figure "kill -9 of norvand at random moments: console back after $kill_stats; $(write_figures k)"
act=$(active p1 p2)

# The Galera node norvand's connections are on, from its log.
reached_db() {
  local reached
  reached=$(datahome_file logs/norvand.log | grep -oE '(connected to|server at) [0-9.]+:3306' | tail -n1 |
    grep -oE '[0-9.]+:3306' | sed 's/:3306//' || true)
  echo "db$(( ${reached##*.} - 10 ))"
}

# ======== 4. kill -9 of the Galera node norvand writes to ======================
node=$(reached_db)
say "scenario 4: kill -9 of $node, the Galera node norvand writes to, a writer running"
start_writer d
sleep 5
kill_netns "$pfx-$node"
sleep 25
stop_writer
figure "kill -9 of Galera node $node: $(write_figures d)"
db_start "$node"
wait_db "$node"

# ======== 5. the Galera node norvand writes to goes silent ======================
sleep 5
node=$(reached_db)
say "scenario 5: $node, the Galera node norvand writes to, goes silent (nftables drops its packets)"
start_writer s
sleep 5
ip netns exec "$pfx-$node" nft -f - <<NFT
table inet silence {
  chain in { type filter hook input priority 0; iifname "eth0" drop; }
  chain out { type filter hook output priority 0; oifname "eth0" drop; }
}
NFT
sleep 40
stop_writer
figure "Galera node $node silent: $(write_figures s); $(datahome_file logs/norvand.log | grep -c "sent nothing for" || true) statement(s) found it silent"
ip netns exec "$pfx-$node" nft delete table inet silence
for i in $(seq 1 240); do db_ready "$node" && break; sleep 0.5; done

# ======== 6. a split: the link between the cluster nodes cut ===================
act=$(active p1 p2)
stand=$(other "$act")
say "scenario 6: a split - $stand stops hearing $act (both still reach the LAN and the database, no fencing)"
signin || true
start_writer x
sleep 3
# Only what the log says from the split on counts.
from_line=$(( $(datahome_file logs/norvand.log | wc -l) + 1 ))
split_log() { on_node "$stand" cat /srv/norvane/monitor/logs/norvand.log 2>/dev/null | tail -n "+$from_line"; }
ip netns exec "$pfx-$stand" nft -f - <<NFT
table inet split {
  chain in { type filter hook input priority 0; ip saddr $net.$(host_of "$act") drop; }
  chain out { type filter hook output priority 0; ip daddr $net.$(host_of "$act") drop; }
}
NFT
# The standby's Pacemaker sees the other node gone and starts the group.
wait_for "$stand" 30 "nvfs\s+\(ocf:heartbeat:Filesystem\):\s+Started $stand" || true
passive=
for i in $(seq 1 120); do
  passive=$(split_log | grep -m1 -o "the product database is written by the central on node $act [^:]*" || true)
  [ -n "$passive" ] && break
  sleep 0.5
done
sleep 20
holder_now=$(nvsql "SELECT holder_node FROM nrvn_s_central_lease WHERE id = 1")
took=$(split_log | grep -c "this central takes it over" || true)
stand_serves=$(on_node "$stand" curl -sk --max-time 2 -o /dev/null -w '%{http_code}' https://127.0.0.1:8443/login 2>/dev/null || true)
act_serves=$(on_node "$act" curl -sk --max-time 2 -o /dev/null -w '%{http_code}' https://127.0.0.1:8443/login 2>/dev/null || true)
ip netns exec "$pfx-$stand" nft delete table inet split
wait_for "$act" 180 "Online: \[ p1 p2 \]" || true
wait_for "$act" 180 "nv\s+\(ocf:norvane:norvandclres\):\s+Started p[12]" || true
sleep 10
stop_writer
after_heal=$(active p1 p2)
said=${passive:+stayed passive and said: \"$passive\"}
figure "split ($stand cut off from $act): $stand ${said:-said nothing of the other central}; lease holder $holder_now (before: $act); take-overs logged during the split: $took; console on $act answered ${act_serves:-nothing}, on $stand ${stand_serves:-000} (000: none); after the heal the group runs on ${after_heal:-?}; $(write_figures x)"

datahome_file logs/norvand.log >"$work/norvand.log" 2>/dev/null || true

# Errors the other nodes logged for replicated statements.
slave_errors=0
for n in db1 db2 db3; do
  c=$(grep -c -E 'Slave SQL|\[ERROR\].*(1060|Duplicate column)' "$work/$n/error.log" || true)
  slave_errors=$((slave_errors + c))
done

printf '\nFailover of the central on two Pacemaker nodes, product database on a three-node Galera cluster, set up by the README'"'"'s recipe (%s cores, load %s)\n' \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  first start (schema made on Galera) to console up: %.1f s\n' "$(echo "$first" | awk '{ print $1 / 1000 }')"
sed 's/^/  /' "$work/figures"
printf '  start lines about the triggers (log_bin_trust_function_creators): %s\n' "$trigger_note"
printf '  errors the Galera nodes logged for replicated statements: %s\n' "$slave_errors"
