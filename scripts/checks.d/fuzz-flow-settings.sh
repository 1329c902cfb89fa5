#!/usr/bin/env bash
# Builds the flow collection settings fuzz target (each value's check, the
# record's texts and the audit text) with clang in a build folder of its own
# and runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 8192 fuzz_flow_settings
