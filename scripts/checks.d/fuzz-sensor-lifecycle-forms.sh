#!/usr/bin/env bash
# Builds the sensors tab form fuzz target with clang in the fuzz
# build folder and runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
printf ' eth0 , eth1,,Gi0/1' >"$seeds/seed1"
printf '12,,12,-3,x,9223372036854775808' >"$seeds/seed2"
nv_fuzz_check --max-len 4096 --seeds "$seeds" fuzz_sensor_lifecycle_forms
