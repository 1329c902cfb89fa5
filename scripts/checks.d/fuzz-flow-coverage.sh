#!/usr/bin/env bash
# Builds the flows answers' fuzz target (the string escape, the coverage,
# receiver status, application and clock JSON over fuzzed records, the
# coverage interval arithmetic) with clang in a build folder of its own and
# runs it for a bounded time; a crash, a text that is not strict JSON, a
# broken coverage record or a sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 4096 fuzz_flow_coverage
