#!/usr/bin/env bash
# Builds the provisioning-texts fuzz target (service and instance names,
# endpoint evidence) with clang in a build folder of its own
# and runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_provisioning_texts
