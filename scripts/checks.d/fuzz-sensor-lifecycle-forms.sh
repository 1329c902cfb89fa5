#!/usr/bin/env bash
# Builds the sensors tab form fuzz target with clang in the fuzz
# build folder and runs it for a bounded time; a crash or sanitizer report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NV_FUZZ_SECONDS:-10}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNV_BUILD_FUZZ=ON -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF >/dev/null
fi
t=fuzz_sensor_lifecycle_forms
cmake --build "$build" -j "${NV_JOBS:-$(nproc)}" --target "$t"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf ' eth0 , eth1,,Gi0/1' >"$work/seed1"
printf '12,,12,-3,x,9223372036854775808' >"$work/seed2"
echo "[fuzz] $t for ${seconds}s"
(cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work/log") || {
  tail -n 60 "$work/log" >&2
  echo "[fuzz] $t failed" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units' "$work/log" || true
