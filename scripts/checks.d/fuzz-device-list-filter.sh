#!/usr/bin/env bash
# Builds the devices page's filter and search fuzz target (the "show" and
# "q" query texts) with clang in a build folder of its own and runs it for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_device_list_filter
