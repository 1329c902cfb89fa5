#!/usr/bin/env bash
# Builds the custom-sensor form fuzz target (interval digits, the category
# pair, the WMI setting parts) with clang in a build folder of its own and
# runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_custom_sensor_form
