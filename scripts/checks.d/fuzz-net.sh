#!/usr/bin/env bash
# Builds the fuzz targets of the network collectors' reply decoders (DNS, SNTP,
# SIP, QoS) with clang in a build folder of their own and runs each for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 4096 fuzz_dns_reply fuzz_net_reply
