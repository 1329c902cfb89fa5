#!/usr/bin/env bash
# Builds the vCenter answer fuzz target (login answers' session ids, list
# prefixes, the host, VM and datastore list readers) with clang in a build
# folder of its own and runs it for a bounded time from seeds of each
# reader; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_vmware_answers \
  '\x00 \r\n"4f1c0e"\n' '\x00{"value":"4f1c0e"}' '\x01{"value":[{"vm":"vm-1"}]}' '\x01  [1,2]' \
  '\x02[{"vm":"vm-1","name":"web\\u00e9","power_state":"POWERED_ON"},{"vm":"vm-2"}]' \
  '\x02{"value":[{"host":"host-1","name":"esx"}]}' \
  '\x03[{"datastore":"datastore-1","name":"ds","capacity":200,"free_space":50,"cpu_count":4}]'
