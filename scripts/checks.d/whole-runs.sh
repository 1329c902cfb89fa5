#!/usr/bin/env bash
# The quick test programs run whole: each as one process, its cases in a
# shuffled order, so that what one case leaves behind (a process-wide cache,
# a file, a descriptor, a port) and the next one trips over fails here. CTest
# runs every case in a process of its own and cannot see that.
# A program is quick when none of its cases is named in tests/test-costs.txt
# or tests/test-waits.txt (the tests that take long or mostly wait) and it is
# no console program (test_*_console, each case a running norvand). The
# programs run one after another, from their own build folders as under
# CTest, with the servers of the run (scripts/services.d) when it has them.
# The seed is the commit's (the same order for the same commit, another for
# the next one) unless NV_SHUFFLE_SEED names one; it is printed, with the
# command that replays a failed program in the same order.
source "$(dirname "$0")/../lib/common.sh"

[ -d "$NV_BUILD/tests" ] || { nv_log "no test programs in $NV_BUILD/tests: build first"; exit 1; }
seed=${NV_SHUFFLE_SEED:-}
if [ -z "$seed" ]; then
  head=$(git -C "$NV_ROOT" rev-parse --short=7 HEAD 2>/dev/null || echo 1)
  seed=$((16#$head % 99999 + 1))
fi
long=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$long" "$logs"' EXIT
sed -e 's/#.*//' -e 's/ .*//' -e '/^$/d' "$NV_ROOT/tests/test-costs.txt" "$NV_ROOT/tests/test-waits.txt" | sort -u >"$long"

programs=()
while IFS= read -r p; do
  n=$(basename "$p")
  case $n in *_console) continue ;; esac
  # Every case's full name, as CTest and those lists name it.
  cases=$("$p" --gtest_list_tests 2>/dev/null | awk '/^[^ ]/{s=$1} /^  /{print s $1}') || {
    nv_log "$n does not list its cases"
    exit 1
  }
  printf '%s\n' "$cases" | sort -u | comm -12 - "$long" | grep -q . && continue
  programs+=("$p")
done < <(find "$NV_BUILD/tests" -name 'test_*' -type f -perm -u+x ! -path '*/CMakeFiles/*' | sort)

nv_log "whole runs: ${#programs[@]} quick test programs, shuffled with seed $seed"
failed=()
start=$(date +%s)
for p in "${programs[@]}"; do
  n=$(basename "$p")
  t0=$(date +%s)
  if (cd "$(dirname "$p")" && NV_SOURCE_DIR=$NV_ROOT timeout 600 "$p" --gtest_shuffle --gtest_random_seed="$seed" \
    --gtest_brief=1) >"$logs/$n.log" 2>&1; then
    echo "  $n: passed whole in $(($(date +%s) - t0))s"
  else
    echo "  $n: FAILED run whole (seed $seed) after $(($(date +%s) - t0))s:"
    grep -a -E '^\[  FAILED  \] [^0-9]' "$logs/$n.log" | sort -u | sed 's/^/    /'
    tail -n 40 "$logs/$n.log" | tr -d "\000" | sed 's/^/    | /'
    echo "    replay: (cd $(dirname "$p") && $p --gtest_shuffle --gtest_random_seed=$seed)"
    failed+=("$n")
  fi
done
nv_log "whole runs: ${#programs[@]} programs in $(($(date +%s) - start))s, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
