#!/usr/bin/env bash
# Builds the fuzz target of the name and service discovery readers (DNS
# records, SSDP headers, XML element texts and XAddrs, NTLM CHALLENGEs in
# their session framing) with clang in a build folder of its own and runs it
# for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 9000 fuzz_name_answers
