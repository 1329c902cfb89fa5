#!/bin/sh
# A single-node Pacemaker cluster for the tests, run as the first process of
# "unshare -m -n": loopback up, every mount made private, the cluster's
# state folders bind-mounted from the work folder $1 and a tmpfs on
# /dev/shm, so nothing of the machine's own cluster is read or written. The
# agent $2 is linked into a copy of the agents' folder that only this
# namespace sees, so runs side by side never meet in /usr/lib/ocf.
# Corosync (knet, one node on 127.0.0.1), then pacemakerd with its log in
# the work folder; the script then waits for its end (SIGTERM ends both).
set -eu
w=$1
agent=$2
ip link set lo up
mount --make-rprivate /
mount -t tmpfs -o size=64m tmpfs /dev/shm
mkdir -p "$w/pacemaker/cib" "$w/pacemaker/pengine" "$w/pacemaker/blackbox" "$w/pacemaker/cores" \
  "$w/corosync" "$w/etc-corosync" "$w/run"
chown -R hacluster:haclient "$w/pacemaker"
chmod 750 "$w/pacemaker"/*
mount --bind "$w/pacemaker" /var/lib/pacemaker
mount --bind "$w/corosync" /var/lib/corosync
mount --bind "$w/etc-corosync" /etc/corosync
cp -a /usr/lib/ocf/resource.d "$w/resource.d"
mkdir -p "$w/resource.d/norvane"
ln -s "$agent" "$w/resource.d/norvane/norvandclres"
mount --bind "$w/resource.d" /usr/lib/ocf/resource.d
# Pid files and the daemons' run-time files.
mount -t tmpfs -o size=16m tmpfs /run
cat >/etc/corosync/corosync.conf <<CONF
totem {
  version: 2
  cluster_name: nvtest
  transport: knet
  crypto_cipher: none
  crypto_hash: none
}
nodelist {
  node {
    ring0_addr: 127.0.0.1
    name: node1
    nodeid: 1
  }
}
quorum {
  provider: corosync_votequorum
}
logging {
  to_logfile: yes
  logfile: $w/corosync.log
  to_syslog: no
  to_stderr: no
  timestamp: on
}
CONF
touch "$w/pacemaker.log"
chown hacluster:haclient "$w/pacemaker.log"
corosync
PCMK_logfile="$w/pacemaker.log" pacemakerd &
pcmk=$!
trap 'kill -TERM $pcmk 2>/dev/null; wait $pcmk; corosync-cfgtool -H --force 2>/dev/null || true' TERM
wait $pcmk
