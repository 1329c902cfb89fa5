#!/usr/bin/env bash
# Builds the console page form fuzz target (the discovery start form's
# checks, the UTF-16 length of posted lists, id lists, decimals, the
# too-long answer) with clang in a build folder of its own and runs it for
# a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_page_form
