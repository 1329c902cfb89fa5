#!/usr/bin/env bash
# Builds the MIB text fuzz target (parser, resolver, OID keys) with clang in a
# build folder of its own and runs it for a bounded time; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 16384 fuzz_mib_text
