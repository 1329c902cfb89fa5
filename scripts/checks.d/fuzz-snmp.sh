#!/usr/bin/env bash
# Builds the SNMP decoder fuzz targets (BER, v1/v2c messages and traps,
# SNMPv3) with clang in a build folder of their own and runs each for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_snmp_ber fuzz_snmp_message fuzz_snmp_v3
