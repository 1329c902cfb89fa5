#!/usr/bin/env bash
# Idle memory side by side with nginx: norvand -console (a fresh temporary
# data home, SQLite, norvand.cnf from norvand-firstconfig) and nginx serving
# over TLS with the same certificate, both in ONE loopback-only network
# namespace, both left idle after start. After NV_BENCH_IDLE_SECONDS (default
# 60) the script sums the unique set size (USS: the pages only that process
# maps, Private_Clean and Private_Dirty of /proc/PID/smaps_rollup) of each
# server's processes (nginx: master and workers) and its written part (the
# private dirty pages: heap, stacks, data), and counts their threads; rounds
# alternate a fresh norvand with nginx at 8 workers sized for 1,024 and for
# 4,096 connections a worker started at the same time, and the figures
# printed are the medians (with norvand's round by round). The ratio is taken
# on the written pages: the clean ones are program code read from its file,
# which norvand as one process holds alone while nginx's workers share their
# master's, so that counting them would measure the process model, not what
# either server holds.
#
# Not run by CI. Its tools: apt-get install nginx-light (curl, iproute2 and
# util-linux's unshare are there already). Run as root after building
# norvand and norvand-firstconfig:
#   bench/web/idle_memory.sh [build-dir]
# Settings (environment): NV_BENCH_IDLE_SECONDS (default 60),
# NV_BENCH_ROUNDS (default 3), NV_BENCH_NGINX (nginx set-ups as
# workers:connections, default "8:1024 8:4096").
set -euo pipefail

# --help: the usage, then the comment above.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: idle_memory.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "${1:-$here/../../build}" && pwd)
  for tool in nginx curl unshare ip timeout; do
    command -v "$tool" >/dev/null || { echo "idle_memory: $tool is missing (apt-get install nginx-light)" >&2; exit 2; }
  done
  for bin in norvand/norvand norvand/norvand-firstconfig; do
    [ -x "$build/$bin" ] || { echo "idle_memory: $build/$bin is not built" >&2; exit 2; }
  done
  work=$(mktemp -d /tmp/nv-bench-idle.XXXXXX)
  mapping="/NorvandMon_Status.idle.$$"
  cleanup() {
    rm -rf "$work"
    rm -f "/dev/shm${mapping}"
  }
  trap cleanup EXIT
  timeout -k 20 1800 unshare -n bash "$0" --inside "$build" "$work" "$mapping"
  exit $?
fi

# ---- inside the namespace ---------------------------------------------------
build=$2
work=$3
mapping=$4
idle=${NV_BENCH_IDLE_SECONDS:-60}
rounds=${NV_BENCH_ROUNDS:-3}
ngsetups=${NV_BENCH_NGINX:-8:1024 8:4096}
nvport=8443

ip link set lo up
# A program linked a moment ago has its pages dirty in the page cache until
# they are written back, which would count as norvand's written pages.
sync "$build/norvand/norvand"

nvpid='' ngpids=''
stop_norvand() {
  if [ -n "$nvpid" ]; then
    kill -INT "$nvpid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$nvpid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nvpid" 2>/dev/null || true
    wait "$nvpid" 2>/dev/null || true
  fi
  nvpid=
}
stop_nginx() {
  local p
  for p in $ngpids; do kill -QUIT "$p" 2>/dev/null || true; done
  for p in $ngpids; do
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  ngpids=
}
trap 'stop_norvand; stop_nginx' EXIT

# The USS and its written part in kB of a process and its children.
uss_kb() {
  local uss=0 dirty=0 p u d
  for p in "$1" $(pgrep -P "$1" || true); do
    read -r u d < <(awk '$1 == "Private_Clean:" { c = $2 } $1 == "Private_Dirty:" { d = $2 }
                         END { print c + d, d }' "/proc/$p/smaps_rollup")
    uss=$((uss + u)) dirty=$((dirty + d))
  done
  echo "$uss $dirty"
}
threads() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '$1 == "Threads:" { print $2 }' "/proc/$p/status")))
  done
  echo "$total"
}

start_norvand() {  # round
  local home=$work/r$1/home etc=$work/r$1/etc
  mkdir -p "$home" "$etc/norvane/monitor" "$work/r$1/varlib" "$work/r$1/run" "$work/r$1/units"
  printf '%s\n' "$home" >"$etc/norvane/monitor/AppDataPath"
  export NORVANE_ETC=$etc NORVANE_VARLIB=$work/r$1/varlib NORVANE_RUN=$work/r$1/run \
    NORVANE_STATUS_MAPPING=$mapping NORVANE_UNIT_DIR=$work/r$1/units NORVANE_SYSTEMCTL=/bin/true
  unset NOTIFY_SOCKET
  timeout 60 "$build/norvand/norvand-firstconfig" >"$work/r$1/firstconfig.out" 2>&1
  grep -q "HTTPS port $nvport" "$work/r$1/firstconfig.out" || { cat "$work/r$1/firstconfig.out" >&2; exit 1; }
  "$build/norvand/norvand" -console >"$work/r$1/norvand.out" 2>&1 &
  nvpid=$!
  for _ in $(seq 1 600); do
    grep -q "Successfully started Web interface" "$work/r$1/norvand.out" && break
    kill -0 "$nvpid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Successfully started Web interface" "$work/r$1/norvand.out" || { cat "$work/r$1/norvand.out" >&2; exit 1; }
  pem=$home/certs/norvane-web.pem
}

start_nginx() {  # workers connections port
  local dir=$work/ngx$1-$2
  mkdir -p "$dir/logs" "$dir/www"
  echo ok >"$dir/www/index.html"
  chmod 0711 "$work"
  chmod 0755 "$dir" "$dir/www"
  chmod 0644 "$dir/www/index.html"
  cat >"$dir/nginx.conf" <<EOF
worker_processes $1;
pid $dir/nginx.pid;
events { worker_connections $2; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$3 ssl;
    ssl_certificate $pem;
    ssl_certificate_key $pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $dir/www;
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e stderr -g 'daemon off;' 2>"$dir/logs/stderr" &
  ngpids="$ngpids $!"
  for _ in $(seq 1 100); do
    curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$3/" && return 0
    sleep 0.1
  done
  cat "$dir/logs/stderr" >&2
  exit 1
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/runs"
for r in $(seq 1 "$rounds"); do
  start_norvand "$r"
  port=9443
  for setup in $ngsetups; do
    start_nginx "${setup%%:*}" "${setup#*:}" "$port"
    port=$((port + 1))
  done
  sleep "$idle"
  line="$(uss_kb "$nvpid") $(threads "$nvpid")"
  for p in $ngpids; do line="$line $(uss_kb "$p") $(threads "$p")"; done
  echo "$line" >>"$work/runs"
  stop_norvand
  stop_nginx
done

printf '\nIdle after %ss, USS and its written pages summed over the processes (medians of %s rounds, nginx started beside each norvand); %s cores\n' \
  "$idle" "$rounds" "$(nproc)"
printf '%-26s %8s %9s %8s %13s\n' server uss_MB dirty_MB threads norvand/this
# Columns of a round: norvand's USS, written, threads, then three for each nginx.
med() { awk -v c="$1" '{ print $c / 1024 }' "$work/runs" | median; }
printf '%-26s %8.1f %9.1f %8s %13s\n' norvand "$(med 1)" "$(med 2)" "$(awk '{ print $3 }' "$work/runs" | median)" -
printf '%-26s %s\n' "  rounds (written MB)" "$(awk '{ printf "%.1f ", $2 / 1024 }' "$work/runs")"
col=1
for setup in $ngsetups; do
  col=$((col + 3))
  printf '%-26s %8.1f %9.1f %8s %12.2fx\n' "nginx ${setup%%:*} workers x ${setup#*:}" "$(med "$col")" \
    "$(med $((col + 1)))" "$(awk -v c=$((col + 2)) '{ print $c }' "$work/runs" | median)" \
    "$(awk -v c=$((col + 1)) '$c > 0 { print $2 / $c }' "$work/runs" | median)"
done
