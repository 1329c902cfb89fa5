#!/usr/bin/env bash
# Runs the sensors tab form fuzz target (built with clang in the
# fuzz build folder) for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"

nv_fuzz_check_seeded fuzz_sensor_lifecycle_forms \
  ' eth0 , eth1,,Gi0/1' \
  '12,,12,-3,x,9223372036854775808'
