#!/usr/bin/env bash
# GETs per second and per CPU-second of the SNMP engine with 16 threads
# spread over 32 snmpd agents on 127.0.0.2-33:161, for v2c and SHA+AES, one
# GET at a time and several in flight together per thread, in a
# loopback-only network namespace of its own (nothing is sent outside it).
# Where bench_snmp_anchor is built it runs that (medians of NV_SNMP32_RUNS
# runs, default 3): ours beside net-snmp's library with kept sessions, and
# its summary lines with the ratios per CPU-second and the goals; else
# bench_snmp's figures of ours alone. Then the agents' own CPU time.
#   bench/snmp/agents32.sh [build dir]   (default: build)
set -euo pipefail

# --help: the usage, then the comment above.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: agents32.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

build=$(cd "${1:-build}" && pwd)
if [ -z "${NV_SNMP32_INNER:-}" ]; then
  exec unshare -n env NV_SNMP32_INNER=1 bash "$0" "$build"
fi
command -v snmpd >/dev/null || { echo "snmpd is not installed (scripts/packages/test/snmp.txt)" >&2; exit 1; }
ip link set lo up

dir=$(mktemp -d /tmp/nv-snmp32.XXXXXX)
community=nvb$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
pass=nvbpass$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$dir"
}
trap cleanup EXIT

hosts=()
for i in $(seq 2 33); do
  host=127.0.0.$i
  mkdir -p "$dir/$i/persist"
  cat >"$dir/$i/snmpd.conf" <<CONF
agentaddress udp:$host:161
rocommunity $community default
createUser nvshaaes SHA "$pass" AES "$pass"
rouser nvshaaes priv
CONF
  SNMP_PERSISTENT_DIR="$dir/$i/persist" snmpd -f -C -c "$dir/$i/snmpd.conf" -Lf "$dir/$i/log" </dev/null \
    >/dev/null 2>&1 &
  pids+=($!)
  hosts+=("$host")
done
for host in "${hosts[@]}"; do
  ok=0
  for _ in $(seq 1 100); do
    if snmpget -v2c -c "$community" -t 0.2 -r 0 "$host" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then ok=1; break; fi
    sleep 0.1
  done
  [ "$ok" = 1 ] || { echo "snmpd on $host did not answer" >&2; exit 1; }
done

agent_cpu() {
  local total=0 pid t
  for pid in "${pids[@]}"; do
    t=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    total=$((total + t))
  done
  echo "$total"
}

ticks=$(getconf CLK_TCK)
before=$(agent_cpu)
export NV_BENCH_SNMP_AGENTS=$(IFS=,; echo "${hosts[*]}") NV_BENCH_SNMP_COMMUNITY=$community NV_BENCH_SNMP_PASS=$pass
if [ -x "$build/bench/snmp/bench_snmp_anchor" ]; then
  "$build/bench/snmp/bench_snmp_anchor" --benchmark_filter='AcrossAgents' --benchmark_min_time=3 \
    --benchmark_repetitions="${NV_SNMP32_RUNS:-3}" --benchmark_report_aggregates_only=true
else
  "$build/bench/snmp/bench_snmp" --benchmark_filter='AcrossAgents' --benchmark_min_time=3
fi
after=$(agent_cpu)
awk -v t=$((after - before)) -v hz="$ticks" 'BEGIN { printf "32 agents used %.2f CPU-seconds during the run\n", t / hz }'
