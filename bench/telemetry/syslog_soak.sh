#!/usr/bin/env bash
# The memory of norvand -console under load over an hour: a fresh temporary
# data home (SQLite, norvand.cnf from norvand-firstconfig, the probe gateway
# on 8444) in a network namespace of its own, 105 devices on 127.0.1.x with
# ten sensors each (ping, TCP and banner checks, a minute apart), a remote
# probe (norvand in probe mode, enrolled from a package the console hands
# out) in a second namespace behind a veth pair, syslog at NV_SOAK_RATE
# lines a second (default 500, half over UDP and half over TCP, RFC 5424),
# an SNMP trap every 5 s, a NetFlow v5 datagram of 20 flows every 10 s, the
# console asked every 10 s (the status feed, the events page and list, a
# device page) and a fault every 10 minutes for two minutes (the HTTP
# service the checks of port 8081 reach stops, and the probe's link goes
# down). Every minute it prints the central's resident size (VmRSS, and its
# anonymous, file and shared parts), threads and open descriptors, and the probe's size and threads; at the end the
# size at 10 minutes and at the end beside it (the goal: within 5 % of the
# 10-minute figure), the size's change over each fault's ten minutes, the
# central's threads by name at 10 minutes and at the end where they differ,
# the lines sent and the events the store holds, and the machine's load.
#
# Not run by CI. Its tools: python3, curl, snmptrap (snmp), sqlite3, unzip,
# iproute2, util-linux's unshare and nsenter; heaptrack for
# NV_SOAK_HEAPTRACK. Run as
# root after building norvand and norvand-firstconfig:
#   bench/telemetry/syslog_soak.sh [build-dir]
# Settings (environment): NV_SOAK_MINUTES (default 60), NV_SOAK_RATE
# (default 500), NV_SOAK_HEAPTRACK=FILE runs norvand under heaptrack writing
# FILE (the run is then slower; for finding what grows, not for the figure).
set -euo pipefail

# --help: the usage, then the comment above.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: syslog_soak.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "${1:-$here/../../build}" && pwd)
  for tool in python3 curl snmptrap sqlite3 unzip unshare nsenter ip timeout; do
    command -v "$tool" >/dev/null || { echo "syslog_soak: $tool is missing" >&2; exit 2; }
  done
  if [ -n "${NV_SOAK_HEAPTRACK:-}" ]; then
    command -v heaptrack >/dev/null || { echo "syslog_soak: heaptrack is missing" >&2; exit 2; }
  fi
  for bin in norvand/norvand norvand/norvand-firstconfig; do
    [ -x "$build/$bin" ] || { echo "syslog_soak: $build/$bin is not built" >&2; exit 2; }
  done
  work=$(mktemp -d /tmp/nv-bench-soak.XXXXXX)
  mapping="/NorvandMon_Status.soak.$$"
  cleanup() {
    rm -rf "$work"
    rm -f "/dev/shm${mapping}"
  }
  trap cleanup EXIT
  minutes=${NV_SOAK_MINUTES:-60}
  timeout -k 30 $(((minutes + 10) * 60)) unshare -n bash "$0" --inside "$build" "$work" "$mapping"
  exit $?
fi

# ---- inside the namespace ---------------------------------------------------
build=$2
work=$3
mapping=$4
minutes=${NV_SOAK_MINUTES:-60}
rate=${NV_SOAK_RATE:-500}
heaptrack_out=${NV_SOAK_HEAPTRACK:-}
export LC_ALL=C
ip link set lo up

home=$work/home
etc=$work/etc
mkdir -p "$home" "$etc/norvane/monitor" "$work/varlib" "$work/run" "$work/units" "$work/www"
printf '%s\n' "$home" >"$etc/norvane/monitor/AppDataPath"
export NORVANE_ETC=$etc NORVANE_VARLIB=$work/varlib NORVANE_RUN=$work/run \
  NORVANE_STATUS_MAPPING=$mapping NORVANE_UNIT_DIR=$work/units NORVANE_SYSTEMCTL=/bin/true
unset NOTIFY_SOCKET
timeout 60 "$build/norvand/norvand-firstconfig" >"$work/firstconfig.out" 2>&1
# The listeners on their standard ports (the namespace is the soak's own),
# the console over HTTPS.
cnf=$home/norvand.cnf
grep -q '^httpsport = 8443' "$cnf" || { cat "$work/firstconfig.out" >&2; exit 1; }
console=https://127.0.0.1:8443

# pid: what was started (heaptrack's script, or norvand); npid: norvand;
# ppid: the probe; probens: the process holding the probe's namespace.
pid='' npid='' service='' sender='' ppid='' probens=''
stop_all() {
  [ -n "$sender" ] && kill "$sender" 2>/dev/null || true
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  if [ -n "$ppid" ]; then
    kill -INT "$ppid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$ppid" 2>/dev/null || true
    ppid=''
  fi
  if [ -n "$npid" ]; then
    kill -INT "$npid" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$npid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$npid" 2>/dev/null || true
  fi
  # heaptrack writes its file once the program has ended.
  [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  pid='' npid=''
}
finish() {
  stop_all
  [ -n "$probens" ] && kill "$probens" 2>/dev/null || true
}
trap finish EXIT

start_norvand() {  # traced: 1 to run it under heaptrack
  : >"$work/norvand.out"
  if [ "$1" = 1 ] && [ -n "$heaptrack_out" ]; then
    heaptrack -o "$heaptrack_out" "$build/norvand/norvand" -console >>"$work/norvand.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
      npid=$(pgrep -f "^$build/norvand/norvand -console" | head -1 || true)
      [ -n "$npid" ] && break
      sleep 0.1
    done
  else
    "$build/norvand/norvand" -console >>"$work/norvand.out" 2>&1 &
    pid=$! npid=$!
  fi
  for _ in $(seq 1 1200); do
    grep -q "Successfully started Web interface" "$work/norvand.out" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/norvand.out" >&2
  exit 1
}

# A first start makes the schema and the administrator; the devices and
# sensors are added while it is stopped.
start_norvand 0
admin=$(sed -n 's/.*Console administrator created: user name \([A-Za-z0-9]*\), password \([A-Za-z0-9]*\).*/\1 \2/p' \
  "$work/norvand.out" | head -1)
[ -n "$admin" ] || { echo "syslog_soak: no administrator password in the output" >&2; exit 1; }
stop_all
db=$(sed -n 's/^dbpath = //p' "$cnf" | tr -cd '[:print:]')
python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
codes = ["icmp_rtt", "icmp_loss", "icmp_rtt_anomaly", "tcp_https", "tcp_ssh", "smtp_banner", "ftp_banner",
         "pop3_banner", "imap_banner", "tcp_https"]
ports = {"tcp_https": 8081, "tcp_ssh": 8082, "smtp_banner": 8081, "ftp_banner": 8082, "pop3_banner": 8081,
         "imap_banner": 8082}
pids = {c: r[0] for c, r in ((c, db.execute("SELECT pid FROM nrvn_s_parameter_def WHERE code=?", (c,)).fetchone())
                             for c in set(codes)) if r}
for d in range(1, 106):
    cur = db.execute("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                     "is_custom, parent_device_id) VALUES (?, ?, ?, 'up', 1, 0, 0)",
                     ("soak-%d" % d, "soak-%03d" % d, "127.0.1.%d" % d))
    did = cur.lastrowid
    for i, c in enumerate(codes):
        if c not in pids:
            continue
        override = '{"port":"%d"}' % (ports[c] + (i == 9)) if c in ports else ""
        db.execute("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                   "rate_state, enabled, last_polled_at, last_status) VALUES (?, ?, 60, ?, '', 1, NULL, 'ok')",
                   (did, pids[c], override))
db.commit()
print("soak: %d sensors on 105 devices" % db.execute("SELECT COUNT(*) FROM nrvn_s_device_parameter").fetchone()[0])
PY
# The probe gateway, for the remote probe.
sed -i 's/^probelistenport = 0\x0f/probelistenport = 8444\x0f/' "$cnf"
grep -q "^probelistenport = 8444" "$cnf" || { echo "syslog_soak: no probelistenport in $cnf" >&2; exit 1; }

# The probe's machine: a namespace of its own behind a veth pair.
unshare -n sleep infinity &
probens=$!
for _ in $(seq 1 100); do
  [ "$(readlink "/proc/$probens/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
ip link add nvsoak0 type veth peer name nvsoak1 netns "$probens"
ip addr add 10.77.0.1/24 dev nvsoak0
ip link set nvsoak0 up
nsenter -t "$probens" -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev nvsoak1 && ip link set nvsoak1 up'
probe_link() {  # up or down
  ip link set nvsoak0 "$1"
}

# The service the port checks reach, stopped two minutes in every ten.
service_up() {
  python3 -m http.server 8081 --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
  service=$!
}
service_up

start_norvand 1
user=${admin% *} password=${admin#* }
jar=$work/cookies
got=$(curl -sk -c "$jar" -H "Origin: $console" --data "username=$user&password=$password" -o /dev/null \
  -w '%{http_code}' "$console/api/login")
[ "$got" = 200 ] || { echo "syslog_soak: the console's sign-in answered $got" >&2; exit 1; }

# The probe: its package from the console (naming the central by its
# address on the veth link), installed as its README says, started in its
# namespace, enrolled and connected.
machine=$work/probe-machine
pdata=$machine/varlib/norvaneprobe
mkdir -p "$machine/etc" "$machine/run"
pjar=$work/cookies.probe
got=$(curl -sk -c "$pjar" -H "Origin: https://10.77.0.1:8443" --data "username=$user&password=$password" -o /dev/null \
  -w '%{http_code}' "https://10.77.0.1:8443/api/login")
[ "$got" = 200 ] || { echo "syslog_soak: the sign-in for the probe download answered $got" >&2; exit 1; }
got=$(curl -sk -b "$pjar" -H 'Sec-Fetch-Site: none' -o "$work/probe.zip" -w '%{http_code}' \
  "https://10.77.0.1:8443/probe/download")
[ "$got" = 200 ] || { echo "syslog_soak: the probe download answered $got" >&2; exit 1; }
(cd "$machine" && unzip -q "$work/probe.zip" && install -d -m 0700 "$pdata" && install -m 0600 norvand.cnf ca.pem "$pdata/")
nsenter -t "$probens" -n env NORVANE_ETC="$machine/etc" NORVANE_VARLIB="$machine/varlib" NORVANE_RUN="$machine/run" \
  NORVANE_STATUS_MAPPING="$mapping.probe" "$build/norvand/norvand" -console >"$work/probe.out" 2>&1 &
ppid=$!
for _ in $(seq 1 1200); do
  grep -qs "\[agent\] connected to 10.77.0.1:8444" "$pdata/logs/norvand.log" && break
  kill -0 "$ppid" 2>/dev/null || break
  sleep 0.1
done
grep -qs "\[agent\] connected to 10.77.0.1:8444" "$pdata/logs/norvand.log" ||
  { cat "$work/probe.out" "$pdata/logs/norvand.log" >&2; exit 1; }
echo "soak: the remote probe is enrolled and connected"

# The sender: syslog lines at the rate over UDP and TCP, a trap every 5 s
# (snmptrap), a NetFlow v5 datagram every 10 s; the count of lines sent in
# $work/sent.
cat >"$work/sender.py" <<'PY'
import os, socket, struct, subprocess, sys, time
rate, work = int(sys.argv[1]), sys.argv[2]
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
tcp = socket.create_connection(("127.0.0.1", 514))
flow = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
apps = ["sshd", "kernel", "cron", "nginx", "postfix/smtpd", "systemd"]
texts = ["Accepted publickey for admin from 192.0.2.%d port 52%03d ssh2",
         "eth0: link up, 1000 Mbps full duplex (%d, %d)",
         "(root) CMD (run-parts /etc/cron.hourly) job %d.%d",
         "192.0.2.%d - - \"GET /status HTTP/1.1\" 200 %d",
         "connect from unknown[198.51.100.%d] session %d",
         "Started Session %d of user admin (%d)."]
sent, start, seq, flows = 0, time.time(), 0, 0
next_trap, next_flow = start, start
while True:
    now = time.time()
    due = int((now - start) * rate)
    while sent < due:
        k = seq % len(apps)
        line = "<%d>1 - host-%d %s - - - %s" % (8 + seq % 8 + 8 * (seq % 3), seq % 105, apps[k],
                                             texts[k] % (seq % 250, seq % 1000))
        if seq % 2:
            udp.sendto(line.encode(), ("127.0.0.1", 514))
        else:
            tcp.sendall(line.encode() + b"\n")
        seq += 1
        sent += 1
    if now >= next_trap:
        subprocess.run(["snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:162", "", "1.3.6.1.6.3.1.1.5.3",
                        "1.3.6.1.2.1.2.2.1.1.3", "i", str(seq % 48)], env=dict(os.environ, MIBS=""),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        next_trap += 5
    if now >= next_flow:
        uptime = int((now - start) * 1000) + 10000
        head = struct.pack("!HHIIIIBBH", 5, 20, uptime, int(now), 0, flows, 0, 0, 0)
        body = b""
        for i in range(20):
            body += struct.pack("!4s4s4sHHIIIIHHBBBBHHBBH", bytes([10, 0, i, 1]), bytes([10, 1, i, 2]),
                                b"\0\0\0\0", 3, 7, 10 + i, 1500 * (i + 1), uptime - 5000, uptime, 40000 + i, 443, 0,
                                0x18, 6, 0, 0, 0, 24, 24, 0)
        flow.sendto(head + body, ("127.0.0.1", 2055))
        flows += 20
        next_flow += 10
    with open(os.path.join(work, "sent.new"), "w") as f:
        f.write(str(sent))
    os.replace(os.path.join(work, "sent.new"), os.path.join(work, "sent"))
    time.sleep(0.01)
PY
python3 "$work/sender.py" "$rate" "$work" &
sender=$!

ask_console() {
  for path in /api/status /events /api/events?limit=200 "/device?did=3"; do
    curl -sk -o /dev/null -b "$jar" "$console$path" || true
  done
}

thread_names() {  # pid: one line per name, with its count
  cat /proc/"$1"/task/*/comm 2>/dev/null | sort | uniq -c | awk '{ c = $1; $1 = ""; print substr($0, 2) "\t" c }'
}

figure() {  # minute
  local rss parts threads fds prss pthreads
  rss=$(awk '$1 == "VmRSS:" { printf "%.1f", $2 / 1024 }' "/proc/$npid/status")
  parts=$(awk '$1 == "RssAnon:" { a = $2 } $1 == "RssFile:" { f = $2 } $1 == "RssShmem:" { s = $2 }
               END { printf "anon %.1f file %.1f shmem %.1f", a / 1024, f / 1024, s / 1024 }' "/proc/$npid/status")
  threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$npid/status")
  fds=$(ls "/proc/$npid/fd" | wc -l)
  prss=$(awk '$1 == "VmRSS:" { printf "%.1f", $2 / 1024 }' "/proc/$ppid/status" 2>/dev/null || echo "-")
  pthreads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$ppid/status" 2>/dev/null || echo "-")
  printf '%3d min  RSS %7s MB (%s)  threads %4s  descriptors %4s  lines sent %s  probe RSS %s MB threads %s\n' \
    "$1" "$rss" "$parts" "$threads" "$fds" "$(cat "$work/sent" 2>/dev/null || echo 0)" "$prss" "$pthreads"
  echo "$1 $rss" >>"$work/rss"
  if [ "$1" -eq 10 ]; then thread_names "$npid" >"$work/threads10"; fi
}

echo "soak: $minutes minutes at $rate lines a second; $(uptime)"
t0=$(date +%s)
for minute in $(seq 1 "$minutes"); do
  while [ $(( $(date +%s) - t0 )) -lt $((minute * 60)) ]; do
    kill -0 "$npid" 2>/dev/null || { echo "syslog_soak: norvand ended" >&2; tail -20 "$work/norvand.out" >&2; exit 1; }
    kill -0 "$ppid" 2>/dev/null || { echo "syslog_soak: the probe ended" >&2; tail -20 "$work/probe.out" >&2; exit 1; }
    ask_console
    sleep 10
  done
  if [ $((minute % 10)) -eq 5 ]; then
    kill "$service" 2>/dev/null || true
    probe_link down
  fi
  if [ $((minute % 10)) -eq 7 ]; then
    service_up
    probe_link up
  fi
  figure "$minute"
done
kill "$sender" 2>/dev/null || true
sender=
sleep 2
sent=$(cat "$work/sent")
stored=$(for f in "$home/events.db" "$home"/events/events-*.db; do
           sqlite3 "$f" "SELECT COUNT(*) FROM nv_event WHERE kind = 1" 2>/dev/null || echo 0
         done | awk '{ s += $1 } END { print s }')
at10=$(awk '$1 == 10 { print $2 }' "$work/rss")
last=$(tail -1 "$work/rss" | awk '{ print $2 }')
echo "soak: RSS ${at10:-?} MB at 10 min, $last MB at $minutes min ($(awk -v a="${at10:-0}" -v b="$last" \
  'BEGIN { if (a > 0) printf "%+.1f %%", (b - a) * 100 / a; else print "no 10-minute figure" }') ; goal within 5 %)"
# Each fault (minutes 5 to 7 of every ten): the size from the minute before
# it to two minutes after the link came back.
echo "soak: RSS over each fault, from the minute before it to two after it ended: $(awk '
  { rss[$1] = $2 }
  END { for (m = 14; m + 5 <= 60; m += 10) if ((m in rss) && ((m + 5) in rss)) printf "%d-%d min %+.1f MB; ", m, m + 5, rss[m + 5] - rss[m] }
  ' "$work/rss")"
thread_names "$npid" >"$work/threads$minutes"
echo "soak: threads by name at 10 min and at $minutes min, where they differ: $(join -t "$(printf '\t')" -a1 -a2 -e 0 \
  -o 0,1.2,2.2 "$work/threads10" "$work/threads$minutes" 2>/dev/null | awk -F '\t' '$2 != $3 { printf "%s %s -> %s; ", $1, $2, $3 }')"
echo "soak: $sent syslog lines sent, $stored syslog events stored; $(uptime)"
