#!/usr/bin/env bash
# Builds the flows console's write-form fuzz target (exporter addresses and
# rates, application rule forms, flow collection setting values) with clang
# in a build folder of its own and runs it for a bounded time; a crash or
# sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 4096 fuzz_flow_write_forms
