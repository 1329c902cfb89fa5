#!/usr/bin/env bash
# Builds the push API's value field fuzz target with clang in a build
# folder of its own and runs it for a bounded time; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_push_value
