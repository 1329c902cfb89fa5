#!/usr/bin/env bash
# Idle memory side by side with nginx: norvand -console (a fresh temporary
# data home, SQLite, norvand.cnf from norvand-firstconfig) and nginx serving
# over TLS with the same certificate, both in ONE loopback-only network
# namespace, both left idle after start. After NV_BENCH_IDLE_SECONDS (default
# 60) the script sums the proportional set size (PSS, /proc/PID/smaps_rollup)
# of each server's processes (nginx: master and workers) and counts their
# threads; rounds alternate a fresh norvand with nginx at 8 and 16 workers
# started at the same time, and the figures printed are the medians (with
# norvand's round by round). Shared libraries count in PSS by how many
# processes of the machine map them: run it on an otherwise quiet machine.
#
# Not run by CI. Its tools: apt-get install nginx-light (curl, iproute2 and
# util-linux's unshare are there already). Run as root after building
# norvand and norvand-firstconfig:
#   bench/web/idle_memory.sh [build-dir]
# Settings (environment): NV_BENCH_IDLE_SECONDS (default 60),
# NV_BENCH_ROUNDS (default 3), NV_BENCH_NGINX_WORKERS (default "8 16").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "${1:-$here/../../build}" && pwd)
  for tool in nginx curl unshare ip timeout; do
    command -v "$tool" >/dev/null || { echo "idle_memory: $tool is missing (apt-get install nginx-light)" >&2; exit 2; }
  done
  for bin in service/norvand service/norvand-firstconfig; do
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
ngworkers=${NV_BENCH_NGINX_WORKERS:-8 16}
nvport=8443

ip link set lo up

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

# The PSS in kB of a process and its children, and their thread count.
pss_kb() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '$1 == "Pss:" { print $2 }' "/proc/$p/smaps_rollup")))
  done
  echo "$total"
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
  timeout 60 "$build/service/norvand-firstconfig" >"$work/r$1/firstconfig.out" 2>&1
  grep -q "HTTPS port $nvport" "$work/r$1/firstconfig.out" || { cat "$work/r$1/firstconfig.out" >&2; exit 1; }
  "$build/service/norvand" -console >"$work/r$1/norvand.out" 2>&1 &
  nvpid=$!
  for _ in $(seq 1 600); do
    grep -q "Successfully started Web interface" "$work/r$1/norvand.out" && break
    kill -0 "$nvpid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Successfully started Web interface" "$work/r$1/norvand.out" || { cat "$work/r$1/norvand.out" >&2; exit 1; }
  pem=$home/certs/norvane-web.pem
}

start_nginx() {  # workers port
  local dir=$work/ngx$1
  mkdir -p "$dir/logs" "$dir/www"
  echo ok >"$dir/www/index.html"
  chmod 0711 "$work"
  chmod 0755 "$dir" "$dir/www"
  chmod 0644 "$dir/www/index.html"
  cat >"$dir/nginx.conf" <<EOF
worker_processes $1;
pid $dir/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$2 ssl;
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
    curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$2/" && return 0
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
  for w in $ngworkers; do
    start_nginx "$w" "$port"
    port=$((port + 1))
  done
  sleep "$idle"
  line="$(pss_kb "$nvpid") $(threads "$nvpid")"
  for p in $ngpids; do line="$line $(pss_kb "$p") $(threads "$p")"; done
  echo "$line" >>"$work/runs"
  stop_norvand
  stop_nginx
done

printf '\nIdle after %ss, PSS summed over the processes (medians of %s rounds, nginx started beside each norvand); %s cores\n' \
  "$idle" "$rounds" "$(nproc)"
printf '%-22s %10s %8s %12s\n' server pss_MB threads norvand/this
col=1
nvmb=$(awk '{ print $1 / 1024 }' "$work/runs" | median)
printf '%-22s %10.1f %8s %12s\n' norvand "$nvmb" "$(awk '{ print $2 }' "$work/runs" | median)" -
printf '%-22s %s\n' "  rounds (MB)" "$(awk '{ printf "%.1f ", $1 / 1024 }' "$work/runs")"
for w in $ngworkers; do
  col=$((col + 2))
  mb=$(awk -v c="$col" '{ print $c / 1024 }' "$work/runs" | median)
  printf '%-22s %10.1f %8s %11.2fx\n' "nginx $w workers" "$mb" "$(awk -v c=$((col + 1)) '{ print $c }' "$work/runs" | median)" \
    "$(awk -v c="$col" '$c > 0 { print $1 / $c }' "$work/runs" | median)"
done
