#!/usr/bin/env bash
# Builds the fuzz target of the texts the service's own collectors read from
# outside (push bodies, formulas) with clang in a build folder of its own and
# runs it for a bounded time; a crash, a sanitizer report or a broken
# property fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 8192 fuzz_service_texts
