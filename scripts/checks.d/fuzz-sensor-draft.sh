#!/usr/bin/env bash
# Builds the sensor-type draft fuzz target with clang in a build folder of
# its own and runs it for a bounded time; a crash or sanitizer report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${NV_FUZZ_SECONDS:-20}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNV_BUILD_FUZZ=ON -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF >/dev/null
fi
targets=(fuzz_sensor_draft)
cmake --build "$build" -j "${NV_JOBS:-$(nproc)}" --target "${targets[@]}"

for t in "${targets[@]}"; do
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "[fuzz] $t for ${seconds}s"
  (cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work/log") || {
    tail -n 60 "$work/log" >&2
    echo "[fuzz] $t failed" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$work/log" || true
  rm -rf "$work"
  trap - EXIT
done
