#!/usr/bin/env bash
# Builds the fuzz target of the infrastructure decoders (captured LLDP and
# CDP frames, the DHCP control agent's lease pages) with clang in a build
# folder of its own and runs it for a bounded time; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 8192 fuzz_infrastructure_answers
