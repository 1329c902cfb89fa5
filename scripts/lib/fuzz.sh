# Shared by scripts/checks.d/fuzz-*.sh: builds the named libFuzzer targets
# with clang in one build folder of their own (build-fuzz/) and runs each for
# a bounded time; a crash or sanitizer report fails the check.
#   nv_fuzz_check [--max-len N] [--seeds DIR] target...
# Seeds (files in DIR) start each target's corpus. With NV_FUZZ_BUILT=1 the
# targets were built beforehand (nv_fuzz_build fuzz_all), so that checks can
# run side by side without two builds in one folder.
set -euo pipefail

# nv_fuzz_build target...: configures build-fuzz/ once and builds the targets.
nv_fuzz_build() {
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build=${NV_FUZZ_BUILD:-$root/build-fuzz}
  # The targets and the sources they exercise at -O1, as libFuzzer builds
  # usually are (fuzz/CMakeLists.txt; NV_FUZZ_OPT sets another level): the
  # sanitizers' checks dominate a run, and the build (every source the
  # targets exercise, a second time, with clang) takes about half of -O2's
  # time. The project's libraries that a few targets link whole (the stores
  # under an ingest, for example) are neither instrumented nor fuzzed:
  # NV_FUZZ_PROJECT_LIBS, a main build folder of this tree that is built
  # already (scripts/test sets its own), lends them its archives; without it
  # they compile here at -O0, in about two thirds of -O1's time. A CI machine
  # compiles it all in unity batches, as it does the main build.
  local unity=OFF libs=${NV_FUZZ_PROJECT_LIBS:-} opt=${NV_FUZZ_OPT:--O1}
  [ "${CI:-}" = true ] && unity=ON
  if [ ! -f "$build/build.ninja" ] ||
     ! grep -qxF "NV_FUZZ_PROJECT_LIBS:PATH=$libs" "$build/CMakeCache.txt" 2>/dev/null ||
     ! grep -qxF "NV_FUZZ_OPT:STRING=$opt" "$build/CMakeCache.txt" 2>/dev/null; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNV_DEBUG_INFO=OFF -DNV_OPTIMIZE=-O0 -DNV_UNITY=$unity -DNV_BUILD_FUZZ=ON -DNV_BUILD_TESTS=OFF \
      -DNV_BUILD_BENCH=OFF -DNV_FUZZ_PROJECT_LIBS="$libs" -DNV_FUZZ_OPT="$opt" >/dev/null
  fi
  cmake --build "$build" -j "${NV_JOBS:-$(nproc)}" --target "$@"
}

nv_fuzz_check() {
  local max_len=8192 seeds=""
  while true; do
    case "${1:-}" in
      --max-len) max_len=$2; shift 2 ;;
      --seeds) seeds=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local root build seconds t work
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build=${NV_FUZZ_BUILD:-$root/build-fuzz}
  seconds=${NV_FUZZ_SECONDS:-10}
  [ "${NV_FUZZ_BUILT:-}" = 1 ] || nv_fuzz_build "$@"
  for t in "$@"; do
    work=$(mktemp -d)
    if [ -n "$seeds" ]; then cp "$seeds"/* "$work"/ 2>/dev/null || true; fi
    echo "[fuzz] $t for ${seconds}s"
    if ! (cd "$work" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>"$work/log"); then
      tail -n 60 "$work/log" >&2
      echo "[fuzz] $t failed" >&2
      rm -rf "$work"
      return 1
    fi
    grep -E '^stat::number_of_executed_units' "$work/log" || true
    rm -rf "$work"
  done
}

# nv_fuzz_check_seeded target seed...: nv_fuzz_check with inputs up to 4096
# bytes, starting from the seeds given (printf formats, so \x00 and the like
# stand for their bytes), written to a folder removed on exit.
nv_fuzz_check_seeded() {
  local target=$1 seed n=0
  shift
  NV_FUZZ_SEED_DIR=$(mktemp -d)
  trap 'rm -rf "$NV_FUZZ_SEED_DIR"' EXIT
  for seed in "$@"; do
    n=$((n + 1))
    printf "$seed" >"$NV_FUZZ_SEED_DIR/seed$n"
  done
  nv_fuzz_check --max-len 4096 --seeds "$NV_FUZZ_SEED_DIR" "$target"
}
