#!/usr/bin/env bash
# Builds the probe capabilities fuzz target with clang in the fuzz
# build folder and runs it for a bounded time; a crash or sanitizer report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NV_FUZZ_SECONDS:-10}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNV_BUILD_FUZZ=ON -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF >/dev/null
fi
t=fuzz_probe_capabilities
cmake --build "$build" -j "${NV_JOBS:-$(nproc)}" --target "$t"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '{"version":3,"methods": [ "icmp","snmp" , "wmi" ]}' >"$work/seed1"
printf '{"methods":["arp","","Arp"],"ip":"10.0.0.1"}' >"$work/seed2"
echo "[fuzz] $t for ${seconds}s"
(cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work/log") || {
  tail -n 60 "$work/log" >&2
  echo "[fuzz] $t failed" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units' "$work/log" || true
