#!/usr/bin/env bash
# Builds the built-in devices' texts fuzz target (probe health reports, mount
# tables) with clang in a build folder of its own and runs it for a bounded
# time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_builtin_texts
