#!/usr/bin/env bash
# Builds the WMI sensor logic fuzz target (query texts from settings, row
# texts as numbers and readings) with clang in a build folder of its own and
# runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_wmi_sensor
