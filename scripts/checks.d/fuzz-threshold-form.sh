#!/usr/bin/env bash
# Builds the threshold form fuzz target (the dialog's seven texts and the
# instance pair) with clang in a build folder of its own and runs it for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_threshold_form
