#!/usr/bin/env bash
# Builds the WMI explorer fuzz target (request checks, class and instance
# answers, variant texts) with clang in a build folder of its own and runs it
# for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_wmi_explore
