#!/usr/bin/env bash
# Runs the probe capabilities fuzz target (built with clang in the
# fuzz build folder) for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"

nv_fuzz_check_seeded fuzz_probe_capabilities \
  '{"version":3,"methods": [ "icmp","snmp" , "wmi" ]}' \
  '{"methods":["arp","","Arp"],"ip":"10.0.0.1"}'
