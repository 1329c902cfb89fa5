#!/usr/bin/env bash
# Builds the probe capabilities fuzz target with clang in the fuzz
# build folder and runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
printf '{"version":3,"methods": [ "icmp","snmp" , "wmi" ]}' >"$seeds/seed1"
printf '{"methods":["arp","","Arp"],"ip":"10.0.0.1"}' >"$seeds/seed2"
nv_fuzz_check --max-len 4096 --seeds "$seeds" fuzz_probe_capabilities
