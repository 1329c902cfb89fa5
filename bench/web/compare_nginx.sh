#!/usr/bin/env bash
# Console throughput side by side with nginx: norvand -console (a fresh
# temporary data home, SQLite, norvand.cnf from norvand-firstconfig) and
# nginx serving byte-identical copies of norvand's own answers, over TLS with
# the same certificate and cipher list (TLS 1.2 ECDHE+AEAD, TLS 1.3), both in
# ONE loopback-only network namespace. nginx runs twice, with its access log
# off and with it on (one line a request into a file, as norvand writes its
# "[req]" line for every request). wrk drives each at 1, 16 and 128
# kept-alive connections against an embedded asset, /login and a session JSON
# route (/api/tls/status with the session cookie of one sign-in); the script
# prints req/s, p99 and the ratio norvand/nginx per case for both nginx
# (medians of alternating runs, the ratio the median of the runs' own
# ratios). Then, for each server, 128 idle TLS connections are held from
# 127.0.0.2 while one /login from 127.0.0.1 is timed with curl.
#
# Not run by CI. Its tools: apt-get install wrk nginx-light (curl, python3,
# iproute2 and util-linux's unshare are there already). Run as root after
# building norvand and norvand-firstconfig:
#   bench/web/compare_nginx.sh [build-dir]
# Settings (environment): NV_BENCH_SECONDS (wrk run length, default 5),
# NV_BENCH_THREADS (wrk threads, default 4), NV_BENCH_NGINX_WORKERS
# (nginx worker_processes, default auto), NV_BENCH_CASES (default
# "asset asset-gz login session"; asset-gz asks for gzip, which norvand
# answers from the form it compressed once and nginx with "gzip on"),
# NV_BENCH_CONNS (default "1 16 128"),
# NV_BENCH_ROUNDS (runs of each server per case, alternating; default 3),
# NV_BENCH_IDLE (0 skips the idle-connection check).
# Not here: correctness checks of the answers (the tests do that).
set -euo pipefail

# --help: the usage, then the comment above.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: compare_nginx.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "${1:-$root/build}" && pwd)
  for tool in wrk nginx curl python3 unshare ip timeout; do
    command -v "$tool" >/dev/null || { echo "compare_nginx: $tool is missing (apt-get install wrk nginx-light)" >&2; exit 2; }
  done
  for bin in norvand/norvand norvand/norvand-firstconfig; do
    [ -x "$build/$bin" ] || { echo "compare_nginx: $build/$bin is not built" >&2; exit 2; }
  done
  work=$(mktemp -d /tmp/nv-bench-nginx.XXXXXX)
  mapping="/NorvandMon_Status.bench.$$"
  cleanup() {
    rm -rf "$work"
    rm -f "/dev/shm${mapping}"
  }
  trap cleanup EXIT
  # The whole run is bounded; the inner shell stops its own servers.
  timeout -k 20 1500 unshare -n bash "$0" --inside "$build" "$work" "$mapping"
  exit $?
fi

# ---- inside the namespace ---------------------------------------------------
build=$2
work=$3
mapping=$4
secs=${NV_BENCH_SECONDS:-5}
threads=${NV_BENCH_THREADS:-4}
ngworkers=${NV_BENCH_NGINX_WORKERS:-auto}
cases=${NV_BENCH_CASES:-asset asset-gz login session}
rounds=${NV_BENCH_ROUNDS:-3}
conns=${NV_BENCH_CONNS:-1 16 128}
nvport=8443
ngport=9443
nglogport=9444

ip link set lo up

home=$work/home
etc=$work/etc
mkdir -p "$home" "$etc/norvane/monitor" "$work/varlib" "$work/run" "$work/units" "$work/ngx/logs" "$work/ngx/www"
printf '%s\n' "$home" >"$etc/norvane/monitor/AppDataPath"
export NORVANE_ETC=$etc NORVANE_VARLIB=$work/varlib NORVANE_RUN=$work/run \
  NORVANE_STATUS_MAPPING=$mapping NORVANE_UNIT_DIR=$work/units NORVANE_SYSTEMCTL=/bin/true
unset NOTIFY_SOCKET

nvpid='' ngpids='' idlepid=''
stop_servers() {
  local p
  if [ -n "$idlepid" ]; then kill "$idlepid" 2>/dev/null || true; fi
  if [ -n "$nvpid" ]; then
    kill -INT "$nvpid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$nvpid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nvpid" 2>/dev/null || true
  fi
  for p in $ngpids; do
    kill -QUIT "$p" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap stop_servers EXIT

timeout 60 "$build/norvand/norvand-firstconfig" >"$work/firstconfig.out" 2>&1
cnf=$home/norvand.cnf
grep -q "HTTPS port $nvport" "$work/firstconfig.out" || { cat "$work/firstconfig.out" >&2; exit 1; }
# One address (wrk's) must not be cut by the per-address share.
if grep -q '^webperaddress' "$cnf"; then
  sed -i 's/^webperaddress.*/webperaddress=100000/' "$cnf"
else
  sed -i '/^\[wwwinfo\]/a webperaddress=100000' "$cnf"
fi

# Appended to, so that the log can be emptied between runs (below).
"$build/norvand/norvand" -console >>"$work/norvand.out" 2>&1 &
nvpid=$!
for _ in $(seq 1 600); do
  grep -q "Successfully started Web interface" "$work/norvand.out" && break
  kill -0 "$nvpid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Successfully started Web interface" "$work/norvand.out" || { cat "$work/norvand.out" >&2; exit 1; }
line=$(grep -m1 -E 'Console administrator created: user name [A-Za-z0-9_]+, password [A-Za-z0-9]{20}' "$work/norvand.out") ||
  { echo "compare_nginx: no one-time password on the console" >&2; exit 1; }
user=$(sed -E 's/.*user name ([A-Za-z0-9_]+),.*/\1/' <<<"$line")
password=$(sed -E 's/.*password ([A-Za-z0-9]{20}).*/\1/' <<<"$line")
pem=$home/certs/norvane-web.pem
[ -s "$pem" ] || { echo "compare_nginx: no served certificate at $pem" >&2; exit 1; }

nv=https://127.0.0.1:$nvport
ng=https://127.0.0.1:$ngport
ccurl() { timeout 30 curl -sS -k --max-time 20 "$@"; }

ccurl -c "$work/jar" -o /dev/null --data "username=$user&password=$password" "$nv/api/login"
token=$(awk -F'\t' '$6 == "__Host-nvsid" { print $7 }' "$work/jar")
[ -n "$token" ] || { echo "compare_nginx: sign-in gave no session cookie" >&2; exit 1; }
cookie="Cookie: __Host-nvsid=$token"

# nginx's copies of norvand's answers, byte for byte.
asset=/nv-monitor.css
ccurl -o "$work/ngx/www/asset.css" "$nv$asset"
ccurl -o "$work/ngx/www/login.html" "$nv/login"
ccurl -H "$cookie" -o "$work/ngx/www/status.json" "$nv/api/tls/status"
grep -q '"ok":true' "$work/ngx/www/status.json" || { echo "compare_nginx: the session route refused the cookie" >&2; exit 1; }

# nginx's workers run as nobody: they may pass through the work folder and
# read the copies, nothing else of it.
chmod 0711 "$work"
chmod 0755 "$work/ngx" "$work/ngx/www"
chmod 0644 "$work/ngx/www"/*

ciphers=$(sed -n '/kConsoleTls12Ciphers\[\]/,/;/p' "$root/web/server/tls_policy.h" | grep -o '"[^"]*"' | tr -d '"\n')
[ -n "$ciphers" ] || { echo "compare_nginx: cipher list not found" >&2; exit 1; }

# One nginx: its prefix folder, port and access log ("off" or a file).
start_nginx() {  # dir port access_log
  local dir=$1
  mkdir -p "$dir/logs"
  cat >"$dir/nginx.conf" <<EOF
worker_processes $ngworkers;
pid $dir/nginx.pid;
events { worker_connections 4096; }
http {
  access_log $3;
  keepalive_timeout 5s;
  keepalive_requests 1000000;
  tcp_nodelay on;
  gzip on;
  gzip_min_length 1024;
  gzip_types text/css application/javascript application/json;
  server {
    listen 127.0.0.1:$2 ssl;
    ssl_certificate $pem;
    ssl_certificate_key $pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers $ciphers;
    ssl_prefer_server_ciphers on;
    root $work/ngx/www;
    location = $asset { default_type text/css; try_files /asset.css =404; }
    location = /login { default_type "text/html; charset=utf-8"; try_files /login.html =404; }
    location = /api/tls/status { default_type application/json; try_files /status.json =404; }
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e stderr -g 'daemon off;' 2>"$dir/logs/stderr" &
  ngpids="$ngpids $!"
  for _ in $(seq 1 100); do
    curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$2$asset" && break
    sleep 0.1
  done
  for pair in "asset.css:$asset" "login.html:/login" "status.json:/api/tls/status"; do
    ccurl -o "$work/check" "https://127.0.0.1:$2${pair#*:}"
    cmp -s "$work/check" "$work/ngx/www/${pair%%:*}" || {
      echo "compare_nginx: nginx (access_log $3) does not serve ${pair#*:}" >&2
      cat "$dir/logs/stderr" >&2
      exit 1
    }
  done
}
start_nginx "$work/ngx" "$ngport" off
# Its access log on: the default line of every request, written as it comes.
start_nginx "$work/ngxlog" "$nglogport" "$work/ngxlog/logs/access.log"
nglog=https://127.0.0.1:$nglogport

# wrk's p99 in milliseconds ("us", "ms" or "s" in its latency table).
p99_ms() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         f = (u == "us") ? 0.001 : (u == "s") ? 1000 : (u == "m") ? 60000 : 1; printf "%.2f", v * f }' "$1"
}
rps() { awk '$1 == "Requests/sec:" { printf "%.0f", $2 }' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ { printf "%s ", $0 }' "$1"; }

run_wrk() {  # url conns out [header]
  local t=$threads
  if [ "$2" -lt "$t" ]; then t=$2; fi
  if [ -n "${4:-}" ]; then
    timeout $((secs + 30)) wrk -t "$t" -c "$2" -d "${secs}s" --latency -H "$4" "$1" >"$3" 2>&1 || true
  else
    timeout $((secs + 30)) wrk -t "$t" -c "$2" -d "${secs}s" --latency "$1" >"$3" 2>&1 || true
  fi
}

# The median of one number a line, printed with the format $1.
median() { sort -g | awk -v f="$1" '{ v[NR] = $1 } END { if (NR == 0) print "-"; else printf f, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '\nwrk, kept-alive, %ss a run, %s run(s) a case alternating norvand and nginx (medians); %s threads; nginx worker_processes %s; %s cores\n' \
  "$secs" "$rounds" "$threads" "$ngworkers" "$(nproc)"
printf '%-24s %5s  %10s %9s  %10s %9s %7s  %10s %9s %7s\n' case conns nv_req/s nv_p99ms \
  ngx_req/s ngx_p99ms ratio ngxlog_req/s ngxlog_p99 ratio_log
for case in $cases; do
  case $case in
    asset) path=$asset hdr= ;;
    asset-gz) path=$asset hdr="Accept-Encoding: gzip" ;;
    login) path=/login hdr= ;;
    session) path=/api/tls/status hdr=$cookie ;;
  esac
  for c in $conns; do
    : >"$work/runs"
    errs=
    for _ in $(seq 1 "$rounds"); do
      run_wrk "$nv$path" "$c" "$work/wrk.nv" "$hdr"
      run_wrk "$ng$path" "$c" "$work/wrk.ng" "$hdr"
      run_wrk "$nglog$path" "$c" "$work/wrk.nglog" "$hdr"
      # The request logs of both grow by a line a request: emptied.
      : >"$work/norvand.out"
      : >"$work/ngxlog/logs/access.log"
      a=$(rps "$work/wrk.nv") b=$(rps "$work/wrk.ng") l=$(rps "$work/wrk.nglog")
      echo "${a:-0} $(p99_ms "$work/wrk.nv") ${b:-0} $(p99_ms "$work/wrk.ng") ${l:-0} $(p99_ms "$work/wrk.nglog")" \
        >>"$work/runs"
      for f in nv ng nglog; do
        e=$(errors "$work/wrk.$f")
        if [ -n "$e" ]; then errs="$errs    $f: $e"$'\n'; fi
      done
    done
    # The ratio is the median of each run's own ratio (side by side).
    col() { awk -v c="$1" '{ print $c }' "$work/runs" | median "$2"; }
    printf '%-24s %5s  %10s %9s  %10s %9s %7s  %10s %9s %7s\n' "$case $path" "$c" \
      "$(col 1 %.0f)" "$(col 2 %.2f)" "$(col 3 %.0f)" "$(col 4 %.2f)" \
      "$(awk '$3 > 0 { print $1 / $3 }' "$work/runs" | median %.2fx)" \
      "$(col 5 %.0f)" "$(col 6 %.2f)" "$(awk '$5 > 0 { print $1 / $5 }' "$work/runs" | median %.2fx)"
    if [ -n "$errs" ]; then printf '%s' "$errs"; fi
  done
done

# 128 idle TLS connections from 127.0.0.2 (handshake done, then silent),
# held at most 60 s; one /login from 127.0.0.1 timed meanwhile.
cat >"$work/idle.py" <<'EOF'
import socket, ssl, sys, time
port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
held = []
for _ in range(count):
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        held.append(ctx.wrap_socket(s))
    except OSError as e:
        print("idle connection failed:", e, flush=True)
print("held", len(held), flush=True)
time.sleep(hold)
EOF
if [ "${NV_BENCH_IDLE:-1}" = 0 ]; then exit 0; fi
printf '\n128 idle TLS connections from 127.0.0.2, one /login from 127.0.0.1 (curl time_total)\n'
printf '%-8s %12s %14s %8s\n' server before_s during_s held
for pair in "norvand:$nvport" "nginx:$ngport"; do
  name=${pair%%:*} port=${pair#*:}
  url=https://127.0.0.1:$port/login
  before=$(ccurl --interface 127.0.0.1 -o /dev/null -w '%{time_total}' "$url" || echo fail)
  timeout 70 python3 "$work/idle.py" "$port" 128 60 >"$work/idle.out" 2>&1 &
  idlepid=$!
  for _ in $(seq 1 300); do grep -q '^held' "$work/idle.out" && break; sleep 0.1; done
  sleep 1
  during=$(ccurl --interface 127.0.0.1 -o /dev/null -w '%{time_total}' "$url" || echo fail)
  printf '%-8s %12s %14s %8s\n' "$name" "$before" "$during" "$(awk '/^held/ { print $2 }' "$work/idle.out")"
  grep -m3 'failed' "$work/idle.out" | sed 's/^/    /' || true
  kill "$idlepid" 2>/dev/null || true
  wait "$idlepid" 2>/dev/null || true
  idlepid=
done
