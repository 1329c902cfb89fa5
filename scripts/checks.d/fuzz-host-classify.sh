#!/usr/bin/env bash
# Builds the discovered-host classifier fuzz target with clang in the fuzz
# build folder and runs it for a bounded time; a crash or sanitizer report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NV_FUZZ_SECONDS:-10}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNV_BUILD_FUZZ=ON -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF >/dev/null
fi
t=fuzz_host_classify
cmake --build "$build" -j "${NV_JOBS:-$(nproc)}" --target "$t"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Cisco IOS Software, C3750E Software (C3750E-UNIVERSALK9-M), Version 12.2(55)SE10\x00''00-50-56-9a-01-02\x00''1.3.6.1.4.1.9.1.516\x00Cisco\x00\x00core-sw\x00lldp' >"$work/seed1"
printf 'Linux fw01 5.10.0-21-amd64 #1 SMP Debian\x00\x00\x00\x00\x00host\x00snmp' >"$work/seed2"
echo "[fuzz] $t for ${seconds}s"
(cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work/log") || {
  tail -n 60 "$work/log" >&2
  echo "[fuzz] $t failed" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units' "$work/log" || true
