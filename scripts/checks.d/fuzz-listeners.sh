#!/usr/bin/env bash
# Builds the event listeners' fuzz targets (syslog messages, event XML with
# the journal's rendering, SNMP notifications into events) with clang in a
# build folder of their own and runs each for a bounded time.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 70000 fuzz_listener_texts fuzz_trap_events
