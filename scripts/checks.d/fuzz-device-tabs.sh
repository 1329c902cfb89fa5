#!/usr/bin/env bash
# Builds the open-device tab list's fuzz target (the "tabs" query text and
# the tab strip) with clang in a build folder of its own and runs it for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_device_tabs
