#!/usr/bin/env bash
# Runs the discovered-host classifier fuzz target (built with clang in the
# fuzz build folder) for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"

nv_fuzz_check_seeded fuzz_host_classify \
  'Cisco IOS Software, C3750E Software (C3750E-UNIVERSALK9-M), Version 12.2(55)SE10\x00''00-50-56-9a-01-02\x00''1.3.6.1.4.1.9.1.516\x00Cisco\x00\x00core-sw\x00lldp' \
  'Linux fw01 5.10.0-21-amd64 #1 SMP Debian\x00\x00\x00\x00\x00host\x00snmp'
