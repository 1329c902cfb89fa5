#!/usr/bin/env bash
# Builds the vantage dialog's JSON and probe capabilities fuzz target with
# clang in a build folder of its own and runs it for a bounded time; a crash
# or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_sensor_vantage
