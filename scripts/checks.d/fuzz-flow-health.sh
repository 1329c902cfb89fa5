#!/usr/bin/env bash
# Builds the probe health text fuzz target (the strict JSON reader of the
# flows receiver answer) with clang in a build folder of its own and runs it
# for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 8192 fuzz_flow_health
