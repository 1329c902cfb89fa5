#!/usr/bin/env bash
# Builds the fuzz target of the discovery decoders (NetBIOS node-status
# answers, the neighbour dump, ICMPv6 echo replies) with clang in a build
# folder of its own and runs it for a bounded time; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 4096 fuzz_discovery_answers
